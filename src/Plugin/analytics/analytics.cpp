#include "Plugin/analytics/analytics.hpp"

#include "platform/services/analytics.hpp"
#include "platform/system.hpp"

namespace kumori {

std::string Analytics::keyFor(const std::string& platformName, const AnalyticsKeys& keys) {
    if (platformName == "Android") return keys.android;
    if (platformName == "iPhone OS") return keys.ios;
    return "";
}

void Analytics::init(const AnalyticsKeys& keys) {
    platform::services::Analytics::get().init(keyFor(platform::systemInfo().platformName, keys));
}

void Analytics::logEvent(const std::string& name, const nlohmann::json& params) {
    platform::services::Analytics::get().logEvent(name, params);
}

Analytics& analytics(const AnalyticsKeys& keys) {
    static Analytics a = [&keys] {
        Analytics made;
        made.init(keys);
        return made;
    }();
    return a;
}

Analytics& analytics() {
    static Analytics& a = analytics(analyticsKeysFromEnvironment());
    return a;
}

}  // namespace kumori
