/*
 * Shows one quotation entry in an overlay on the stage and reports what the player taps. create()
 * copies the entry, darkens the screen and builds picture, texts and tap areas in `content`, a
 * group centred on the screen so that it grows from its middle. Button taps go through tapped(),
 * which plays the sound and dispatches an event; closing is left to the listener, through
 * destroy(). `group` marks the overlay as shown, and create() does nothing while it is set.
 */
#include "View/quotations_view.hpp"

#include "Module/events.hpp"
#include "Service/sound.hpp"
#include "Module/display.hpp"
#include "Module/globals.hpp"
#include "Module/kept.hpp"
#include "platform/content.hpp"
#include "platform/modules.hpp"
#include "platform/transition.hpp"

namespace kumori {

namespace {

std::unique_ptr<QuotationsView>& instance() { return keptSlot<QuotationsView>(); }

const platform::Color kDarkGrey{64, 64, 64, 255};
constexpr double kTitleBelowTop = 200;
constexpr double kTextGap = 10;
// The buttons' centres on the 640 x 1136 canvas: 150 above its bottom. They
// are placed from the centred picture, whose buttons they lie over, so a
// taller screen moves them with it.
constexpr double kButtonY = platform::kContentHeight - 150;

// Empty when the entry is not an object, lacks the key or holds something other than a string
// there, so a malformed entry still yields a title and a response.
std::string field(const nlohmann::json& entry, const char* key) {
    auto it = entry.is_object() ? entry.find(key) : entry.end();
    return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::shared_ptr<platform::TextObject> line(platform::Group* parent, const std::string& s) {
    platform::TextOptions o;
    o.text = s;
    o.font = "bold";
    o.fontSize = QuotationsView::kLineFontSize;
    o.width = globals().W - QuotationsView::kLineInset;
    o.align = platform::TextAlign::Center;
    auto t = platform::newText(parent, o);
    t->fill = kDarkGrey;
    return t;
}

}  // namespace

std::string QuotationsView::title(const nlohmann::json& e) {
    return "『" + field(e, "action") + "』へのネガティブな返し";
}

std::string QuotationsView::response(const nlohmann::json& e) {
    const std::string r = field(e, "response");
    return r.empty() ? kNoResponse : r;
}

QuotationsView::~QuotationsView() {
    if (group) group->removeSelf();
}

bool QuotationsView::create(const nlohmann::json& e) {
    if (group) return false;
    const auto& g = globals();
    entry = e;
    group = platform::newGroup(nullptr);
    group->name = "quotations_view";

    // 1. The dark layer, fading in.
    auto dark = platform::newRect(group.get(), g.W / 2, g.H / 2, g.W, g.H);
    dark->fill = {0, 0, 0, 255};
    dark->alpha = 0;
    dark->isHitTestable = true;
    dark->addTap([](const platform::TapEvent&) { return true; });
    dark->addTouch([](const platform::TouchEvent&) { return true; });
    layer = dark;
    platform::TweenParams fade;
    fade.time = kLayerFadeMs;
    fade.alpha = kLayerAlpha;
    platform::Transitions::get().to(layer, fade);

    // 2-4. Picture and texts, in a group whose origin is the screen centre.
    content = platform::newGroup(group.get());
    content->x = g.W / 2;
    content->y = g.H / 2;
    // y counts from the screen centre here: on a height of 1136 the fallback top is -568, which
    // puts the title at -368. Once the picture loads, its own top edge is used instead.
    double top = -g.H / 2;
    if (auto pic = display::newImageAt(content.get(), g.ImgDir + "quotations/popup.png", 0, 0)) top = -pic->height / 2;
    titleText = line(content.get(), title(entry));
    titleText->name = "title";
    titleText->y = top + kTitleBelowTop;
    responseText = line(content.get(), response(entry));
    responseText->name = "response";
    responseText->anchorY = 0;
    // The reply hangs from its top edge while the title's y is its centre, so a taller, wrapped
    // title pushes the reply down.
    responseText->y = titleText->y + titleText->height / 2 + kTextGap;

    // 5. Buttons along the bottom.
    struct Button {
        const char* value;
        double cx, w;
    };
    for (const Button& b : {Button{"back", g.W / 2 - 180, 200}, Button{"twitter", g.W / 2 + 20, 180},
                            Button{"line", g.W / 2 + 200, 180}}) {
        // Converted from canvas to `content` coordinates, where W / 2 cancels out: the areas span
        // -280 to -80, -70 to 110 and 110 to 290 around the centre, at 986 - 568 = 418 below it.
        auto r = platform::newRect(content.get(), b.cx - g.W / 2, kButtonY - platform::kContentHeight / 2, b.w, 100);
        r->alpha = g.HitTestAlha;
        r->isHitTestable = true;
        r->name = b.value;
        const std::string value = b.value;
        r->addTap([this, value](const platform::TapEvent&) {
            tapped(value);
            return true;
        });
    }

    // 6. Grows in.
    std::weak_ptr<platform::Group> weak = group;
    // By the end of the tween the overlay may be closed or replaced, so the event goes out only if
    // the group that grew is still the current one. The weak pointer keeps this callback from
    // holding on to a closed group.
    platform::popIn(content, kGrowMs, [this, weak](platform::DisplayObject*) {
        auto gr = weak.lock();
        if (gr && gr == group) dispatchEvent({{"name", event::quotationsViewCreateFinish}, {"value", entry}});
    });
    return true;
}

void QuotationsView::destroy() {
    if (!group) return;
    // The members are cleared before the fade starts, so isShown() is false at once and create()
    // can build a new overlay meanwhile. The completion callback holds the old group until it is
    // taken off the stage.
    auto gone = group;
    group.reset();
    layer.reset();
    content.reset();
    titleText.reset();
    responseText.reset();
    platform::TweenParams out;
    out.time = kFadeMs;
    out.easing = "inBack";
    out.alpha = 0;
    out.onComplete = [gone](platform::DisplayObject*) { gone->removeSelf(); };
    platform::Transitions::get().to(gone, out);
}

void QuotationsView::tapped(const std::string& value) {
    sound().play("push");
    Event e{{"name", event::quotationsViewTapEventListener}, {"value", value}};
    if (value != "back") e["params"] = entry;
    dispatchEvent(e);
}

QuotationsView& quotations_view() {
    auto& v = instance();
    if (!v) v = std::make_unique<QuotationsView>();
    return *v;
}

void resetQuotationsView() { instance().reset(); }

// Returned to a fresh start with every program-wide module (platform::Modules).
[[maybe_unused]] const bool kQuotationsViewEntered =
    platform::Modules::get().add(platform::Modules::Layer::View, "View.quotations_view", resetQuotationsView);

}  // namespace kumori
