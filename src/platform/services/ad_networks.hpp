#pragma once
// The two ad-network plugins a phone would give (an ads library with the
// AdMob provider, and Chartboost). No network is reachable here: each keeps
// what it was asked, draws a labelled placeholder while an ad is up, and lets
// tests and the driver play the network's side with its `play*` calls.
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "platform/display.hpp"

namespace platform::services {

using AdEvent = nlohmann::json;
using AdListener = std::function<void(const AdEvent&)>;

// The ads library. Request events: {name "adsRequest", provider, phase
// ("loaded", "shown", "hidden", "failed"), isError, type (the kind)}.
class AdsLibrary {
public:
    static AdsLibrary& get();

    void init(const std::string& provider, const std::string& appId, AdListener listener);
    bool started() const { return started_; }
    const std::string& provider() const { return provider_; }
    const std::string& appId() const { return appId_; }

    // kind: "banner" or "interstitial".
    void load(const std::string& kind, const nlohmann::json& params);
    bool isLoaded(const std::string& kind) const { return loaded_.count(kind) > 0; }
    void show(const std::string& kind, const nlohmann::json& params);
    void hide();

    struct Call {
        std::string action;  // "load", "show", "hide"
        std::string kind;
        nlohmann::json params;
    };
    const std::vector<Call>& calls() const { return calls_; }
    const std::string& shownKind() const { return shown_; }

    // The network's side. Each sends its request event; playLoaded marks the
    // kind loaded, a show uses up the loaded ad.
    void playLoaded(const std::string& kind);
    void playFailed(const std::string& kind);
    nlohmann::json state() const;
    void reset();

private:
    AdsLibrary() = default;
    void send(const std::string& phase, const std::string& kind, bool isError);
    void draw(const std::string& kind, double x, double y);
    bool started_ = false;
    std::string provider_, appId_;
    AdListener listener_;
    std::set<std::string> loaded_;
    std::string shown_;
    std::vector<Call> calls_;
    GroupPtr view_;
};

// The Chartboost plugin. Events: {name "chartboost", response, location (the
// kind), info}.
class ChartboostPlugin {
public:
    static ChartboostPlugin& get();

    void init(const std::string& appId, const std::string& appSignature, AdListener listener);
    void startSession(const std::string& appId, const std::string& appSignature);
    bool started() const { return started_; }
    bool inSession() const { return session_; }
    const std::string& appId() const { return appId_; }
    const std::string& appSignature() const { return signature_; }

    // kind: "interstitial", "rewardedVideo", "moreApps".
    void cache(const std::string& kind);
    void show(const std::string& kind);
    void closeImpression();

    struct Call {
        std::string action;  // "cache", "show", "close"
        std::string kind;
    };
    const std::vector<Call>& calls() const { return calls_; }
    const std::string& shownKind() const { return shown_; }

    // The network's side: sends {response, location kind, info}. "didDisplay"
    // puts the placeholder up, "closed" and "failed" take it down.
    void play(const std::string& response, const std::string& kind, const std::string& info = "");
    nlohmann::json state() const;
    void reset();

private:
    ChartboostPlugin() = default;
    bool started_ = false, session_ = false;
    std::string appId_, signature_;
    AdListener listener_;
    std::string shown_;
    std::vector<Call> calls_;
    GroupPtr view_;
};

// "admob loaded banner", "chartboost reward rewardedVideo": plays one event of
// the named network. Empty on success, otherwise what was wrong.
std::string playAdNetworkEvent(const std::string& network, const std::string& event, const std::string& kind);

}  // namespace platform::services
