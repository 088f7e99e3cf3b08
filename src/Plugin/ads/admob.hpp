#pragma once
// Plugin.ads.admob: banners and interstitials through the platform's ads
// library with the AdMob provider. Every request event of the library is
// dispatched unchanged on the adapter (name "adsRequest", provider, phase,
// isError, type).
#include <nlohmann/json.hpp>
#include <string>

#include "Module/object.hpp"

namespace kumori {

class Admob : public EventEmitter {
public:
    bool initialized = false;
    nlohmann::json data = nlohmann::json::object();    // slot -> {appId, testMode}
    std::string ads_type;                              // slot of the latest show
    nlohmann::json option = nlohmann::json::object();  // options of the latest show
    bool showWhenLoaded = false;
    std::string lastError;  // message of the latest refused call

    void init(const std::string& appId, const nlohmann::json& data);
    // 0, or -1 with lastError set ("ERROR : ads.init() をして下さい", ...).
    int prepare(const std::string& slot);
    int show(const std::string& slot, const nlohmann::json& options = nullptr);
    void remove();

    // "header", "footer" -> "banner"; "interstitial"; anything else "".
    static std::string kindOf(const std::string& slot);

private:
    void onRequest(const nlohmann::json& e);
    int refuse(const char* message);
    nlohmann::json slotParams(const std::string& slot) const;
};

Admob& admob();
void resetAdmob();

}  // namespace kumori
