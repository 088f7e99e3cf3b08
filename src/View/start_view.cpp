#include "View/start_view.hpp"

#include "Module/display.hpp"
#include "Module/globals.hpp"
#include "Module/kept.hpp"
#include "Module/veil.hpp"
#include "platform/modules.hpp"
#include "platform/system.hpp"
#include "platform/transition.hpp"

namespace kumori {

std::string StartView::launchPicture(double h) { return h >= 1136 ? "Default-568h@2x.png" : "Default@2x.png"; }

platform::GroupPtr StartView::create() {
    if (group) return nullptr;
    const Globals& g = globals();
    group = platform::newGroup(nullptr);
    group->name = "start_view";
    createBlackFilter(0, 0, g.W, g.H, group.get(), std::vector<double>{0, 0, 0, 255});
    const double top = platform::systemInfo().platformName == "Android" ? g.SH : 0;
    if (auto picture = display::newImage(group.get(), g.ImgDir + launchPicture(g.H), 0, top)) picture->name = "launch";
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
        if (group == shown) group.reset();
    };
    platform::Transitions::get().to(group, p);
}

StartView& start_view() { return keptObject<StartView>(); }

void resetStartView() {
    auto& v = start_view();
    if (v.group) v.group->removeSelf();
    v = StartView{};
}

// Returned to a fresh start with every program-wide module (platform::Modules).
[[maybe_unused]] const bool kStartViewEntered =
    platform::Modules::get().add(platform::Modules::Layer::View, "View.start_view", resetStartView);

}  // namespace kumori
