#pragma once
// Plugin.ads.ads: the ad mediation. Screens ask for named slots ("footer",
// "interstitial", ...); the game server's start reply (ads/init.php) says
// which service fills each slot. Keeps which slots are up (showing_ads) so
// that they can all be taken down (hide) and put back (display).
//
// Events: "hidden_wall" {result: the reply's hidden_wall (false when absent),
// share: the reply's share (left out when absent)}, and every adapter event,
// relayed unchanged.
//
// Adapters: chartboost and admob (Plugin/ads/chartboost.hpp, admob.hpp),
// webviewAds for "nend" and "applipromotion", tavikAds for "tavik". Every
// request routed to one is also recorded in adapterCalls, and every adapter
// started in startedAdapters.
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Module/object.hpp"
#include "platform/display.hpp"
#include "platform/timer.hpp"

namespace kumori {

class Ads : public EventEmitter {
public:
    static constexpr int kShowAttempts = 10;
    static constexpr double kShowRetryMs = 100;
    static constexpr double kHouseInterstitialDelayMs = 800;
    static constexpr double kAdmobRedisplayMs = 500;

    nlohmann::json service;  // option.service: slot -> service key
    std::string chartboostAppId, chartboostSignature;
    std::string admobAppId;
    nlohmann::json admobSlots = nlohmann::json::object();   // slot -> {appId, testMode}
    nlohmann::json webviewUrls = nlohmann::json::object();  // slot -> page address
    nlohmann::json houseUrls = nlohmann::json::object();    // slot -> page address
    bool ready = false;
    nlohmann::json showing_ads = nlohmann::json::object();  // slot -> options shown with
    nlohmann::json hidden = nlohmann::json::object();       // slot -> options, waiting for display
    double ads_stage = 0, interstitial_stage = 0;
    std::string switch_ = "banner";
    bool hidden_wall = true;

    struct Pending {
        int attempts = 0;
        nlohmann::json options;
        platform::TimerId retry = 0;
    };
    std::map<std::string, Pending> pending;

    // What went to an adapter.
    struct AdapterCall {
        std::string service;  // "chartboost", "admob", "webview", "tavik"
        std::string action;   // "prepare", "show", "remove"
        std::string slot;
        nlohmann::json options;
    };
    std::vector<AdapterCall> adapterCalls;
    std::vector<std::string> startedAdapters;

    Ads();
    ~Ads() override;
    Ads(const Ads&) = delete;
    Ads& operator=(const Ads&) = delete;

    // Asks the server for the slot assignment; the reply goes to handleReply.
    void init();
    // The start reply (any JSON; members of the wrong type take their defaults).
    void handleReply(const nlohmann::json& reply);

    void prepare(const std::string& slot);
    // An empty slot fails "指定されたads_typeがありません".
    void show(const std::string& slot, const nlohmann::json& options = nullptr);
    // Also forgets a slot hidden by hide: a screen that removes its slots
    // never gets them back on another screen's display.
    void remove(const std::string& slot, const nlohmann::json& options = nullptr);
    void hide(const std::string& keep = "");
    void display(const std::string& except = "");
    void destroy();

    // Popups over the screen (the review prompt, a house interstitial, a
    // server popup), top-most last. Banners are drawn above everything, so
    // while one is open every slot stays down: the slots showing go to the
    // hidden set, a slot asked for is put there too, display keeps them there,
    // and an interstitial asked for waits. When the last one closes the hidden
    // slots come back, then the waiting interstitial. A popup given with its
    // display object stops counting once that object is removed.
    void cover(const std::string& popup, const std::shared_ptr<platform::DisplayObject>& object = nullptr);
    void uncover(const std::string& popup);
    // Whether a popup is open (forgets those whose object is gone).
    bool covered();
    std::vector<std::string> openPopups() const;
    // Runs fn at once when no popup is open, otherwise when the last one closes.
    void whenUncovered(std::function<void()> fn);

    // An adapter event: the take-down rules, then re-dispatched unchanged.
    void relay(const Event& e);

    // The service key of a slot ("" when none).
    std::string serviceOf(const std::string& slot) const;

private:
    struct Cover {
        std::string name;
        std::weak_ptr<platform::DisplayObject> object;
        bool tracked = false;  // given with an object
    };
    std::vector<Cover> covers_;
    std::vector<std::function<void()>> afterCovers_;
    int interstitialAsked_ = 0;  // moves on when the interstitial is taken down
    void uncovered();
    void takeDown(const std::string& slot, const nlohmann::json& options);
    void route(const std::string& slot, const nlohmann::json& options);
    void record(const std::string& adapter, const std::string& action, const std::string& slot,
                const nlohmann::json& options = nullptr);
    void startAdapters();
    std::vector<platform::TimerId> timers_;
    Listener relay_;
    platform::TimerId houseDelay_ = 0;
    platform::TimerId later(double ms, std::function<void()> fn);
};

Ads& ads();
void resetAds();  // tests: a fresh module and fresh adapters, its timers cancelled

}  // namespace kumori
