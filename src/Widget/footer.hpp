#pragma once
// Controller.footer: the navigation bar along the bottom of the play, charge
// and album screens, four tap areas over "play/footer.png".
//
// The module is the event source of every instance: a tap dispatches
// {"name": "footer-tapEventListener", "value": "home" | "charge" | "story" | "ads",
//  "target": name of the tap area} from footer().
#include <array>
#include <memory>
#include <nlohmann/json.hpp>

#include "Module/object.hpp"
#include "platform/display.hpp"

namespace kumori {

class FooterInstance {
public:
    static constexpr std::array<const char*, 4> kValues{"home", "charge", "story", "ads"};

    ~FooterInstance();
    // Builds the footer (once while shown) and returns its group.
    platform::GroupPtr show();
    void hide();

    platform::GroupPtr group;  // null while hidden
};

class Footer : public EventEmitter {
public:
    // `new` of the module: the options are not used.
    std::shared_ptr<FooterInstance> new_(const nlohmann::json& options = nullptr);
};

Footer& footer();
void resetFooter();  // tests: no listeners

}  // namespace kumori
