/*
 * Draws the play screen, offers the two commands of the story model and lays result popups over
 * them. create() builds the layers, and when the model reports loaded actions storyListener_ calls
 * reloadCommand(), which stores both entries and slides the panels and buttons in. Taps leave as
 * events that carry the chosen entry; the answers appear through separate show and hide methods.
 * Each popup's GroupPtr doubles as the flag that it is up, so a second show does nothing. Timers
 * repeat on their own and are stopped through their ids when their popup or the screen goes.
 */
#include "View/play_view.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "Module/events.hpp"
#include "Widget/avatar.hpp"
#include "Service/sound.hpp"
#include "Model/avatar_model.hpp"
#include "Model/story_model.hpp"
#include "Module/assets.hpp"
#include "Module/btn.hpp"
#include "Module/display.hpp"
#include "Module/globals.hpp"
#include "Module/kept.hpp"
#include "Module/veil.hpp"
#include "Module/sentence.hpp"
#include "View/album_view.hpp"
#include "platform/modules.hpp"
#include "platform/transition.hpp"

namespace kumori {

namespace {

using platform::Group;
using platform::GroupPtr;
using platform::ObjectPtr;
using platform::Transitions;
using platform::TweenParams;

const platform::Color kDarkGrey{64, 60, 72, 255};
const platform::Color kGrey{128, 122, 136, 255};

std::string img(const std::string& name) { return globals().ImgDir + name; }

// A picture under the images folder with its anchor at (ax, ay) placed at (x, y).
ObjectPtr picture(Group* parent, const std::string& name, double x, double y, double ax = 0.5, double ay = 0.5) {
    return display::newImageAt(parent, globals().ImgDir + name, x, y, ax, ay);
}

// An invisible rectangle centred at (cx, cy) that consumes its taps.
std::shared_ptr<platform::RectObject> tapArea(Group* parent, double cx, double cy, double w, double h,
                                              std::function<void()> onTap) {
    auto r = platform::newRect(parent, cx, cy, w, h);
    r->alpha = globals().HitTestAlha;
    // Lets the area take taps even at an alpha too faint to see.
    r->isHitTestable = true;
    r->addTap([onTap = std::move(onTap)](const platform::TapEvent&) {
        onTap();
        return true;
    });
    return r;
}

// A full-screen layer that swallows every tap and touch.
GroupPtr modalLayer(Group* parent, const std::string& name, double alpha255 = 0) {
    auto layer = platform::newGroup(parent);
    layer->name = name;
    const Globals& g = globals();
    createBlackFilter(0, 0, g.W, g.H, layer.get(), std::vector<double>{0, 0, 0, alpha255});
    return layer;
}

// A result popup on its own layer: the picture centred `rise` above the
// bottom edge and its title centred `titleDrop` below the picture's top edge.
struct Frame {
    GroupPtr layer;
    double cy = 0, top = 0, bottom = 0;
    ObjectPtr title;
};
// With H 1000, a rise of 360 and a picture 400 high, cy is 640, top 440 and bottom 840; a
// titleDrop of 100 puts the title at 540. When the picture is missing, top and bottom both fall on
// cy, so the title and close area still get a usable place.
Frame framedPopup(Group* parent, const std::string& name, const std::string& bg, double rise, const std::string& title,
                  double titleDrop) {
    const Globals& g = globals();
    Frame f;
    f.layer = modalLayer(parent, name);
    f.cy = g.H - rise;
    auto picture_ = picture(f.layer.get(), bg, g.W / 2, f.cy);
    const double half = picture_ ? picture_->height / 2 : 0;
    f.top = f.cy - half;
    f.bottom = f.cy + half;
    f.title = picture(f.layer.get(), title, g.W / 2, f.top + titleDrop);
    if (f.title) f.title->name = "title";
    return f;
}

// A string is returned as it is, because dump() would put quotes around it; other values, such as
// the number 12, become their JSON text. The contains() check comes before the lookup, since
// reading a missing key from a const object is undefined in nlohmann::json.
std::string actionText(const nlohmann::json& entry, const std::string& fallback) {
    if (!entry.is_object() || !entry.contains("action") || entry["action"].is_null()) return fallback;
    const auto& a = entry["action"];
    return a.is_string() ? a.get<std::string>() : a.dump();
}

std::string responseText(const nlohmann::json& entry) {
    if (!entry.is_object() || !entry.contains("response") || entry["response"].is_null()) return "No Response";
    const auto& r = entry["response"];
    return r.is_string() ? r.get<std::string>() : r.dump();
}

// A reply text: bold 28 in the reply column, given the height it needs at
// size 30, hung from its top `drop` above the origin of its group.
std::shared_ptr<platform::TextObject> replyText(Group* parent, const std::string& text, double drop) {
    platform::TextOptions o;
    o.text = text;
    o.font = "bold";
    o.fontSize = 30;
    o.width = globals().W - PlayView::kTextInset;
    o.align = platform::TextAlign::Center;
    auto t = platform::newText(parent, o);
    // The height is measured at size 30 and then fixed as the box, so the text drawn at
    // kReplyFontSize keeps the room of the measured size.
    const double needed = t->height;
    t->fontSize = PlayView::kReplyFontSize;
    t->boxHeight = needed;
    t->touchStyle();
    t->anchorX = 0.5;
    t->anchorY = 0;
    t->x = 0;
    t->y = -drop;
    t->fill = kDarkGrey;
    return t;
}

// Repeats the measuring of replyText() for a new text. The box height is set to 0 first so that
// the height read back follows the new text and not the box left by the old one.
void setReply(const std::shared_ptr<platform::TextObject>& t, const std::string& text) {
    if (!t) return;
    t->fontSize = 30;
    t->boxHeight = 0;
    t->setText(text);
    const double needed = t->height;
    t->fontSize = PlayView::kReplyFontSize;
    t->boxHeight = needed;
    t->touchStyle();
}

// Plays steps[i], steps[i + 1], ... on the object one after another, while it is on screen.
void playSteps(const std::weak_ptr<platform::DisplayObject>& weak,
               const std::shared_ptr<const std::vector<TweenParams>>& steps, size_t i) {
    // The weak pointer keeps a running chain from holding a removed object alive; the chain ends
    // quietly when the object is gone or the steps run out.
    auto o = weak.lock();
    if (!o || o->removed() || i >= steps->size()) return;
    // Copied because the shared steps are const and each run needs its own onComplete, which
    // starts step i + 1.
    TweenParams p = (*steps)[i];
    p.onComplete = [weak, steps, i](platform::DisplayObject*) { playSteps(weak, steps, i + 1); };
    Transitions::get().to(o, p);
}

// The pulse of a popup title: from 120 % to 100 %, 120 %, 100 %, 120 %, 100 %,
// 200 ms a step, ending at full size and opacity.
void pulse(const ObjectPtr& title) {
    if (!title) return;
    // Starts enlarged, so even steps shrink to 1 and odd ones grow to 1.2. Five steps end on an
    // even one, at full size and opacity after a second; an even number of steps would leave the
    // title enlarged and at 0.8.
    title->xScale = title->yScale = 1.2;
    auto steps = std::make_shared<std::vector<TweenParams>>();
    for (int i = 0; i < 5; ++i) {
        TweenParams p;
        p.time = 200;
        p.xScale = p.yScale = i % 2 ? 1.2 : 1;
        p.alpha = i % 2 ? 0.8 : 1;
        steps->push_back(p);
    }
    playSteps(title, steps, 0);
}

// The failure title drops in from 100 above its place, tilted, and settles
// in steps of 50 ms.
void dropIn(const ObjectPtr& title) {
    if (!title) return;
    // The resting place is read before the title is lifted, and each step is an offset from it. A
    // title at y 500 starts at 400, goes to 460, back to 440, down to 500, then rocks from 3 to -3
    // degrees and comes to rest after 300 ms.
    const double y = title->y;
    title->y = y - 100;
    title->rotation = 20;
    struct Step {
        double dy, rotation;
    };
    static const Step kSteps[] = {{-40, 20}, {-60, 30}, {0, 20}, {0, 3}, {0, -3}, {0, 0}};
    auto steps = std::make_shared<std::vector<TweenParams>>();
    for (const auto& k : kSteps) {
        TweenParams p;
        p.time = 50;
        p.y = y + k.dy;
        p.rotation = k.rotation;
        steps->push_back(p);
    }
    playSteps(title, steps, 0);
}

void fadeTo(const ObjectPtr& obj, double alpha, double ms) {
    if (!obj) return;
    TweenParams p;
    p.time = ms;
    p.alpha = alpha;
    Transitions::get().to(obj, p);
}

// A tween of one property of a picture that may be gone by then.
void tweenLater(const std::weak_ptr<platform::DisplayObject>& weak, double ms, std::optional<double> rotation,
                std::optional<double> alpha) {
    auto o = weak.lock();
    if (!o || o->removed()) return;
    // An optional left unset leaves that property as it is, so one helper serves both the swing
    // and the fades.
    TweenParams p;
    p.time = ms;
    p.rotation = rotation;
    p.alpha = alpha;
    Transitions::get().to(o, p);
}

// Runs step(0) at once, then step(1), step(2), ... every `ms`: `steps` calls in
// all, or forever with 0. The timer of the later steps (0 when none).
platform::TimerId everyStep(double ms, int steps, std::function<void(int)> step) {
    // With steps 4, step(0) runs now and the timer repeats three times with counts 1, 2 and 3. A
    // single step returns early, because a repeat count of 0 tells the timer to run forever.
    step(0);
    if (steps == 1) return 0;
    return platform::Timers::get().performWithDelay(
        ms, [step = std::move(step)](const platform::TimerEvent& t) { step(t.count); }, steps > 1 ? steps - 1 : 0);
}

std::unique_ptr<PlayView>& instance() { return keptSlot<PlayView>(); }

}  // namespace

// The listener is made here but attached in play_view(). A missing value is passed on as null, for
// which reloadCommand() shows its fallback caption.
PlayView::PlayView() {
    storyListener_ = makeListener([this](const Event& e) {
        if (e.value("name", "") != event::storyModelLoadActionFinish) return;
        reloadCommand(e.contains("value1") ? e["value1"] : nlohmann::json(),
                      e.contains("value2") ? e["value2"] : nlohmann::json());
    });
}

PlayView::~PlayView() = default;

void PlayView::tapped(const Event& e) {
    sound().play("push");
    dispatchEvent(e);
}

// Takes the id by reference and zeroes it, so stopping twice does nothing and an old id cannot
// cancel a later timer.
void PlayView::stopTimer(platform::TimerId& id) {
    if (id) platform::Timers::get().cancel(id);
    id = 0;
}

// Clears the caller's own member as well, which is what allows the popup to be shown again.
void PlayView::dropPopup(GroupPtr& popup) {
    if (!popup) return;
    popup->removeSelf();
    popup.reset();
}

// Returns null when the screen already exists, not the existing group, so a caller can tell that
// nothing was built.
platform::GroupPtr PlayView::create() {
    if (group) return nullptr;
    const Globals& g = globals();
    params1 = nullptr;
    params2 = nullptr;
    // Matches the panels, which are created visible; a false value left from an earlier screen
    // would make hideSelectBtn() skip them.
    selectShown_ = true;

    group = platform::newGroup(nullptr);
    group->name = "play_view";

    background = picture(group.get(), "play/bg.jpg", g.W / 2, g.H / 2);
    if (background) {
        background->addTap([](const platform::TapEvent&) { return true; });
        background->addTouch([](const platform::TouchEvent&) { return true; });
    } else {  // the picture is missing: the screen still absorbs what it is given
        background = createBlackFilter(0, 0, g.W, g.H, group.get());
    }
    // Both flash pictures lie under the girl and the panels and stay transparent until
    // showLevelUpResponse() lights them.
    flash1 = picture(group.get(), "emitter/bg1.png", g.W / 2, g.H / 2);
    flash2 = picture(group.get(), "emitter/bg2.png", g.W / 2, g.H / 2);
    for (auto& f : {flash1, flash2})
        if (f) f->alpha = 0;

    // The girl's figure (centred at kFigureY in her group) stands at 65 % of
    // the width and half the height.
    avatarLayer = platform::newGroup(group.get());
    avatarLayer->name = "avatar";
    // With W 640 the layer moves 416 - 320 = 96 to the right, which takes a figure centred at 320
    // to 416.
    avatarLayer->x = g.W * 0.65 - g.W / 2;
    avatarLayer->y = g.H / 2 - Avatar::kFigureY;
    headerLayer = platform::newGroup(group.get());
    headerLayer->name = "header";

    // Hands the text back through the reference because reloadCommand() rewrites it for each new
    // pair of commands. The caption set here is a placeholder until then.
    auto makePanel = [&](int n, double rise, std::shared_ptr<platform::TextObject>& text) {
        auto panel = platform::newGroup(group.get());
        panel->name = "panel" + std::to_string(n);
        panel->x = g.W / 2;
        panel->y = g.H - rise;
        picture(panel.get(), "director/select" + std::to_string(n) + ".png", 0, 0);
        text = replyText(panel.get(), "select" + std::to_string(n), kTextDrop);
        return panel;
    };
    panel1 = makePanel(1, kPanel1Rise, text1);
    panel2 = makePanel(2, kPanel2Rise, text2);

    auto makeButton = [&](int n, double dx) {
        auto holder = platform::newGroup(group.get());
        const std::string type = "select" + std::to_string(n);
        holder->name = type;
        holder->x = g.W / 2 + dx;
        holder->y = g.H - kButtonRise;
        btn::PushImageOptions o;
        o.image = img("play/" + type + ".png");
        o.focusX = 0;
        o.focusY = 0;
        o.group = holder.get();
        o.action = [this, n, type] {
            // Read at the moment of the tap, so the button reports the entry of the latest reload
            // and not the null that was there when it was built.
            const nlohmann::json& entry = n == 1 ? params1 : params2;
            tapped({{"name", event::playViewTapEventListener},
                    {"value", "select"},
                    {"params", entry},
                    {"target", {{"type", type}, {"params", entry}}}});
        };
        btn::newPushImage(o);
        return holder;
    };
    button1 = makeButton(1, -kButtonOffset);
    button2 = makeButton(2, kButtonOffset);

    // Made after the panels and buttons, so the footer is drawn over them. Popups join the group
    // later and lie above it.
    footerLayer = platform::newGroup(group.get());
    footerLayer->name = "footer";

    sound().loopPlay("home");
    dispatchEvent({{"name", event::playViewCreateFinish}});
    return group;
}

// Timers stop before the pictures go. The girl is destroyed when her group sits in this screen's
// layer; one placed elsewhere is left alone. Both entries return to null at the end, so a new
// screen starts without old commands.
void PlayView::destroy() {
    stopTimer(loadingTimer_);
    stopTimer(swingTimer_);
    stopTimer(blinkTimer_);
    hideFever();
    // The girl goes with the screen that holds her (her remarks stop too).
    if (avatarLayer && avatar().group && avatar().group->parent() == avatarLayer.get()) avatar().destroy();
    // Uses pointers to the members: a list of GroupPtr values would clear copies, and the members
    // left set would block the next show.
    for (GroupPtr* p : {&confirmPopup, &loadingModal, &successPopup, &levelUpPopup, &failurePopup}) dropPopup(*p);
    if (group) group->removeSelf();
    group.reset();
    background.reset();
    flash1.reset();
    flash2.reset();
    avatarLayer.reset();
    headerLayer.reset();
    footerLayer.reset();
    panel1.reset();
    panel2.reset();
    button1.reset();
    button2.reset();
    text1.reset();
    text2.reset();
    params1 = nullptr;
    params2 = nullptr;
}

void PlayView::reloadCommand(const nlohmann::json& entry1, const nlohmann::json& entry2) {
    // Without a screen the entries are dropped and not kept for the next one.
    if (!group) return;
    const Globals& g = globals();
    params1 = entry1;
    params2 = entry2;
    setReply(text1, actionText(entry1, "Command1"));
    setReply(text2, actionText(entry2, "Command2"));

    auto& tr = Transitions::get();
    const double centre = g.W / 2;
    struct Move {
        GroupPtr obj;
        double from, to;
    };
    // Each panel and its button come from opposite sides. With W 640, panel1 slides from 960 to
    // 320 and panel2 from -320 to 320.
    const Move moves[] = {{panel1, centre + g.W, centre},
                          {panel2, centre - g.W, centre},
                          {button1, centre - kButtonOffset - g.W, centre - kButtonOffset},
                          {button2, centre + kButtonOffset + g.W, centre + kButtonOffset}};
    std::vector<std::weak_ptr<Group>> all;
    for (const auto& m : moves) {
        // A slide or unfolding still running from an earlier reload would fight the new start
        // position, so it is cancelled first. All four then travel as flat strips, at a hundredth
        // of their height.
        tr.cancelObject(m.obj.get());
        m.obj->x = m.from;
        m.obj->yScale = 0.01;
        all.push_back(m.obj);
    }
    for (const auto& m : moves) {
        TweenParams p;
        p.time = kSlideMs;
        p.x = m.to;
        // All four slides take kSlideMs, so the end of this one marks the end of all and one
        // callback unfolds the whole set. It holds weak pointers because the screen may be gone by
        // then.
        if (m.obj == panel1)
            p.onComplete = [all](platform::DisplayObject*) {
                for (const auto& w : all) {
                    auto o = w.lock();
                    if (!o || o->removed()) continue;
                    TweenParams u;
                    u.time = kSlideMs;
                    u.yScale = 1;
                    Transitions::get().to(o, u);
                }
            };
        tr.to(m.obj, p);
    }
}

void PlayView::showSelectBtn() {
    if (selectShown_) return;
    selectShown_ = true;
    for (auto& p : {panel1, panel2})
        if (p) p->isVisible = true;
}

// Switches the two panels; the round of buttons below them stays visible and live. The flag makes
// repeated calls do nothing.
void PlayView::hideSelectBtn() {
    if (!selectShown_) return;
    selectShown_ = false;
    for (auto& p : {panel1, panel2})
        if (p) p->isVisible = false;
}

void PlayView::showConfirmPopup(const std::string& side, const nlohmann::json& entry) {
    if (confirmPopup) return;
    const Globals& g = globals();
    // Any side other than "select2" is treated as the first one.
    const bool second = side == "select2";
    confirmPopup = modalLayer(group.get(), "confirm_popup");
    const double cy = g.H - 370;
    picture(confirmPopup.get(), "response/confirm/bg.png", g.W / 2, cy);

    auto chosen = platform::newGroup(confirmPopup.get());
    chosen->name = second ? "select2" : "select1";
    chosen->x = g.W / 2;
    chosen->y = cy - 60;
    picture(chosen.get(), second ? "director/select2.png" : "director/select1.png", 0, 0);
    replyText(chosen.get(), actionText(entry, "select"), kTextDrop);
    TweenParams slide;
    slide.time = 250;
    // from() starts at this x and ends where the group stands now. The second command comes in
    // from the left and the first from the right, as their panels do in reloadCommand().
    slide.x = g.W / 2 + (second ? -g.W : g.W);
    Transitions::get().from(chosen, slide);

    std::weak_ptr<Group> self = confirmPopup;
    // hideConfirmPopup() empties the member at once, but the group goes on taking taps while it
    // fades. Comparing the two drops an answer given in that time. A "yes" carries the entry, a
    // "no" does not.
    auto answer = [this, self, entry](const std::string& type) {
        if (!self.lock() || self.lock() != confirmPopup) return;  // closing
        Event e{{"name", event::playViewConfirmBtnListenerTap}, {"type", type}};
        if (type == "yes") e["value"] = entry;
        tapped(e);
    };
    // Each area is 280 wide and centred 150 from the middle, so they span 10 to 290 on either side
    // and leave a gap of 20 between the answers.
    tapArea(confirmPopup.get(), g.W / 2 + 150, cy + 130, 280, 80, [answer] { answer("yes"); })->name = "yes";
    tapArea(confirmPopup.get(), g.W / 2 - 150, cy + 130, 280, 80, [answer] { answer("no"); })->name = "no";

    confirmPopup->alpha = 0;
    fadeTo(confirmPopup, 1, 300);
}

void PlayView::hideConfirmPopup() {
    if (!confirmPopup) return;
    // Moved out of the member before the fade, so the popup counts as closed at once and a new one
    // can open while this one is still fading. The cancel below ends a fade-in that has not
    // finished, which would otherwise pull alpha back up.
    GroupPtr closing = std::move(confirmPopup);
    confirmPopup.reset();
    auto& tr = Transitions::get();
    tr.cancelObject(closing.get());
    TweenParams p;
    p.time = 250;
    p.alpha = 0;
    p.onComplete = [](platform::DisplayObject* o) {
        if (o && !o->removed()) o->removeSelf();
    };
    tr.to(closing, p);
}

void PlayView::showLoadingModal(const nlohmann::json& entry) {
    if (loadingModal) return;
    const Globals& g = globals();
    loadingModal = modalLayer(group.get(), "loading_modal", 255);
    picture(loadingModal.get(), "loading/kiriya.png", g.W / 2, g.H / 2);
    // Anchored at the middle of its bottom edge, so the rotation swings the hand about that point
    // and not about its centre.
    auto hand = picture(loadingModal.get(), "loading/hand.png", g.W / 2 + 110, g.H / 2 + 20, 0.5, 1);
    if (hand) {
        hand->name = "hand";
        hand->rotation = -10;
        // Four half-swings of a second: -10 -> +10 -> -10, twice.
        std::weak_ptr<platform::DisplayObject> weak = hand;
        swingTimer_ = everyStep(1000, 4, [weak](int i) { tweenLater(weak, 1000, i % 2 ? -10 : 10, std::nullopt); });
    }
    loadingTimer_ = platform::Timers::get().performWithDelay(kLoadingMs, [this, entry](const platform::TimerEvent&) {
        // The timer has fired, so its id is cleared before the event goes out; a listener may then
        // call hideLoadingModal() directly. The modal itself stays up until that call.
        loadingTimer_ = 0;
        dispatchEvent({{"name", event::playViewShowLoadingModalFinished}, {"value", entry}});
    });
}

void PlayView::hideLoadingModal() {
    if (!loadingModal) return;
    // Hiding early also cancels the finished event, which would otherwise arrive for a modal that
    // is gone.
    stopTimer(loadingTimer_);
    stopTimer(swingTimer_);
    dropPopup(loadingModal);
}

void PlayView::showSuccessResponse() {
    if (successPopup) return;
    const Globals& g = globals();
    Frame f = framedPopup(group.get(), "success_popup", "response/success/popup.png", 360,
                          "response/success/success.png", 100);
    successPopup = f.layer;
    // Placed from the frame's bottom edge, so it follows the height of the popup picture.
    closeArea(successPopup, g.W / 2, f.bottom - 40, 200, 80, "success");
    pulse(f.title);
}

// Keeps the address of popup for the life of the area, so it must be given one of the view's
// members and never a local variable. A tap counts while that member still holds the same layer;
// after a close it is ignored.
void PlayView::closeArea(GroupPtr& popup, double cx, double cy, double w, double h, const std::string& value,
                         const nlohmann::json& data) {
    std::weak_ptr<Group> self = popup;
    GroupPtr* slot = &popup;
    tapArea(popup.get(), cx, cy, w, h, [this, self, slot, value, data] {
        if (!self.lock() || self.lock() != *slot) return;  // closed
        Event e{{"name", event::playViewCloseBtnTap}, {"value", value}};
        // Left out when null, so the receiver can tell a plain close from one that carries an
        // entry.
        if (!data.is_null()) e["data"] = data;
        tapped(e);
    })->name = value;
}

void PlayView::hideSuccessResponse() { dropPopup(successPopup); }

void PlayView::resetFlash() {
    // The timer stops before the fades are cancelled, or its next tick would start a new one over
    // the alpha set here.
    stopTimer(blinkTimer_);
    for (auto& f : {flash1, flash2})
        if (f) {
            Transitions::get().cancelObject(f.get());
            f->alpha = 0;
        }
}

void PlayView::showLevelUpResponse(const nlohmann::json& look) {
    if (levelUpPopup) return;
    const Globals& g = globals();
    Frame f = framedPopup(group.get(), "level_up_popup", "response/success/change.png", 370,
                          "response/success/change_title.png", 45);
    levelUpPopup = f.layer;
    // Without an id above 0 the popup appears with neither figure nor name plate, and the close
    // areas still work.
    if (const int id = look_entry::id(look); id > 0) {
        auto picture_ =
            picture(levelUpPopup.get(), assets::levelUpLookImage(id), g.W / 2 + kLevelLookX, f.top + kLevelLookDrop);
        if (picture_) picture_->name = "look";
        // Named as the album names it.
        const auto name = look.find("name");
        // A name that is missing, not a string or empty gives way to kNoName.
        const bool named = name != look.end() && name->is_string() && !name->get<std::string>().empty();
        AlbumView::namePlate(levelUpPopup.get(), named ? name->get<std::string>() : AlbumView::kNoName,
                             g.W / 2 + kLevelNameX, f.top + kLevelNameBottom);
    }
    closeArea(levelUpPopup, g.W / 2, f.bottom - 40, 260, 60, "change");
    // Two areas 220 wide, centred 110 to each side, meet exactly at the middle without
    // overlapping.
    closeArea(levelUpPopup, g.W / 2 - 110, f.cy + 70, 220, 80, "level_line");
    closeArea(levelUpPopup, g.W / 2 + 110, f.cy + 70, 220, 80, "level_twitter");
    pulse(f.title);

    // Clears any earlier flash, so both pictures start this one from a known state.
    resetFlash();
    if (flash1) flash1->alpha = 1;
    if (flash2) {
        flash2->alpha = 1;
        std::weak_ptr<platform::DisplayObject> weak = flash2;
        // flash1 stays lit while flash2 fades out on even steps and in on odd ones. The blinking
        // has no end of its own; resetFlash() stops it.
        blinkTimer_ = everyStep(300, 0, [weak](int i) { tweenLater(weak, 300, std::nullopt, i % 2 ? 1 : 0); });
    }
}

void PlayView::hideLevelUpResponse() {
    if (!levelUpPopup) return;
    resetFlash();
    dropPopup(levelUpPopup);
}

void PlayView::showFailureResponse(const nlohmann::json& entry) {
    if (failurePopup) return;
    const Globals& g = globals();
    Frame f =
        framedPopup(group.get(), "failure_popup", "response/failure/bg.png", 430, "response/failure/failure.png", 60);
    failurePopup = f.layer;
    const double cy = f.cy;

    platform::TextOptions c;
    c.text = "『" + actionText(entry, "") + "』への\nネガティブな返し";
    c.font = "bold";
    c.fontSize = kCaptionFontSize;
    c.width = kFailureTextWidth;
    c.align = platform::TextAlign::Center;
    c.x = g.W / 2;
    c.y = cy - 90;
    auto caption = platform::newText(failurePopup.get(), c);
    caption->name = "caption";
    caption->fill = kGrey;

    sentence::SentenceOptions s;
    s.text = responseText(entry);
    s.group = failurePopup.get();
    s.font = "bold";
    s.fontSize = kResponseFontSize;
    s.width = kResponseWrap;
    auto line = sentence::newSentence(s);
    // Lines break only where phrases end: a long comeback that needs a third
    // row at the full size is set smaller instead.
    auto rows = [](const sentence::Sentence& typed) {
        // Counts distinct y values: characters at 0, 0 and 32 make two rows. The comparison is
        // exact, so it relies on characters in one row having the very same y.
        std::vector<double> tops;
        for (const auto& ch : typed.characters())
            if (std::find(tops.begin(), tops.end(), ch->y) == tops.end()) tops.push_back(ch->y);
        return tops.size();
    };
    if (rows(*line) > kResponseRows) {
        // The first attempt is taken off the layer before the smaller one is built, or both would
        // be drawn on top of each other.
        line->removeSelf();
        s.fontSize = kResponseSmallFontSize;
        line = sentence::newSentence(s);
    }
    line->name = "response";
    // Centre the sentence's widest row under the caption, just below the
    // centre, and clear of the share buttons.
    const auto b = line->contentBounds();
    // x is the left edge here: a row 300 wide with W 640 starts at 170. An empty sentence has no
    // width and is put at the centre.
    line->x = g.W / 2 - (b.width() > 0 ? b.width() / 2 : 0);
    // The top rests at cy + 5 when there is room. A taller sentence is raised until its bottom
    // meets cy + kResponseBottom.
    line->y = std::min(cy + 5, cy + kResponseBottom - b.height());
    for (const auto& ch : line->characters()) ch->fill = kDarkGrey;

    closeArea(failurePopup, g.W / 2, f.bottom - 50, 220, 80, "failure");
    // The share areas are 130 wide, spanning 5 to 135 and 145 to 275 right of the centre. They
    // pass the entry along so the receiver knows which command failed.
    closeArea(failurePopup, g.W / 2 + 70, cy + 140, 130, 60, "fail_twitter", entry);
    closeArea(failurePopup, g.W / 2 + 210, cy + 140, 130, 60, "fail_line", entry);
    dropIn(f.title);
}

void PlayView::hideFailureResponse() { dropPopup(failurePopup); }

void PlayView::showFever() {
    if (fever) return;
    const Globals& g = globals();
    fever = platform::newGroup(group.get());
    fever->name = "fever";
    auto one = picture(fever.get(), "play/fever1.png", g.W / 2, g.H / 2);
    auto two = picture(fever.get(), "play/fever2.png", g.W / 2, g.H / 2);
    // The second picture starts fully visible and this one clear, so the first step has something
    // to fade from. A picture that is missing gives an empty weak pointer, and tweenLater() skips
    // it.
    if (one) one->alpha = 0;
    // 1 fades in while 2 fades out, then the reverse, every 500 ms.
    std::weak_ptr<platform::DisplayObject> w1 = one, w2 = two;
    feverTimer_ = everyStep(500, 0, [w1, w2](int i) {
        tweenLater(w1, 500, std::nullopt, i % 2 ? 0 : 1);
        tweenLater(w2, 500, std::nullopt, i % 2 ? 1 : 0);
    });
}

void PlayView::hideFever() {
    if (!fever) return;
    // The timer repeats forever, so it has to be stopped with the group.
    stopTimer(feverTimer_);
    dropPopup(fever);  // removing cancels the fades of its pictures
}

PlayView& play_view() {
    auto& v = instance();
    if (!v) v = std::make_unique<PlayView>();
    // Kept on the model in use (tests replace the model).
    story_model().addEventListener(v->storyListener_);
    return *v;
}

// Returns early without a view, so a reset does not create one. The destructor is defaulted and
// takes nothing down, which is why the screen and the model subscription are both ended here
// before the view is freed.
void resetPlayView() {
    auto& v = instance();
    if (!v) return;
    v->destroy();
    story_model().removeEventListener(v->storyListener_);
    v.reset();
}

// Returned to a fresh start with every program-wide module (platform::Modules).
[[maybe_unused]] const bool kPlayViewEntered =
    platform::Modules::get().add(platform::Modules::Layer::View, "View.play_view", resetPlayView);

}  // namespace kumori
