#include "View/start_view.hpp"

#include <algorithm>

#include "Module/display.hpp"
#include "Module/globals.hpp"
#include "Module/kept.hpp"
#include "Module/veil.hpp"
#include "platform/modules.hpp"
#include "platform/transition.hpp"

namespace kumori {

// The limit itself counts as tall: 1136 gives the 568h picture, 960 the other one.
std::string StartView::launchPicture(double h) { return h >= 1136 ? "Default-568h@2x.png" : "Default@2x.png"; }

platform::GroupPtr StartView::create() {
    if (group) return nullptr;
    const Globals& g = globals();
    group = platform::newGroup(nullptr);
    group->name = "start_view";
    createBlackFilter(0, 0, g.W, g.H, group.get(), std::vector<double>{0, 0, 0, 255});
    // From the top of the screen on every platform: no status bar lies above
    // the canvas here, and a band left below it would show the black. A screen
    // taller than the picture gets it scaled to cover, centred.
    if (auto picture = display::newImageAt(group.get(), g.ImgDir + launchPicture(g.H), g.W / 2, 0, 0.5, 0)) {
        picture->name = "launch";
        if (picture->height > 0 && picture->width > 0) {
            const double s = std::max({1.0, g.H / picture->height, g.W / picture->width});
            picture->xScale = picture->yScale = s;
        }
    }
    return group;
}

void StartView::destroy() {
    if (!group) return;
    platform::TweenParams p;
    p.time = kFadeMs;
    p.alpha = 0;
    std::weak_ptr<platform::Group> fading = group;
    p.onComplete = [this, fading](platform::DisplayObject*) {
        auto shown = fading.lock();
        if (shown) shown->removeSelf();
        // Cleared only if it is still the group that faded, so one created since is left alone.
        if (group == shown) group.reset();
    };
    platform::Transitions::get().to(group, p);
}

StartView& start_view() { return keptObject<StartView>(); }

void resetStartView() {
    auto& v = start_view();
    // Assigning a fresh view would only drop the pointer, so the group is taken off first.
    if (v.group) v.group->removeSelf();
    v = StartView{};
}

// Returned to a fresh start with every program-wide module (platform::Modules).
[[maybe_unused]] const bool kStartViewEntered =
    platform::Modules::get().add(platform::Modules::Layer::View, "View.start_view", resetStartView);

}  // namespace kumori
