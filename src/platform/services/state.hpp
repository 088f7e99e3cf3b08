#pragma once
// The driver's `state` sections of the media and phone services, one
// (key, function) pair each, ready for its provider registry.
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace platform::services {

using StateProvider = std::pair<std::string, std::function<nlohmann::json()>>;

// "sounds", "physics", "webViews", "sharePopup", "notifications", "push",
// "analytics", "adNetworks".
std::vector<StateProvider> stateProviders();

}  // namespace platform::services
