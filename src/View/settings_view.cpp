/*
 * Draws the settings panel over a dimmed stage and turns taps into events. create() builds the
 * layer and the card once; showPage() then swaps `content`, the group holding the current page's
 * objects, and the page builders fill it with label(), pill() and text fields. Nothing is saved or
 * sent here: button taps go through tapped(), and the listener changes the settings, calls
 * showPage() or refresh(), or closes the panel. Typed text stays in the two fields, which live
 * only as long as their page.
 */
#include "View/settings_view.hpp"

#include <cstdio>
#include <ctime>

#include "Module/globals.hpp"
#include "Module/kept.hpp"
#include "Service/settings.hpp"
#include "Service/sound.hpp"
#include "platform/modules.hpp"

namespace kumori {

namespace {

std::unique_ptr<SettingsView>& instance() { return keptSlot<SettingsView>(); }

const platform::Color kInk{74, 68, 82, 255};
const platform::Color kSoftInk{122, 114, 132, 255};
const platform::Color kPink{242, 156, 178, 255};
const platform::Color kPinkLine{232, 166, 184, 255};
const platform::Color kRose{192, 96, 126, 255};
const platform::Color kPaper{255, 253, 253, 255};
const platform::Color kOff{236, 230, 238, 255};
const platform::Color kDanger{200, 72, 96, 255};

constexpr double kRowLeft = 70;  // labels' left edge
constexpr double kBigButtonWidth = 480, kBigButtonHeight = 76;

// One setting's line: the switch and the five level steps.
constexpr double kSwitchX = 270, kLevelX0 = 362, kLevelStep = 50;

}  // namespace

SettingsView& settings_view() {
    auto& v = instance();
    if (!v) v = std::make_unique<SettingsView>();
    return *v;
}

// Takes a shown panel off the stage first, then replaces the view, which also drops the listeners
// added to the old one.
void resetSettingsView() {
    auto& v = instance();
    if (v) v->destroy();
    v = std::make_unique<SettingsView>();
}

SettingsView::~SettingsView() {
    // The fields were built inside `content`, so they are released while that group is still in
    // place; destroy() and showPage() keep the same order.
    passwordField_.reset();
    idField_.reset();
    if (group) group->removeSelf();
}

// Zero or a negative time means no known expiry and gives "", which makes issuedPage() leave the
// line out. tm counts years from 1900 and months from 0, so tm_year 127 and tm_mon 0 print as
// 2027/01.
std::string SettingsView::expiryText(long long epoch) {
    if (epoch <= 0) return "";
    const std::time_t t = static_cast<std::time_t>(epoch);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                  tm.tm_min);
    return buf;
}

// The y of the panel's top edge, from which the pages measure their rows. On a height of 1136 it
// is 568 - 470 = 98, and a button at t + 870 sits 70 above the panel's bottom edge.
double SettingsView::top() const { return globals().H / 2 - kPanelHeight / 2; }

bool SettingsView::create() {
    if (group) return false;
    const auto& g = globals();
    group = platform::newGroup(nullptr);
    group->name = "settings_view";
    // Every touch stays here: the play screen beneath waits.
    auto dark = platform::newRect(group.get(), g.W / 2, g.H / 2, g.W, g.H * 2);
    // The rectangle is twice the screen's height around its centre, so it reaches half a screen
    // past the top and the bottom.
    dark->fill = {40, 32, 48, 255};
    dark->alpha = 0.6;
    dark->isHitTestable = true;
    dark->addTap([](const platform::TapEvent&) { return true; });
    dark->addTouch([](const platform::TouchEvent&) { return true; });

    panel = platform::newGroup(group.get());
    auto card = platform::newRoundedRect(panel.get(), g.W / 2, g.H / 2, kPanelWidth, kPanelHeight, 28);
    card->fill = kPaper;
    card->stroke = kPinkLine;
    card->strokeWidth = 5;
    showPage("main");
    return true;
}

// Removes the panel at once, without a fade. Clearing `page_` turns a late refresh() into a no-op,
// and showPage() does nothing without a panel, so a listener may call either after closing.
void SettingsView::destroy() {
    passwordField_.reset();
    idField_.reset();
    if (group) group->removeSelf();
    group.reset();
    panel.reset();
    content.reset();
    page_.clear();
}

// `extra` must be a JSON object, as the default is; the name and value are written into it last
// and win over keys of the same name. The page does not change here: a "back" tap has an effect
// only through the listener.
void SettingsView::tapped(const std::string& value, nlohmann::json extra) {
    sound().play("push");
    extra["name"] = "settings_view-tapEventListener";
    extra["value"] = value;
    dispatchEvent(extra);
}

std::shared_ptr<platform::TextObject> SettingsView::label(const std::string& text, double x, double y, double size,
                                                          bool centred, double width) {
    platform::TextOptions o;
    o.text = text;
    o.x = x;
    o.y = y;
    o.fontSize = size;
    o.font = "bold";
    o.width = width;
    o.align = centred ? platform::TextAlign::Center : platform::TextAlign::Left;
    auto t = platform::newText(content.get(), o);
    // Without centring, x is the text's left edge, so that labels line up at kRowLeft; with
    // centring it is the middle. The text is returned so that callers can replace the default ink
    // colour.
    if (!centred) t->anchorX = 0;
    t->fill = kInk;
    return t;
}

platform::GroupPtr SettingsView::pill(const std::string& name, const std::string& text, double cx, double cy, double w,
                                      double h, bool chosen, double fontSize, std::function<void()> onTap) {
    // The shape goes in before the text, so the text is drawn over it and is the group's last
    // child; mainPage() relies on that order to recolour a caption. The tap handler sits on the
    // shape, not on the group.
    auto b = platform::newGroup(content.get());
    b->name = name;
    // A corner radius of half the height makes the ends full half circles.
    auto shape = platform::newRoundedRect(b.get(), cx, cy, w, h, h / 2);
    shape->name = name;
    shape->fill = chosen ? kPink : kOff;
    shape->stroke = chosen ? kRose : kPinkLine;
    shape->strokeWidth = 3;
    shape->isHitTestable = true;
    platform::TextOptions o;
    o.text = text;
    o.x = cx;
    o.y = cy;
    o.fontSize = fontSize;
    o.font = "bold";
    o.align = platform::TextAlign::Center;
    auto t = platform::newText(b.get(), o);
    t->fill = chosen ? platform::Color{255, 255, 255, 255} : kInk;
    shape->addTap([onTap](const platform::TapEvent&) {
        onTap();
        return true;
    });
    return b;
}

// Rebuilds the page from nothing even when it is already on screen, so text typed into its fields
// is lost. The id and expiry matter to "issued" alone. An unknown page name falls back to the main
// page, and `page_` then says "main".
void SettingsView::showPage(const std::string& page, const std::string& transferId, long long expiresAt) {
    if (!panel) return;
    passwordField_.reset();
    idField_.reset();
    if (content) content->removeSelf();
    content = platform::newGroup(panel.get());
    content->name = "settings-" + page;
    page_ = page;
    if (page == "transfer")
        transferPage();
    else if (page == "issue")
        issuePage();
    else if (page == "issued")
        issuedPage(transferId, expiresAt);
    else if (page == "enter")
        enterPage();
    else {
        page_ = "main";
        mainPage();
    }
}

void SettingsView::refresh() {
    // Other pages are left alone: they show no settings, and a rebuild would empty a field the
    // player is typing in.
    if (page_ == "main") showPage("main");
}

void SettingsView::mainPage() {
    const auto& g = globals();
    // Read anew on each build. A tap changes nothing drawn here until the listener has updated the
    // settings and called refresh().
    const GameSettings& s = gameSettings();
    const double t = top();
    const double cx = g.W / 2;
    label("設定", cx, t + 64, 42, true)->fill = kRose;

    // `key` names both events of a row: "music" gives "music" for the switch and "music_level" for
    // the steps. The tap handlers copy what they need, since they outlive this function's locals.
    auto soundRow = [&](const char* title, const char* key, bool on, int level, double y) {
        label(title, kRowLeft, y, 30);
        const std::string value = key;
        pill(value + "-switch", on ? "ON" : "OFF", kSwitchX, y, 100, 56, on, 26, [this, value] { tapped(value); });
        for (int n = 1; n <= GameSettings::kLevels; ++n) {
            // Steps stand 50 apart and grow with the level: step 1 is centred at x 362 and 26
            // high, step 5 at 562 and 58 high.
            auto step = platform::newRoundedRect(content.get(), kLevelX0 + kLevelStep * (n - 1), y, 40, 18 + 8 * n, 8);
            step->name = value + "-level-" + std::to_string(n);
            // With level 3, steps 1 to 3 are lit while the sound is on and none while it is off.
            // Unlit steps still take taps, so a level can be picked with the switch off.
            const bool lit = on && n <= level;
            step->fill = lit ? kPink : kOff;
            step->stroke = lit ? kRose : kPinkLine;
            step->strokeWidth = 2;
            step->isHitTestable = true;
            step->addTap([this, value, n](const platform::TapEvent&) {
                tapped(value + "_level", {{"level", n}});
                return true;
            });
        }
    };
    soundRow("BGM", "music", s.music, s.musicLevel, t + 170);
    soundRow("効果音", "effects", s.effects, s.effectsLevel, t + 260);

    label("文字の速さ", kRowLeft, t + 350, 30);
    const auto& speeds = GameSettings::speeds();
    for (size_t i = 0; i < speeds.size(); ++i) {
        const std::string key = speeds[i].key;
        // Centres run 300, 410, 520 and so on, which leaves 10 between buttons 100 wide. The one
        // whose key equals the saved speed is drawn as chosen.
        pill("speed-" + key, speeds[i].label, 300 + 110.0 * static_cast<double>(i), t + 350, 100, 56,
             s.textSpeed == key, 24, [this, key] {
                 tapped("speed", {{"speed", key}});
             });
    }

    auto line = platform::newRect(content.get(), cx, t + 415, kPanelWidth - 80, 3);
    line->fill = kPinkLine;

    struct Button {
        const char* value;
        const char* text;
        double y;
    };
    const Button buttons[] = {
        {"transfer", "データ引き継ぎ", t + 480},
        {"terms", "利用規約", t + 575},
        {"privacy", "プライバシーポリシー", t + 670},
        {"delete", "アカウント削除", t + 765},
    };
    for (const Button& bt : buttons) {
        const std::string value = bt.value;
        auto b = pill(value, bt.text, cx, bt.y, kBigButtonWidth, kBigButtonHeight, false, 28,
                      [this, value] { tapped(value); });
        // The cast holds only because pill() adds its text last; anything added after it there
        // would be treated as a text here.
        if (value == "delete") static_cast<platform::TextObject&>(*b->children().back()).fill = kDanger;
    }
    pill("close", "とじる", cx, t + 870, 300, 76, true, 28, [this] { tapped("close"); });
}

void SettingsView::transferPage() {
    const auto& g = globals();
    const double t = top(), cx = g.W / 2;
    label("データ引き継ぎ", cx, t + 64, 40, true)->fill = kRose;
    label("機種変更やアプリの入れ直しのときは、いまの端末で引き継ぎIDを発行し、新しい端末で入力してください。", cx,
          t + 190, 26, true, kPanelWidth - 130)
        ->fill = kSoftInk;
    pill("issue", "引き継ぎIDを発行", cx, t + 330, kBigButtonWidth, kBigButtonHeight, true, 28,
         [this] { tapped("issue"); });
    label("新しい端末の方はこちら", cx, t + 450, 24, true)->fill = kSoftInk;
    pill("enter", "引き継ぎIDを入力", cx, t + 520, kBigButtonWidth, kBigButtonHeight, true, 28,
         [this] { tapped("enter"); });
    label("引き継ぐと、元の端末のデータは使えなくなります。", cx, t + 640, 22, true, kPanelWidth - 130)->fill =
        kSoftInk;
    // Reports "back", whereas the back buttons of the issue and enter pages report "transfer", the
    // name of the page they return to.
    pill("back", "もどる", cx, t + 870, 300, 76, false, 28, [this] { tapped("back"); });
}

void SettingsView::issuePage() {
    const auto& g = globals();
    const double t = top(), cx = g.W / 2;
    label("引き継ぎIDを発行", cx, t + 64, 40, true)->fill = kRose;
    label("新しい端末で入力するパスワードを決めてください。", cx, t + 170, 26, true, kPanelWidth - 130);
    label("半角英数字・記号 6〜32文字", cx, t + 230, 24, true)->fill = kSoftInk;
    label("パスワード", kRowLeft, t + 320, 28);
    TextField::Options o;
    o.group = content.get();
    o.x = cx;
    o.y = t + 390;
    o.width = kBigButtonWidth;
    o.secret = true;
    o.maxChars = 32;
    o.placeholder = "パスワード";
    o.name = "password";
    // Submitting from the field and tapping the button below report the same value, so the
    // listener needs a single path. The event carries no password; the listener reads it through
    // password().
    o.onSubmit = [this] { tapped("issue_send"); };
    passwordField_ = std::make_unique<TextField>(o);
    pill("issue_send", "発行する", cx, t + 520, kBigButtonWidth, kBigButtonHeight, true, 28,
         [this] { tapped("issue_send"); });
    pill("back", "もどる", cx, t + 870, 300, 76, false, 28, [this] { tapped("transfer"); });
}

void SettingsView::issuedPage(const std::string& id, long long expiresAt) {
    const auto& g = globals();
    const double t = top(), cx = g.W / 2;
    label("引き継ぎIDを発行しました", cx, t + 64, 36, true)->fill = kRose;
    label("引き継ぎID", cx, t + 160, 26, true)->fill = kSoftInk;
    auto box = platform::newRoundedRect(content.get(), cx, t + 240, kBigButtonWidth, 100, 20);
    box->fill = {255, 255, 255, 255};
    box->stroke = kPinkLine;
    box->strokeWidth = 3;
    auto shownId = label(id, cx, t + 240, 52, true);
    shownId->name = "transfer-id";
    const std::string until = expiryText(expiresAt);
    // An expiry of 0 or less gives an empty text, and the row is skipped rather than shown without
    // a date.
    if (!until.empty()) label("有効期限：" + until + " まで", cx, t + 330, 24, true)->fill = kSoftInk;
    label(
        "新しい端末で「引き継ぎIDを入力」から、このIDと決めたパスワードを入力してください。"
        "IDは一度だけ使えます。引き継ぐと、この端末のデータは使えなくなります。",
        cx, t + 480, 24, true, kPanelWidth - 130);
    label("IDとパスワードは、ほかの人に教えないでください。", cx, t + 620, 22, true, kPanelWidth - 130)->fill = kDanger;
    // Named "close" and captioned as such, but it reports "back", so the listener can tell it from
    // the main page's close button.
    pill("close", "とじる", cx, t + 870, 300, 76, true, 28, [this] { tapped("back"); });
}

void SettingsView::enterPage() {
    const auto& g = globals();
    const double t = top(), cx = g.W / 2;
    label("引き継ぎIDを入力", cx, t + 64, 40, true)->fill = kRose;
    label("引き継ぎID", kRowLeft, t + 160, 28);
    TextField::Options id;
    id.group = content.get();
    id.x = cx;
    id.y = t + 225;
    id.width = kBigButtonWidth;
    id.maxChars = 16;
    id.placeholder = "10文字のID";
    id.name = "transfer-id-field";
    label("パスワード", kRowLeft, t + 310, 28);
    // Copies the group, x and width from the id field. The copy is taken before the id's callbacks
    // are set, so the password field gets its own onSubmit and does not inherit the one that moves
    // the focus.
    TextField::Options pw = id;
    pw.y = t + 375;
    pw.secret = true;
    pw.maxChars = 32;
    pw.placeholder = "パスワード";
    pw.name = "password";
    pw.onSubmit = [this] { tapped("enter_send"); };
    // Focus on either field refreshes both. The checks are needed because the two are created one
    // after the other and are released when the page changes.
    auto others = [this] {
        if (idField_) idField_->refresh();
        if (passwordField_) passwordField_->refresh();
    };
    id.onFocus = others;
    pw.onFocus = others;
    // Return on the id goes on to the password.
    id.onSubmit = [this] {
        if (passwordField_) passwordField_->focus();
    };
    idField_ = std::make_unique<TextField>(id);
    passwordField_ = std::make_unique<TextField>(pw);
    label("引き継ぐと、この端末のいまのデータは引き継いだデータに置きかわります。", cx, t + 480, 24, true,
          kPanelWidth - 130)
        ->fill = kSoftInk;
    pill("enter_send", "引き継ぐ", cx, t + 600, kBigButtonWidth, kBigButtonHeight, true, 28,
         [this] { tapped("enter_send"); });
    pill("back", "もどる", cx, t + 870, 300, 76, false, 28, [this] { tapped("transfer"); });
}

// Becomes "" as soon as another page is shown, so a listener has to read the fields before it
// calls showPage() or destroy(); the same goes for transferIdInput().
std::string SettingsView::password() const { return passwordField_ ? passwordField_->value() : ""; }

std::string SettingsView::transferIdInput() const { return idField_ ? idField_->value() : ""; }

// Returned to a fresh start with every program-wide module (platform::Modules).
[[maybe_unused]] const bool kSettingsViewEntered =
    platform::Modules::get().add(platform::Modules::Layer::View, "View.settings_view", resetSettingsView);

}  // namespace kumori
