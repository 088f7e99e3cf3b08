/*
 * Shows and hides the one loading veil and builds touch-swallowing rectangles. The veil's state
 * lives in a single kept Veil: showModal fills it, hideModal starts a fade, and the end of that
 * fade empties it through dropVeil. A veil can also lose its stage without hideModal, so
 * showModal, hideModal and modalShown check veilOnStage and clear such leftovers first. filterRect
 * stands apart from this state, and createBlackFilter is filterRect without a tap action.
 */
#include "Module/veil.hpp"

#include <functional>
#include <memory>

#include "Module/globals.hpp"
#include "Module/library.hpp"
#include "Module/kept.hpp"
#include "platform/modules.hpp"
#include "platform/transition.hpp"
#include "platform/widget.hpp"

namespace kumori {

namespace {

// ---- veil ----

constexpr double kVeilWidth = 350, kVeilHeight = 250, kVeilRadius = 5;
constexpr double kVeilTextBelow = 80, kSpinnerAbove = 20;
constexpr double kFadeOutMs = 200;

struct Veil {
    platform::GroupPtr group;
    std::shared_ptr<platform::Spinner> spinner;
    bool fading = false;
};
Veil& veil() { return keptObject<Veil>(); }

// A veil whose stage was torn down (tests reset the stage) is no veil.
bool veilOnStage() {
    const Veil& v = veil();
    // The parent must be the present stage's root, so a group left over from an earlier stage does
    // not count.
    return v.group && !v.group->removed() && v.group->parent() == platform::Stage::get().root().get();
}

// Works on an empty or half-filled veil too. Assigning {} also clears fading, so the next veil can
// be faded out again.
void dropVeil() {
    Veil& v = veil();
    if (v.spinner) v.spinner->stop();
    if (v.spinner) v.spinner->removeSelf();
    if (v.group) v.group->removeSelf();
    v = {};
}

}  // namespace

std::shared_ptr<platform::RectObject> filterRect(double x, double y, double width, double height,
                                                 platform::Group* group,
                                                 const std::optional<std::vector<double>>& colour,
                                                 std::function<void()> onTap) {
    auto rect = platform::newRect(group, x, y, width, height);
    rect->anchorX = 0;
    rect->anchorY = 0;
    rect->x = x;
    rect->y = y;
    platform::Color fill{0, 0, 0, 220};
    // A colour with fewer than three numbers is ignored and the black stays.
    if (colour && colour->size() >= 3) {
        const auto& c = *colour;
        fill = {c[0], c[1], c[2], c.size() >= 4 ? c[3] : 255.0};
    }
    rect->fill = fill;
    // Swallows touches even when fully transparent.
    rect->isHitTestable = true;
    // The tap is swallowed with or without an action; an empty onTap is just skipped.
    rect->addTap([onTap = std::move(onTap)](const platform::TapEvent&) {
        if (onTap) onTap();
        return returnTrue();
    });
    rect->addTouch([](const platform::TouchEvent&) { return returnTrue(); });
    return rect;
}

void showModal() {
    Veil& v = veil();
    // A fading veil is still on stage, so a call during the fade neither stops it nor brings up a
    // new veil.
    if (v.group && veilOnStage()) return;
    if (v.group) dropVeil();
    const auto& g = globals();
    auto group = platform::newGroup(nullptr);
    group->name = "modal";
    // The group's origin is the middle of the screen, and the parts below are placed from there:
    // the text 80 below it, the spinner 20 above.
    group->x = g.W / 2;
    group->y = g.H / 2;
    auto box = platform::newRoundedRect(group.get(), 0, 0, kVeilWidth, kVeilHeight, kVeilRadius);
    box->fill = {0, 0, 0, 200};
    platform::TextOptions o;
    o.text = "読み込み中...";
    o.font = "bold";
    o.fontSize = 30;
    o.align = platform::TextAlign::Center;
    o.x = 0;
    o.y = kVeilTextBelow;
    platform::newText(group.get(), o);
    auto spinner = platform::newSpinner(group.get(), 0, -kSpinnerAbove);
    spinner->start();
    v.group = group;
    v.spinner = spinner;

    platform::popIn(group, kPopInMs, nullptr, kPopInScale);
}

void hideModal() {
    Veil& v = veil();
    if (!v.group) return;
    if (!veilOnStage()) {
        dropVeil();
        return;
    }
    // A second call lets the running fade go on instead of starting it over.
    if (v.fading) return;
    v.fading = true;
    // The veil may still be popping in, which takes 300 ms from scale 0.2. Ending that and setting
    // full size keeps a veil hidden early from fading at a partial scale.
    platform::Transitions::get().cancelObject(v.group.get());
    v.group->xScale = v.group->yScale = 1;
    platform::TweenParams fade;
    fade.time = kFadeOutMs;
    fade.easing = "inBack";
    fade.alpha = 0;
    fade.tag = "hideModal";
    // Held weakly, so the callback does not keep the group alive. If the veil was dropped
    // meanwhile, the comparison below is null against null or against a newer group, and neither
    // harms a live veil.
    std::weak_ptr<platform::Group> fading = v.group;
    fade.onComplete = [fading](platform::DisplayObject*) {
        // A later veil is not this one's business.
        if (veil().group == fading.lock()) dropVeil();
    };
    platform::Transitions::get().to(v.group, fade);
}

// Drops a veil that lost its stage before answering. During the fade the answer is still true.
bool modalShown() {
    if (veil().group && !veilOnStage()) dropVeil();
    return veil().group != nullptr;
}

// The pointer is not owned by the caller and should not be kept past the veil's end.
platform::Group* modalGroup() { return modalShown() ? veil().group.get() : nullptr; }

// ---- filter ----

std::shared_ptr<platform::RectObject> createBlackFilter(double x, double y, double width, double height,
                                                        platform::Group* group,
                                                        const std::optional<std::vector<double>>& colour) {
    return filterRect(x, y, width, height, group, colour, nullptr);
}

void resetVeil() { dropVeil(); }

// Returned to a fresh start with every program-wide module (platform::Modules).
[[maybe_unused]] const bool kVeilEntered =
    platform::Modules::get().add(platform::Modules::Layer::Module, "Module.veil", resetVeil);

}  // namespace kumori
