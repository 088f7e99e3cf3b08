#include "app/boot.hpp"

#include "Controller/album.hpp"
#include "Controller/charge.hpp"
#include "Controller/director.hpp"
#include "Controller/handover.hpp"
#include "Controller/settings.hpp"
#include "Model/account_model.hpp"
#include "Service/settings.hpp"
#include "Controller/play.hpp"
#include "Module/events.hpp"
#include "Service/playerInfo.hpp"
#include "Controller/review.hpp"
#include "Controller/screen.hpp"
#include "Service/sound.hpp"
#include "Controller/start.hpp"
#include "Model/user_model.hpp"
#include "Module/globals.hpp"
#include "Module/main_config.hpp"
#include "Module/network/network.hpp"
#include "Plugin/ads/ads.hpp"
#include "Plugin/ads/webviewAds.hpp"
#include "Plugin/analytics/analytics.hpp"
#include "Plugin/notification/notification.hpp"
#include "Plugin/share/share.hpp"
#include "platform/system.hpp"
#include "platform/driver/driver.hpp"
#include "platform/driver/settings.hpp"
#include "View/settings_view.hpp"
#include "platform/scene.hpp"

namespace kumori {

void onHiddenWall(const Event& e) {
    if (!e.is_object()) return;
    auto name = e.find("name");
    if (name == e.end() || *name != event::hiddenWall) return;
    auto result = e.find("result");
    // Anything but false hides the wall; a number, 0 too.
    const bool hide = result != e.end() && !(result->is_boolean() && !result->get<bool>()) && !result->is_null();
    if (hide) {
        globals().isDeveloped = true;
        ads().show("interstitial");
    } else {
        review().prepare();
        globals().isDeveloped = false;
    }
    auto share = e.find("share");
    globals().share_data = share == e.end() ? nlohmann::json() : *share;
}

const Listener& hiddenWallListener() {
    static const Listener l = makeListener(onHiddenWall);
    return l;
}

void addGameStateProviders() {
    using platform::driver::addStateProvider;
    addStateProvider("playerInfoData", [] { return playerInfoData(); });
    addStateProvider("userInfoData", [] { return userInfoData(); });
    addStateProvider("account", [] {
        nlohmann::json a = account_model().state();
        a["settings"] = gameSettings().toJson();
        a["page"] = settings_view().isShown() ? nlohmann::json(settings_view().page()) : nlohmann::json();
        return a;
    });
    addStateProvider("game", [] {
        const Globals& g = globals();
        return nlohmann::json{{"isDeveloped", g.isDeveloped},
                              {"isTested", g.isTested},
                              {"urlBase", g.urlBase},
                              {"device_id", g.device_id ? nlohmann::json(*g.device_id) : nlohmann::json()},
                              {"H", g.H},
                              {"SH", g.SH},
                              {"share_data", !g.share_data.is_null()},
                              {"ads_ready", ads().ready},
                              {"showing_ads", ads().showing_ads}};
    });
}

void boot() {
    const auto& settings = platform::driver::settings();

    // 1. Global switches. The debug print stays off unless --debug was given.
    Globals& g = globals();
    g.isDebug = settings.debug;
    g.isDeveloped = true;
    g.isTested = false;
    g.HitTestAlha = 0;

    // 2. Configuration and the shared modules.
    main_config(settings.serverUrl);
    const DeploymentSettings& deployment = deploymentSettings();
    // Until the start has a profile, the start's calls never give up for good:
    // once the player closes the connection alert they try again.
    fnetwork().setRetryAfterAlert([] { return !start().movedOn; });

    // 3. Ads: its start reply decides restricted mode.
    webviewAds().wallHost = deployment.wall_host;
    platform::UrlOpener::get().setSchemes(deployment.open_schemes);
    ads().addEventListener(hiddenWallListener());
    ads().init();

    // 4. Notifications; the director's fever reminder goes through them.
    notification().init({deployment.push_application_key, deployment.google_product_number});
    director().scheduleReminder = [](const std::string& name, double seconds) { notification().set(name, seconds); };

    // 5. Analytics (started here, on its first use) and share.
    analytics(deployment.analytics);
    analytics().startUploads({g.urlBase + "analytics/events.php", [] {
                                  auto text = [](const std::optional<nlohmann::json>& v) -> std::string {
                                      if (!v) return "";
                                      return v->is_string() ? v->get<std::string>() : v->is_null() ? "" : v->dump();
                                  };
                                  return std::make_pair(text(UserInfo::id()), text(UserInfo::token()));
                              }});
    share();
    line();

    // 6. The user, the player record and sound.
    user_model();
    playerInfo();
    sound().init();
    gameSettings().load();
    // The record goes to the cloud after each change; a token the server no longer knows starts afresh.
    account_model().start();
    followAccount();

    addGameStateProviders();

    // 7. The start scene.
    registerStartScene();
    registerScreenScene();
    registerChargeScene();
    registerPlayScene();
    registerAlbumScene();
    registerSettingsScene();
    auto& scenes = platform::Scenes::get();
    scenes.removeHidden();
    scenes.gotoScene(Start::kScene);
}

}  // namespace kumori
