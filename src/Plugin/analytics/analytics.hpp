#pragma once
// Plugin.analytics.analytics: the platform's analytics service, started with
// the application key of the platform the app runs on. Every screen logs its
// events through analytics().logEvent.
#include <nlohmann/json.hpp>
#include <string>

#include "Module/main_config.hpp"

namespace kumori {

class Analytics {
public:
    // The key for this platform; none on any other platform (the simulator).
    static std::string keyFor(const std::string& platformName, const AnalyticsKeys& keys);
    // Starts the platform service with keyFor(system platform name).
    void init(const AnalyticsKeys& keys);
    // params: an object, or null when the event has none.
    void logEvent(const std::string& name, const nlohmann::json& params = nullptr);
};

// Started on first use with the keys from the environment.
Analytics& analytics();
// The same module; when this is its first use, it is started with `keys` instead.
Analytics& analytics(const AnalyticsKeys& keys);

}  // namespace kumori
