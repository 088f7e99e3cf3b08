/*
 * Plays two ad networks by hand: game calls are recorded, and what a network would answer is fed
 * in through playAdNetworkEvent or the play calls. On the ads library, show works after init and a
 * playLoaded of the same kind; it then draws the picture and sends the event itself. On
 * Chartboost, show is just a record, and the picture goes up when play gets didDisplay. Each class
 * holds its picture in view_ and drops the old one before drawing another.
 */
#include "platform/services/ad_networks.hpp"

#include <algorithm>

#include "platform/content.hpp"
#include "platform/modules.hpp"
#include "platform/services/native_layer.hpp"

namespace platform::services {

namespace {

// The network's test creative (as ad SDKs show in development): our banner or
// interstitial picture labelled テスト広告, over a frame that takes the touches.
// Without the picture, the frame carries the label in text.
GroupPtr placeholder(const std::string& label, double cx, double cy, double w, double h) {
    GroupPtr g = newGroup(nativeLayer().get());
    g->name = "adNetwork";
    const bool banner = h <= 150;
    auto frame = newRect(g.get(), cx, cy, w, h);
    frame->fill = banner ? Color{242, 247, 255, 255} : Color{20, 24, 36, 200};
    frame->isHitTestable = true;
    frame->addTap([](const TapEvent&) { return true; });
    frame->addTouch([](const TouchEvent&) { return true; });
    const std::string picture = banner ? "Images/ads/test_banner.png" : "Images/ads/test_interstitial.png";
    std::shared_ptr<ImageObject> creative = newImage(g.get(), picture);
    if (creative) {
        // Shrinks to fit both sides but never enlarges: a 1280 by 200 picture in a 640 by 100
        // frame gives min(1, 0.5, 0.5) = 0.5.
        const double s = std::min({1.0, w / creative->width, h / creative->height});
        creative->xScale = creative->yScale = s;
        creative->x = cx;
        creative->y = cy;
        // Both networks share the interstitial picture, so the name is what tells their ads apart.
        creative->name = label;
        return g;
    }
    TextOptions t;
    t.text = "テスト広告 " + label;
    t.x = cx;
    t.y = cy;
    t.fontSize = 22;
    auto text = newText(g.get(), t);
    text->fill = Color{59, 111, 182, 255};
    return g;
}

void drop(GroupPtr& g) {
    if (g) g->removeSelf();
    g.reset();
}

}  // namespace

// ---- ads library ----

AdsLibrary& AdsLibrary::get() {
    static AdsLibrary* a = keepModule(new AdsLibrary, Modules::Layer::Services,
                                      "platform.ads_library");  // outlives exit like the other services
    return *a;
}

// Loaded kinds, the ad on show and the recorded calls survive a second init.
void AdsLibrary::init(const std::string& provider, const std::string& appId, AdListener listener) {
    started_ = true;
    provider_ = provider;
    appId_ = appId;
    listener_ = std::move(listener);
}

void AdsLibrary::send(const std::string& phase, const std::string& kind, bool isError) {
    if (!listener_) return;
    AdListener l = listener_;  // the listener may start the library again
    l({{"name", "adsRequest"}, {"provider", provider_}, {"phase", phase}, {"isError", isError}, {"type", kind}});
}

void AdsLibrary::load(const std::string& kind, const nlohmann::json& params) {
    calls_.push_back({"load", kind, params});
}

// For a banner, x and y are its top left corner: at y = 0 the centre is 50 and the strip covers 0
// to 100. An interstitial ignores both.
void AdsLibrary::draw(const std::string& kind, double x, double y) {
    drop(view_);
    const Content& c = Content::get();
    if (kind == "banner")
        view_ = placeholder("AdMob banner", x + c.W() / 2, y + 50, c.W(), 100);
    else
        view_ = placeholder("AdMob interstitial", c.W() / 2, c.H() / 2, c.W(), c.H());
}

void AdsLibrary::show(const std::string& kind, const nlohmann::json& params) {
    calls_.push_back({"show", kind, params});
    // A refused show leaves an ad that is already up in place.
    if (!started_ || !isLoaded(kind)) {
        send("shown", kind, true);
        return;
    }
    loaded_.erase(kind);
    shown_ = kind;
    // Missing keys give 0, but value() throws on JSON that is not an object, null included.
    const double x = params.value("x", 0.0), y = params.value("y", 0.0);
    draw(kind, x, y);
    send("shown", kind, false);
}

void AdsLibrary::hide() {
    calls_.push_back({"hide", shown_, nullptr});
    if (shown_.empty()) return;
    // The kind is copied for the event, and the state is cleared before send so that an ad the
    // listener shows in reply is not wiped afterwards.
    const std::string kind = shown_;
    shown_.clear();
    drop(view_);
    send("hidden", kind, false);
}

void AdsLibrary::playLoaded(const std::string& kind) {
    loaded_.insert(kind);
    send("loaded", kind, false);
}

void AdsLibrary::playFailed(const std::string& kind) { send("failed", kind, true); }

nlohmann::json AdsLibrary::state() const {
    nlohmann::json loaded = nlohmann::json::array();
    for (const auto& k : loaded_) loaded.push_back(k);
    return {{"started", started_},
            {"provider", provider_},
            {"loaded", loaded},
            {"shown", shown_},
            {"calls", calls_.size()}};
}

void AdsLibrary::reset() {
    // Assigning a fresh object would not call removeSelf, so the picture is taken down first.
    drop(view_);
    *this = AdsLibrary();
}

// ---- Chartboost ----

ChartboostPlugin& ChartboostPlugin::get() {
    static ChartboostPlugin* c = keepModule(new ChartboostPlugin, Modules::Layer::Services, "platform.chartboost");
    return *c;
}

void ChartboostPlugin::init(const std::string& appId, const std::string& appSignature, AdListener listener) {
    started_ = true;
    appId_ = appId;
    signature_ = appSignature;
    listener_ = std::move(listener);
}

void ChartboostPlugin::startSession(const std::string& appId, const std::string& appSignature) {
    // Both strings must equal those given to init, so init comes first; a later call with another
    // pair ends the session.
    session_ = started_ && appId == appId_ && appSignature == signature_;
}

void ChartboostPlugin::cache(const std::string& kind) { calls_.push_back({"cache", kind}); }

void ChartboostPlugin::show(const std::string& kind) { calls_.push_back({"show", kind}); }

void ChartboostPlugin::closeImpression() {
    // Recorded before shown_ is cleared, to keep the kind. No event goes out here; the listener
    // hears of the closing when play gets closed.
    calls_.push_back({"close", shown_});
    drop(view_);
    shown_.clear();
}

// Other responses, such as reward, go to the listener and leave the picture as it is.
void ChartboostPlugin::play(const std::string& response, const std::string& kind, const std::string& info) {
    if (response == "didDisplay") {
        shown_ = kind;
        const Content& c = Content::get();
        drop(view_);
        view_ = placeholder("Chartboost " + kind, c.W() / 2, c.H() / 2, c.W(), c.H());
    } else if (response == "closed" || response == "failed") {
        shown_.clear();
        drop(view_);
    }
    if (!listener_) return;
    // Called through a copy, since a listener that calls init or reset would replace the function
    // while it runs.
    AdListener l = listener_;
    l({{"name", "chartboost"}, {"response", response}, {"location", kind}, {"info", info}});
}

nlohmann::json ChartboostPlugin::state() const {
    return {{"started", started_}, {"session", session_}, {"shown", shown_}, {"calls", calls_.size()}};
}

void ChartboostPlugin::reset() {
    drop(view_);
    *this = ChartboostPlugin();
}

std::string playAdNetworkEvent(const std::string& network, const std::string& event, const std::string& kind) {
    if (kind.empty()) return "an ad kind is needed";
    if (network == "admob") {
        if (!AdsLibrary::get().started()) return "the ads library was not started";
        // shown and hidden are refused here because show and hide send them.
        if (event == "loaded")
            AdsLibrary::get().playLoaded(kind);
        else if (event == "failed")
            AdsLibrary::get().playFailed(kind);
        else
            return "admob plays loaded or failed, not " + event;
        return "";
    }
    if (network == "chartboost") {
        if (!ChartboostPlugin::get().started()) return "the Chartboost plugin was not started";
        ChartboostPlugin::get().play(event, kind);
        return "";
    }
    return "unknown ad network: " + network + " (admob, chartboost)";
}

}  // namespace platform::services
