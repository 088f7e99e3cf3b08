/*
 * Builds the table that links a section key to a function reporting one service's state as JSON.
 * Building it contacts no service: the singletons are looked up inside the lambdas, so a provider
 * reports the state at the moment it is called, and a caller may keep the list.
 */
#include "platform/services/state.hpp"

#include "platform/audio/audio.hpp"
#include "platform/physics/physics.hpp"
#include "platform/services/ad_networks.hpp"
#include "platform/services/analytics.hpp"
#include "platform/services/notifications.hpp"
#include "platform/services/push.hpp"
#include "platform/services/share_popup.hpp"
#include "platform/services/web_view.hpp"

namespace platform::services {

std::vector<StateProvider> stateProviders() {
    return {
        {"sounds", [] { return audio::Audio::get().state(); }},
        {"physics", [] { return physics::World::get().state(); }},
        {"webViews", [] { return WebViews::get().state(); }},
        {"sharePopup", [] { return SharePopup::get().state(); }},
        {"notifications", [] { return LocalNotifications::get().state(); }},
        {"push", [] { return PushClient::get().state(); }},
        {"analytics", [] { return Analytics::get().state(); }},
        {"adNetworks",
         [] {
             // Two ad libraries share this key, with one sub-object for each.
             return nlohmann::json{{"admob", AdsLibrary::get().state()},
                                   {"chartboost", ChartboostPlugin::get().state()}};
         }},
    };
}

}  // namespace platform::services
