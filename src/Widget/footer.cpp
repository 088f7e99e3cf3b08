/*
 * Draws a bar along the bottom edge and lays equal tap areas over it, one for each entry of
 * kValues. A tap plays a sound and sends its event from footer(), the shared source, so listeners
 * belong there and not on the instance.
 */
#include "Widget/footer.hpp"

#include "Module/events.hpp"
#include "Service/sound.hpp"
#include "Module/display.hpp"
#include "Module/globals.hpp"
#include "Module/kept.hpp"
#include "platform/modules.hpp"

namespace kumori {

namespace {

std::unique_ptr<Footer>& footerSlot() { return keptSlot<Footer>(); }

}  // namespace

FooterInstance::~FooterInstance() { hide(); }

platform::GroupPtr FooterInstance::show() {
    if (group && !group->removed()) return group;
    const auto& g = globals();
    group = platform::newGroup();
    // The areas take their height from the picture; it stays 0 if the picture does not load.
    double height = 0;
    if (auto bar = display::newImage(group.get(), g.ImgDir + "play/footer.png")) {
        height = bar->height;
        bar->x = 0;
        bar->y = g.H - height;
    }
    // On a screen 640 wide each area is 160, starting at 0, 160, 320 and 480.
    const double width = g.W / kValues.size();
    for (size_t i = 0; i < kValues.size(); ++i) {
        const std::string value = kValues[i];
        auto area = platform::newRect(group.get(), width * i, g.H - height, width, height);
        area->anchorX = area->anchorY = 0;
        area->name = "footer-" + value;
        area->alpha = g.HitTestAlha;
        area->isHitTestable = true;
        // Copies of value and name are captured, not the instance, so the handler depends on no
        // FooterInstance.
        area->addTap([value, name = area->name](const platform::TapEvent&) {
            sound().play("push");
            footer().dispatchEvent({{"name", event::footerTapEventListener}, {"value", value}, {"target", name}});
            return true;
        });
    }
    return group;
}

void FooterInstance::hide() {
    if (group) group->removeSelf();
    group.reset();
}

std::shared_ptr<FooterInstance> Footer::new_(const nlohmann::json&) { return std::make_shared<FooterInstance>(); }

Footer& footer() {
    auto& f = footerSlot();
    if (!f) f = std::make_unique<Footer>();
    return *f;
}

void resetFooter() { footerSlot() = std::make_unique<Footer>(); }

// Returned to a fresh start with every program-wide module (platform::Modules).
[[maybe_unused]] const bool kFooterEntered =
    platform::Modules::get().add(platform::Modules::Layer::Widget, "Widget.footer", resetFooter);

}  // namespace kumori
