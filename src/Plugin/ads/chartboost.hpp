#pragma once
// Plugin.ads.chartboost: interstitials, rewarded videos and the more-apps page
// through the platform's Chartboost plugin. Each plugin event is dispatched on
// the adapter under the name of its response ("cached", "willDisplay",
// "didDisplay", "closed", "clicked", "reward", "failed", or any other).
#include <nlohmann/json.hpp>
#include <string>

#include "Module/object.hpp"

namespace kumori {

class Chartboost : public EventEmitter {
public:
    bool initialized = false;
    std::string chartboost_appID, chartboost_appSignature;  // fallbacks for init
    std::string lastError;

    // options: {chartboost_appID, chartboost_appSignature}.
    void init(const nlohmann::json& options);
    // 0, or -1 with lastError set.
    int prepare(const std::string& slot);
    int show(const std::string& slot);
    void remove();

    // "wall" -> "moreApps"; "interstitial", "rewardedVideo", "moreApps"; else "".
    static std::string kindOf(const std::string& slot);

private:
    void onPlugin(const nlohmann::json& e);
    int check(const std::string& slot, std::string& kind);
};

Chartboost& chartboost();
void resetChartboost();

}  // namespace kumori
