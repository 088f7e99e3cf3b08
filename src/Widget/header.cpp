/*
 * Draws the top strip of a screen: a count, a meter picture and a group of buttons with captions
 * and a badge. show builds it all, subscribes through follow, then fills in values with
 * reloadPoint and updateTimer; hide undoes both the subscription and the drawing. Later changes
 * reach the count and the meter through the strength and experience events, while captions and
 * badge wait for updateTimer and updatePhoto. Taps leave as events of header(), the shared source,
 * not of the instance that was tapped.
 */
#include "Widget/header.hpp"

#include <algorithm>

#include "Module/events.hpp"
#include "Module/record_keys.hpp"
#include "Service/experience.hpp"
#include "Service/playerInfo.hpp"
#include "Service/sound.hpp"
#include "Service/strength.hpp"
#include "Model/user_model.hpp"
#include "Module/assets.hpp"
#include "Module/display.hpp"
#include "Module/globals.hpp"
#include "Module/kept.hpp"
#include "platform/modules.hpp"

namespace kumori {

namespace {

const platform::Color kCaptionColor{64, 64, 64, 255};

bool shown(const platform::ObjectPtr& o) { return o && !o->removed(); }

bool isNone(const nlohmann::json& v) {
    auto n = toNumber(v);
    return n && *n == -1;
}

std::string valueText(const nlohmann::json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (auto n = toNumber(v)) return number::numberText(*n);
    return "";
}

bool rareItemPermanent() {
    auto r = UserInfo::rare_item();
    return r && *r == 2;
}

std::unique_ptr<Header>& headerSlot() { return keptSlot<Header>(); }

}  // namespace

// Checked in order: the permanent item beats any countdown, -1 means there is none, and only then
// does fevering choose between the wait and the time left. With "4:30" and fevering 0 the caption
// names the wait in size 14. The number beside each text is its font size.
HeaderInstance::Caption HeaderInstance::feverCaption(const nlohmann::json& value) {
    if (rareItemPermanent()) return {"常時\n正答率2倍", 17};
    if (isNone(value)) return {"正答率2倍", 20};
    if (playerInfo().number(recordKey::fevering, 0) == 0) return {"正答率回復まで\n" + valueText(value), 14};
    return {"正答率2倍中\nあと " + valueText(value), 17};
}

HeaderInstance::Caption HeaderInstance::shareCaption(const nlohmann::json& value) {
    if (globals().isDeveloped) return {"ツイート", 16};
    if (rareItemPermanent()) return {"ツイート", 20};
    if (isNone(value)) return {"ツイートして回復", 16};
    return {"次のツイートまで" + valueText(value), 12};
}

// The listener captures this, so it has to be unregistered before the object goes.
HeaderInstance::~HeaderInstance() { hide(); }

platform::ObjectPtr HeaderInstance::tapArea(const std::string& value, double cx, double cy, double size) {
    auto area = platform::newRect(btnGroup.get(), cx, cy, size, size);
    area->name = "header-" + value;
    area->alpha = globals().HitTestAlha;
    area->isHitTestable = true;
    area->addTap([value, name = area->name](const platform::TapEvent&) {
        sound().play(value == "photo" ? "capture" : "push");
        header().dispatchEvent({{"name", event::headerTapEventListener}, {"value", value}, {"target", name}});
        return true;
    });
    return area;
}

// Bubble first, text second, so that the text is drawn over it. The 0:00 stands only until show
// calls updateTimer.
std::shared_ptr<platform::TextObject> HeaderInstance::caption(double cx) {
    const double y = kButtonY + kButtonSize / 2 + kCaptionGap;
    if (auto bubble = display::newImage(btnGroup.get(), globals().ImgDir + "play/comment.png")) {
        bubble->x = cx - bubble->width / 2;
        bubble->y = y - bubble->height / 2;
    }
    platform::TextOptions o;
    o.text = "0:00";
    o.x = cx;
    o.y = y;
    o.width = kCaptionWidth;
    o.align = platform::TextAlign::Center;
    auto t = platform::newText(btnGroup.get(), o);
    t->fill = kCaptionColor;
    return t;
}

platform::GroupPtr HeaderInstance::show(bool withButtons) {
    // While shown, a second call returns the same group and ignores withButtons; hide has to come
    // first to change it.
    if (shown(group)) return group;
    const auto& g = globals();
    const std::string img = g.ImgDir;

    group = platform::newGroup();
    // Goes in first, beneath the buttons: it takes the taps and touches that miss them and keeps
    // them from what lies behind the header.
    auto strip = platform::newRect(group.get(), 0, 0, g.W, kStripHeight);
    strip->anchorX = strip->anchorY = 0;
    strip->alpha = g.HitTestAlha;
    strip->isHitTestable = true;
    strip->addTap([](const platform::TapEvent&) { return true; });
    strip->addTouch([](const platform::TouchEvent&) { return true; });

    if (auto bg = display::newImage(group.get(), img + "director/metor_bg.png")) {
        bg->x = 150 - bg->width / 2;
        bg->y = 70 - bg->height / 2;
    }
    pointImage = number::newImage(group.get(), 0, img + "number", kCountX, kCountY);
    pointImage->fitWidth = kCountWidth;
    meter = display::newImage(group.get(), img + assets::dislikeImage(1));
    if (meter) {
        meter->anchorX = 0.5;
        meter->anchorY = 1;
        meter->x = 225;
        meter->y = 88;
    }

    btnGroup = platform::newGroup(group.get());
    if (auto option = display::newImage(btnGroup.get(), img + "play/option_btn.png")) option->x = g.W - option->width;
    if (auto gear = display::newImage(btnGroup.get(), img + "play/settings_btn.png")) {
        gear->x = kSettingsX - gear->width / 2;
        gear->y = kSettingsY - gear->height / 2;
    }
    // Its tap area stays clear of the native ad to its left and the fever caption to its right.
    tapArea("settings", kSettingsX, kSettingsY, kSettingsSize + 4);
    tapArea("fever", g.W - kFeverFromRight);
    feverText = caption(g.W - kFeverFromRight);
    tapArea("twitter", g.W - kShareFromRight);
    shareText = caption(g.W - kShareFromRight);
    tapArea("photo", g.W - kPhotoFromRight);
    badge::BadgeOptions b;
    b.image = img + "play/share.png";
    b.group = btnGroup.get();
    b.str = number::numberText(playerInfo().number(recordKey::isShare, 0));
    photoBadge = badge::newImage(b);
    // At the screenshot button's top right corner, but whole on the screen:
    // the corner lies closer to the edge than the badge's half width.
    const auto box = photoBadge->contentBounds();
    // Only the size is taken, so it can be measured before the badge is placed. On a screen 640
    // wide, with a half width of 20 and a margin of 2, x is held to 618 at most.
    const double halfW = box.width() / 2, halfH = box.height() / 2;
    photoBadge->x = std::min(g.W - kPhotoFromRight + kButtonSize / 2, g.W - halfW - kBadgeMargin);
    photoBadge->y = std::max(kButtonY - kButtonSize / 2, halfH + kBadgeMargin);
    photoBadge->isVisible = playerInfo().number(recordKey::isShare, 0) != 0;

    follow(true);
    reloadPoint();
    updateTimer(-1, -1);
    // Removed only after everything is built, so updateTimer has captions to fill and the rest of
    // the header is the same with or without buttons.
    if (!withButtons) removeBtn();
    return group;
}

void HeaderInstance::hide() {
    follow(false);
    if (group) group->removeSelf();
    group.reset();
    btnGroup.reset();
    pointImage.reset();
    meter.reset();
    feverText.reset();
    shareText.reset();
    photoBadge.reset();
}

// listener_ is both the handle needed for removal and the sign of being subscribed, so repeated
// calls neither add a second listener nor remove one twice.
void HeaderInstance::follow(bool on) {
    if (on && !listener_) {
        listener_ = makeListener([this](const Event& e) {
            const auto name = e.value("name", "");
            // The meter follows the experience counter too: a good reply takes
            // the books first and raises the experience after.
            if (name == event::strengthUpdateFinish || name == event::experienceUpdateFinish) reloadPoint();
        });
        strength().addEventListener(listener_);
        experience().addEventListener(listener_);
    } else if (!on && listener_) {
        strength().removeEventListener(listener_);
        experience().removeEventListener(listener_);
        listener_.reset();
    }
}

void HeaderInstance::reloadPoint() {
    if (!shown(group)) return;
    if (pointImage) {
        pointImage->text(strength().point.value_or(0));
        pointImage->x = kCountX;
    }
    const double exp = experience().point;
    if (exp > 0 && shown(meter)) {
        auto* parent = meter->parent();
        // The new picture takes the old one's place among the children, so the drawing order stays
        // as it was.
        size_t index = 0;
        while (index < parent->numChildren() && parent->children()[index] != meter) ++index;
        // Bounded before the cast: a broken record may hold any count.
        const int shownExp = static_cast<int>(std::min(exp, double(assets::DislikeCount)));
        // Loaded outside the group first: if that fails, the present meter stays. The count has
        // lost its fraction by now and stops at DislikeCount.
        auto next = display::newImage(nullptr, globals().ImgDir + assets::dislikeImage(shownExp));
        if (next) {
            parent->insert(index, next);
            // Same foot point as in show, so pictures of different height stand on one line.
            next->anchorX = 0.5;
            next->anchorY = 1;
            next->x = 225;
            next->y = 88;
            meter->removeSelf();
            meter = next;
        }
        meter->isVisible = true;
    } else if (exp <= 0 && meter) {
        meter->isVisible = false;
    }
}

// Null leaves that caption as it is, so one can be refreshed without the other; -1 passes for no
// countdown.
void HeaderInstance::updateTimer(const nlohmann::json& fever, const nlohmann::json& share) {
    auto apply = [](const std::shared_ptr<platform::TextObject>& t, const Caption& c) {
        t->fontSize = c.size;
        t->setText(c.text);
        t->touchStyle();
    };
    if (!fever.is_null() && shown(feverText)) apply(feverText, feverCaption(fever));
    if (!share.is_null() && shown(shareText)) apply(shareText, shareCaption(share));
}

void HeaderInstance::updatePhoto() {
    if (!shown(photoBadge)) return;
    const double n = playerInfo().number(recordKey::isShare, 0);
    photoBadge->text(n);
    photoBadge->isVisible = n != 0;
}

// Count and meter lie in group, not in btnGroup, and stay. With the pointers cleared, updateTimer
// and updatePhoto do nothing.
void HeaderInstance::removeBtn() {
    if (btnGroup) btnGroup->removeSelf();
    btnGroup.reset();
    feverText.reset();
    shareText.reset();
    photoBadge.reset();
}

std::shared_ptr<HeaderInstance> Header::new_(const nlohmann::json&) { return std::make_shared<HeaderInstance>(); }

Header& header() {
    auto& h = headerSlot();
    if (!h) h = std::make_unique<Header>();
    return *h;
}

// Listeners go with the old Header, while HeaderInstance objects already handed out stay with
// their owners.
void resetHeader() { headerSlot() = std::make_unique<Header>(); }

// Returned to a fresh start with every program-wide module (platform::Modules).
[[maybe_unused]] const bool kHeaderEntered =
    platform::Modules::get().add(platform::Modules::Layer::Widget, "Widget.header", resetHeader);

}  // namespace kumori
