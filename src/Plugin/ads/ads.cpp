/*
 * Routes slot requests to the ad adapters and keeps them in step with popups and with the server's
 * reply. init posts to the server; handleReply fills the slot table, starts the adapters that the
 * table names and only then sets ready. A show passes the popup gate, then the ready gate with its
 * timed retries, and then route, while hide and display move slots between showing_ads and hidden.
 * Adapter events come back through relay, which opens and closes covers before passing them on.
 * Delayed work goes through later, so that the destructor can cancel it.
 */
#include "Plugin/ads/ads.hpp"
#include "Plugin/analytics/analytics.hpp"

#include <memory>

#include "Module/assert.hpp"
#include "Module/events.hpp"
#include "Module/globals.hpp"
#include "Module/kept.hpp"
#include "Module/library.hpp"
#include "Module/network/network.hpp"
#include "Plugin/ads/admob.hpp"
#include "Plugin/ads/chartboost.hpp"
#include "Plugin/ads/tavikAds.hpp"
#include "Plugin/ads/webviewAds.hpp"
#include "platform/files.hpp"
#include "platform/modules.hpp"
#include "platform/random.hpp"
#include "platform/system.hpp"

namespace kumori {

namespace {

std::unique_ptr<Ads>& instance() { return keptSlot<Ads>(); }

// Reads a member as text without throwing: a non-object, an absent member and null all give "",
// and a value that is not a string is dumped, so 12 becomes "12".
std::string textMember(const nlohmann::json& o, const char* key) {
    if (!o.is_object()) return "";
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return "";
    return it->is_string() ? it->get<std::string>() : it->dump();
}

double numberMember(const nlohmann::json& o, const char* key, double fallback) {
    auto it = o.find(key);
    return it != o.end() && it->is_number() ? it->get<double>() : fallback;
}

nlohmann::json optionsOrEmpty(const nlohmann::json& options) {
    return options.is_null() ? nlohmann::json::object() : options;
}

}  // namespace

// Every element is a pair that starts with a string, so nlohmann::json builds an object from the
// list and not an array. These defaults stay for each slot that the server's reply does not name.
Ads::Ads()
    : service(
          {{"banner", "nend"}, {"header", "nend"}, {"footer", "nend"}, {"icon", "nend"}, {"wall", "applipromotion"}}),
      relay_(makeListener([this](const Event& e) { relay(e); })) {}

Ads::~Ads() {
    // The callbacks capture this, so none may fire once the object is gone.
    for (platform::TimerId id : timers_) platform::Timers::get().cancel(id);
}

// Starts a one-shot timer owned by this object. Callbacks that touch Ads should be scheduled here
// and not on Timers directly, or the destructor would not know their ids.
platform::TimerId Ads::later(double ms, std::function<void()> fn) {
    // Forget the ids of timers that have fired.
    std::erase_if(timers_, [](platform::TimerId id) { return !platform::Timers::get().isActive(id); });
    platform::TimerId id =
        platform::Timers::get().performWithDelay(ms, [fn = std::move(fn)](const platform::TimerEvent&) { fn(); });
    timers_.push_back(id);
    return id;
}

void Ads::init() {
    // The web-view adapter listens for the rewarded video's return from the start.
    webviewAds();
    const Globals& g = globals();
    const platform::SystemInfo& info = platform::systemInfo();
    nlohmann::json params = {{"platform", info.platformName},
                             {"language", info.language},
                             {"height", g.H},
                             {"ver", 1},
                             {"login_num", platform::Random::get().range(1, 100)}};
    fnetwork().request(
        g.urlBase + "ads/init.php", "POST",
        [this](const NetworkEvent& e) {
            auto reply = platform::parseJson(e.response);
            if (!reply || !reply->is_object()) {
                debugPrintLine({"ads: the start reply is not a JSON object"});
                return;
            }
            handleReply(*reply);
        },
        params);
}

void Ads::handleReply(const nlohmann::json& reply) {
    const nlohmann::json empty = nlohmann::json::object();
    // From here on r is an object, so a reply of another type runs through the same steps and
    // leaves the defaults in place.
    const nlohmann::json& r = reply.is_object() ? reply : empty;

    if (auto list = r.find("ads"); list != r.end() && list->is_array()) {
        for (const auto& entry : *list) {
            const std::string slot = textMember(entry, "type");
            const std::string key = textMember(entry, "service");
            // An entry that is not an object yields two empty strings and is skipped here, which
            // is why the entry.value call below only meets objects.
            if (slot.empty() || key.empty()) continue;
            service[slot] = key;
            const std::string url = textMember(entry, "url");
            // The service picks the table: a "tavik" address goes to houseUrls, any other to
            // webviewUrls.
            if (!url.empty()) (key == "tavik" ? houseUrls : webviewUrls)[slot] = url;
            if (key == "chartboost") {
                chartboostAppId = textMember(entry, "appID");
                chartboostSignature = textMember(entry, "appSignature");
            } else if (key == "admob") {
                // One app id is kept for the adapter, so with several admob entries the last one
                // wins; admobSlots still holds the id of each slot.
                admobAppId = textMember(entry, "appID");
                admobSlots[slot] = {{"appId", admobAppId}, {"testMode", entry.value("testMode", nlohmann::json())}};
            }
        }
    }
    ads_stage = numberMember(r, "ads_stage", 0);
    interstitial_stage = numberMember(r, "interstitial_stage", 0);
    switch_ = r.contains("ads_switch") && r["ads_switch"].is_string() ? r["ads_switch"].get<std::string>() : "banner";

    // The event says false when the reply has none; the stored flag keeps its default.
    nlohmann::json result = false;
    if (auto it = r.find("hidden_wall"); it != r.end() && !it->is_null()) {
        result = *it;
        // Only a literal false clears the flag. A reply with 0 sends 0 in the event but stores
        // true.
        hidden_wall = !(result.is_boolean() && !result.get<bool>());
    }

    Event e = {{"name", event::hiddenWall}, {"result", result}};
    if (auto it = r.find("share"); it != r.end() && !it->is_null()) e["share"] = *it;
    dispatchEvent(e);

    // Must follow the loop over the entries, since the adapters are handed the ids and addresses
    // collected there. ready comes last, so a show made by a hidden_wall listener still waits in
    // pending.
    startAdapters();
    ready = true;
}

// Starts an adapter once however many slots use it. The defaults count too: if the reply only
// moves "footer" to admob, "banner" is still on nend and the web-view adapter starts as well.
void Ads::startAdapters() {
    bool chartboost = false, admob = false, webview = false, house = false;
    for (const auto& [slot, key] : service.items()) {
        const std::string k = key.is_string() ? key.get<std::string>() : "";
        chartboost |= k == "chartboost";
        admob |= k == "admob";
        webview |= k == "nend" || k == "applipromotion";
        house |= k == "tavik";
    }
    if (chartboost) {
        startedAdapters.push_back("chartboost");
        kumori::chartboost().init(
            {{"chartboost_appID", chartboostAppId}, {"chartboost_appSignature", chartboostSignature}});
        kumori::chartboost().addEventListener(relay_);
    }
    if (admob) {
        startedAdapters.push_back("admob");
        kumori::admob().init(admobAppId, admobSlots);
        kumori::admob().addEventListener(relay_);
    }
    if (webview) {
        startedAdapters.push_back("webview");
        webviewAds().init(webviewUrls);
        webviewAds().addEventListener(relay_);
    }
    if (house) {
        startedAdapters.push_back("tavik");
        tavikAds().init(houseUrls);
        tavikAds().addEventListener(relay_);
    }
}

std::string Ads::serviceOf(const std::string& slot) const {
    auto it = service.find(slot);
    return it != service.end() && it->is_string() ? it->get<std::string>() : "";
}

// Runs before the adapter is called, so a request that the adapter then refuses is logged, and a
// show reported to analytics, all the same.
void Ads::record(const std::string& adapter, const std::string& action, const std::string& slot,
                 const nlohmann::json& options) {
    adapterCalls.push_back({adapter, action, slot, options});
    debugPrintLine({"ads:", adapter, action, slot});
    if (action == "show") analytics().report("ad_impression", {{"slot", slot}, {"network", adapter}});
}

// Slots on applipromotion, on tavik or without a service need no preparation here and fall through
// silently.
void Ads::prepare(const std::string& slot) {
    const std::string key = serviceOf(slot);
    if (key == "chartboost") {
        record("chartboost", "prepare", slot);
        kumori::chartboost().prepare(slot);
    } else if (key == "nend") {
        record("webview", "prepare", slot);
        webviewAds().prepare(slot);
    } else if (key == "admob") {
        record("admob", "prepare", slot);
        kumori::admob().prepare(slot);
    }
}

void Ads::route(const std::string& slot, const nlohmann::json& options) {
    const std::string key = serviceOf(slot);
    if (key == "chartboost") {
        record("chartboost", "show", slot, options);
        kumori::chartboost().show(slot);
    } else if (key == "nend" || key == "applipromotion") {
        record("webview", "show", slot, options);
        webviewAds().show(slot, options);
    } else if (key == "admob") {
        record("admob", "show", slot, options);
        kumori::admob().show(slot, options);
    } else if (key == "tavik") {
        auto showHouse = [this, slot, options] {
            record("tavik", "show", slot, options);
            tavikAds().show(slot, options);
        };
        if (slot == "interstitial") {
            // A second request within the delay replaces the first, so one timer at most is
            // waiting and the latest options are used.
            if (houseDelay_) platform::Timers::get().cancel(houseDelay_);
            // Remembers the take-down count at the time of asking. If it was 3 and takeDown raises
            // it to 4 during the wait, the comparison below fails and the interstitial is dropped.
            const int asked = interstitialAsked_;
            houseDelay_ = later(kHouseInterstitialDelayMs, [this, showHouse, asked] {
                // The timer has fired; 0 means none is waiting, so takeDown will not cancel a
                // spent id.
                houseDelay_ = 0;
                // A popup opened during the delay goes first.
                whenUncovered([this, showHouse, asked] {
                    if (asked == interstitialAsked_) showHouse();
                });
            });
        } else {
            showHouse();
        }
    }
}

void Ads::show(const std::string& slot, const nlohmann::json& options) {
    check(!slot.empty(), "指定されたads_typeがありません");
    // covered() comes second so that a rewarded video skips the popup test altogether. The call
    // can also find that the last popup is gone and bring the hidden slots back before this show
    // goes on.
    if (slot != "rewardedVideo" && covered()) {
        if (slot == "interstitial") {
            const int asked = interstitialAsked_;
            whenUncovered([this, options, asked] {
                if (asked == interstitialAsked_) show("interstitial", options);
            });
        } else {
            // Back with the others once the popups are closed.
            hidden[slot] = optionsOrEmpty(options);
        }
        return;
    }
    if (!ready) {
        auto [it, fresh] = pending.try_emplace(slot);
        Pending& p = it->second;
        if (fresh) p.options = options;
        // A repeated request restarts the wait with its own options instead of adding a second
        // timer, but it uses up an attempt like a retry does.
        if (p.retry) platform::Timers::get().cancel(p.retry);
        p.retry = 0;
        // The first call counts as attempt 1, so the tenth gives up: nine retries of 100 ms, or
        // about 900 ms of waiting for the reply.
        if (++p.attempts >= kShowAttempts) {
            // Given up; a later request starts over.
            pending.erase(it);
            return;
        }
        p.retry = later(kShowRetryMs, [this, slot, options] { show(slot, options); });
        return;
    }
    // Reached by the retry itself or by a direct show that came before it; clearing the entry
    // keeps an old retry from showing the slot twice.
    if (auto it = pending.find(slot); it != pending.end()) {
        if (it->second.retry) platform::Timers::get().cancel(it->second.retry);
        pending.erase(it);
    }
    route(slot, options);
    // A house interstitial is entered here while its delay is still running, so a plain hide finds
    // it and cancels it.
    showing_ads[slot] = optionsOrEmpty(options);
}

void Ads::remove(const std::string& slot, const nlohmann::json& options) {
    hidden.erase(slot);
    takeDown(slot, options);
}

// Takes a slot down without touching hidden. hide relies on this, as it files the slot under
// hidden just before calling; remove clears that entry itself.
void Ads::takeDown(const std::string& slot, const nlohmann::json& options) {
    // An interstitial waiting for the popups to close does not come any more.
    if (slot == "interstitial") ++interstitialAsked_;
    if (auto it = pending.find(slot); it != pending.end()) {
        if (it->second.retry) platform::Timers::get().cancel(it->second.retry);
        pending.erase(it);
    }
    const std::string key = serviceOf(slot);
    if (key == "chartboost") {
        record("chartboost", "remove", slot, options);
        kumori::chartboost().remove();
    } else if (key == "nend" || key == "applipromotion") {
        // applipromotion pages close themselves, but a screen that leaves takes them too.
        record("webview", "remove", slot, options);
        webviewAds().remove(slot);
    } else if (key == "admob") {
        record("admob", "remove", slot, options);
        kumori::admob().remove();
    } else if (key == "tavik") {
        // A house interstitial still waiting for its delay does not come any more.
        if (slot == "interstitial" && houseDelay_) {
            platform::Timers::get().cancel(houseDelay_);
            houseDelay_ = 0;
        }
        record("tavik", "remove", slot, options);
        tavikAds().remove(slot);
    }
    showing_ads.erase(slot);
}

void Ads::hide(const std::string& keep) {
    // A copy, because takeDown erases from showing_ads during the loop.
    const nlohmann::json up = showing_ads;
    for (const auto& [slot, options] : up.items()) {
        if (slot == keep) continue;
        hidden[slot] = options;
        takeDown(slot, nullptr);
    }
}

void Ads::display(const std::string& except) {
    if (covered()) return;  // they come back when the popups close
    const nlohmann::json down = hidden;
    // Emptied before the loop because show can put a slot back into hidden if a popup opens
    // meanwhile. Slots skipped below are therefore forgotten, not kept for the next display.
    hidden = nlohmann::json::object();
    for (const auto& [slot, options] : down.items()) {
        if (slot == except || slot == "rewardedVideo") continue;
        show(slot, options);
    }
}

void Ads::destroy() { hidden = nlohmann::json::object(); }

void Ads::cover(const std::string& popup, const std::shared_ptr<platform::DisplayObject>& object) {
    // A popup that is covered again moves to the top with its new object, so a name appears once
    // and a single uncover ends it.
    std::erase_if(covers_, [&popup](const Cover& c) { return c.name == popup; });
    covers_.push_back({popup, object, object != nullptr});
    // An interstitial is a popup of its own: it stays, and the popups close one by one.
    hide("interstitial");
}

void Ads::uncover(const std::string& popup) {
    const auto before = covers_.size();
    std::erase_if(covers_, [&popup](const Cover& c) { return c.name == popup; });
    // An unknown name changes nothing; without this test it would bring back slots that a screen
    // had hidden on purpose.
    if (covers_.size() != before) uncovered();
}

bool Ads::covered() {
    const auto before = covers_.size();
    std::erase_if(covers_, [](const Cover& c) {
        // Popups given without an object end only through uncover. The flag is needed because an
        // empty weak_ptr looks the same as one whose object has died.
        if (!c.tracked) return false;
        auto o = c.object.lock();
        return !o || o->removed();
    });
    // Only the step from some popups to none triggers the return. uncovered calls display, which
    // calls covered again; by then before is 0, so the recursion ends.
    if (covers_.empty() && before != 0) uncovered();
    return !covers_.empty();
}

std::vector<std::string> Ads::openPopups() const {
    std::vector<std::string> names;
    for (const Cover& c : covers_) names.push_back(c.name);
    return names;
}

void Ads::whenUncovered(std::function<void()> fn) {
    if (!covered()) {
        fn();
        return;
    }
    afterCovers_.push_back(std::move(fn));
}

void Ads::uncovered() {
    if (!covers_.empty()) return;
    display();
    // Each waiting show may open a popup of its own; the rest wait for it.
    while (!afterCovers_.empty() && covers_.empty()) {
        // Taken out of the list before it runs, since fn may call whenUncovered and change the
        // list.
        auto fn = std::move(afterCovers_.front());
        afterCovers_.erase(afterCovers_.begin());
        fn();
    }
}

void Ads::relay(const Event& e) {
    const std::string phase = textMember(e, "phase");
    const auto isError = e.is_object() ? e.find("isError") : e.end();
    // Anything but false and null counts as an error, even 0 or "".
    const bool inError =
        e.is_object() && isError != e.end() && !(isError->is_boolean() && !isError->get<bool>()) && !isError->is_null();
    if (textMember(e, "provider") == "admob" && phase == "shown" && !inError &&
        platform::systemInfo().platformName == "iPhone OS") {
        // On iPhone the other slots go down when an admob ad is shown and return 500 ms later,
        // unless a popup is open by then.
        hide("interstitial");
        later(kAdmobRedisplayMs, [this] { display("interstitial"); });
    }
    if (textMember(e, "type") == "tavikAds") {
        const std::string kind = textMember(e, "name");
        if (kind != "native_ads" && phase == "showed") {
            // Registered without an object, so the cover lasts until the "closed" branch lifts it
            // by the same name.
            cover("tavikAds:" + kind);
        } else if (kind != "native_ads" && phase == "closed") {
            // Cleared at once, so that the display after the fade does not reopen the ad just
            // closed.
            showing_ads.erase(kind);
            hidden.erase(kind);
            // The rest come back once its frame has faded out.
            later(TavikAds::kFadeMs, [this, kind] {
                uncover("tavikAds:" + kind);
                display(kind);
            });
        }
    }
    dispatchEvent(e);
}

Ads& ads() {
    auto& a = instance();
    if (!a) a = std::make_unique<Ads>();
    return *a;
}

void resetAds() {
    // The adapters carry relay_, which captures the Ads object, so they are reset before it.
    resetChartboost();
    resetAdmob();
    resetWebviewAds();
    resetTavikAds();
    instance().reset();
}

// Returned to a fresh start with every program-wide module (platform::Modules).
[[maybe_unused]] const bool kAdsEntered =
    platform::Modules::get().add(platform::Modules::Layer::Model, "Plugin.ads", resetAds);

}  // namespace kumori
