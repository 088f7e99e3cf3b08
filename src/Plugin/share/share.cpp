/*
 * Fills in a share's text from the server's entry and sends it to the system's share popup or to
 * LINE. twitter, line and post work on the caller's options in place through buildMessage. The
 * popup answers through its own listener; LINE gives no answer, so startWatcher times how long the
 * app was away, and a long enough absence sends linePostFinish to the emitter of line(), which the
 * constructor's listener turns into "sent" for the options in current_. check and save keep the
 * day of the last share in playerInfo.
 */
#include "Plugin/share/share.hpp"

#include <string>

#include "Module/events.hpp"
#include "Module/record_keys.hpp"
#include "Service/playerInfo.hpp"
#include "Module/globals.hpp"
#include "Module/kept.hpp"
#include "Module/library.hpp"
#include "Plugin/analytics/analytics.hpp"
#include "platform/alert.hpp"
#include "platform/clock.hpp"
#include "platform/modules.hpp"
#include "platform/random.hpp"
#include "platform/services/share_popup.hpp"
#include "platform/system.hpp"

namespace kumori {

namespace {

constexpr const char* kDefaultTags = "Brimlet";
constexpr const char* kLinkCodeChars = "%l%d";

bool isAndroid() { return platform::systemInfo().platformName == "Android"; }

// The major version of iOS, 0 on any other platform.
int iosMajor() {
    const auto& info = platform::systemInfo();
    if (info.platformName != "iPhone OS") return 0;
    const std::string& v = info.platformVersion;
    // "12.4.1" gives 12, and "9" without a point is read whole; text that starts with no number
    // gives 0.
    auto point = v.find('.');
    try {
        return std::stoi(v.substr(0, point));
    } catch (...) {
        return 0;
    }
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    // An empty search text is found at every position and would never end the loop.
    if (from.empty()) return;
    // The search goes on behind the inserted text, so a name that itself holds "@name" is not
    // expanded again.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The server's entry for a share kind, or nullptr.
const nlohmann::json* shareEntry(const std::string& kind) {
    const auto& data = globals().share_data;
    if (!data.is_object()) return nullptr;
    auto it = data.find(kind);
    return it != data.end() && it->is_object() ? &*it : nullptr;
}

bool flag(const nlohmann::json& entry, const char* key) {
    auto it = entry.find(key);
    return it != entry.end() && isOn(*it);
}

Event completion(const std::string& action, const nlohmann::json& limitReached) {
    return {{"name", event::popup}, {"type", "social"}, {"action", action}, {"limitReached", limitReached}};
}

}  // namespace

bool shareSent(const Event& completion) { return eventText(completion, "action") == "sent"; }

Share::Share() {
    default_service = isAndroid() ? "share" : "twitter";
    lineListener_ = makeListener([this](const Event& e) {
        if (e.value("name", "") != event::linePostFinish) return;
        // Goes to the share started last; the event itself does not say which share it ends.
        if (current_ && current_->listener) current_->listener(completion("sent", "nil"));
    });
    // The qualifier is needed: inside the class, line means Share::line.
    kumori::line().addEventListener(lineListener_);
}

Share::~Share() {
    // The emitter outlives this object, whose address the listener holds.
    kumori::line().removeEventListener(lineListener_);
    stopWatcher();
}

void Share::_post(const ShareOptions& options) { postToPopup(options, true); }

void Share::postToPopup(const ShareOptions& options, bool log) {
    platform::services::ShareRequest req;
    req.message = options.message.value_or(default_message);
    if (options.url) req.urls.push_back(*options.url);
    if (options.image)
        req.images.push_back({options.image->filename, options.image->dir.value_or(platform::BaseDir::Resource)});
    req.service = options.service.value_or(default_service);
    req.tags = options.tags.value_or(kDefaultTags);
    // Copied, so a popup that closes after the options are gone can still report.
    auto listener = options.listener;
    req.listener = [listener](const platform::services::SharePopupEvent& e) {
        if (listener) listener(completion(e.action, e.limitReached));
    };
    const std::string service = req.service;
    // "brimlet" opens no popup and so gets no completion from here, yet it is still logged when
    // log is set.
    if (service != "brimlet") platform::services::SharePopup::get().show(std::move(req));
    if (log && !service.empty()) analytics().logEvent("share", {{"type", service}});
}

void Share::buildMessage(ShareOptions& o) const {
    if (const auto* entry = shareEntry(o.type)) {
        if (auto c = entry->find("comment"); c != entry->end()) {
            if (c->is_string()) {
                o.message = c->get<std::string>();
            } else if (c->is_array() && !c->empty()) {
                // Stages count from 1: stage 2 of three comments takes index 1, while 0 or 4
                // leaves the message as it was.
                if (o.stage && *o.stage >= 1 && static_cast<size_t>(*o.stage) <= c->size() &&
                    (*c)[*o.stage - 1].is_string())
                    o.message = (*c)[*o.stage - 1].get<std::string>();
                if (flag(*entry, "random")) {
                    // Replaces a text chosen by stage. Both bounds are included, so three comments
                    // draw from 0 to 2; the list is known not to be empty here.
                    const auto& pick = (*c)[platform::Random::get().range(0, static_cast<int>(c->size()) - 1)];
                    if (pick.is_string()) o.message = pick.get<std::string>();
                }
            }
        }
        if (auto u = entry->find("url"); u != entry->end() && u->is_string()) o.url = u->get<std::string>();
    }
    // Without a message, default_message is used later, with no placeholders filled.
    if (!o.message) return;
    std::string& m = *o.message;
    // The order counts: a name that holds "@action" has it replaced by the later line.
    replaceAll(m, "@name", o.name.value_or(""));
    replaceAll(m, "@rarity", o.rarity.value_or(""));
    replaceAll(m, "@action", o.action.value_or(""));
    replaceAll(m, "@response", o.response.value_or(""));
}

std::string Share::lineAddress(const ShareOptions& o) const {
    const std::string message = o.message.value_or(default_message);
    const std::string link = o.url.value_or("");
    if (iosMajor() >= 9) return globals().urlBase + "line.php?line_message=" + url_encode(message + link).value_or("");
    return "line://msg/text/" + url_encode(message + "\u3000" + link).value_or("");
}

void Share::twitterBranch(ShareOptions& o) {
    // On Android the service stays as given, or becomes default_service in postToPopup.
    if (!isAndroid()) o.service = "twitter";
    if (o.image) {
        // The server's image flag takes the caller's own picture out of the post.
        if (const auto* entry = shareEntry(o.type); entry && flag(*entry, "image")) o.image.reset();
    }
}

void Share::lineBranch(ShareOptions& o) {
    const std::string address = lineAddress(o);
    analytics().logEvent("share", {{"type", "line"}, {"page", o.type}});
    // Only a visit that really left for LINE is waited for: an address the
    // system could not open (no LINE, a refused window) earns nothing.
    linePending_ = platform::UrlOpener::get().openURL(address);
}

void Share::twitter(const ShareOptionsPtr& options) {
    if (!options) return;
    current_ = options;
    ShareOptions& o = *options;
    buildMessage(o);
    // A code per post, so that repeated posts of one link differ.
    if (o.url) *o.url += "?s=" + string_random(kLinkCodeLength, kLinkCodeChars);
    twitterBranch(o);
    // One "share" per post: the one that names the page.
    postToPopup(o, false);
    analytics().logEvent("share", {{"type", "twitter"}, {"page", o.type}});
    startWatcher();
}

void Share::line(const ShareOptionsPtr& options) {
    if (!options) return;
    // Keeps the options alive until the next share, for a completion that comes after the LINE
    // visit.
    current_ = options;
    ShareOptions& o = *options;
    buildMessage(o);
    const std::string address = lineAddress(o);
    analytics().logEvent("share", {{"type", "line"}, {"page", o.type}});
    linePending_ = platform::UrlOpener::get().openURL(address);
    startWatcher();
}

void Share::post(const ShareOptionsPtr& options) {
    if (!options) return;
    current_ = options;
    buildMessage(*options);
    std::string title = "SNSシェア", message = "シェアするSNSを選んで下さい";
    if (options->fever) {
        title = "☆フィーバータイム☆";
        message = "シェアしてフィーバータイム突入";
    } else if (options->recover) {
        title = "☆フィーバー回復☆";
        message = "シェアしてフィーバータイム回復";
    }
    // The alert does not keep the options alive: once another share has replaced them in current_
    // and the caller has let go, the choice does nothing.
    std::weak_ptr<ShareOptions> weak = options;
    platform::Alerts::get().show(title, message, {isAndroid() ? "その他SNS" : "Twitter", "LINE", "戻る"},
                                 [this, weak](int index) {
                                     auto o = weak.lock();
                                     if (!o) return;
                                     // Buttons count from 1 in the order given; 3, the way back,
                                     // does nothing.
                                     if (index == 1) {
                                         twitterBranch(*o);
                                         analytics().logEvent("share", {{"type", "twitter"}, {"page", o->type}});
                                         postToPopup(*o, false);
                                     } else if (index == 2) {
                                         lineBranch(*o);
                                     }
                                 });
    startWatcher();
}

void Share::startWatcher() {
    // A stop still due from an earlier share would remove the new listener too early.
    if (watchStop_) platform::Timers::get().cancel(watchStop_);
    watchStop_ = 0;
    // Registered afresh each time: one listener, even after the lifecycle dropped its listeners.
    if (watcher_) platform::Lifecycle::get().removeListener(watcher_);
    watcher_ = platform::Lifecycle::get().addListener([this](const platform::LifecycleEvent& e) {
        const double now = platform::Clock::get().wallSeconds();
        switch (e.type) {
            case platform::LifecycleType::Suspend:
                if (linePending_) suspendTime_ = now;
                break;
            case platform::LifecycleType::Resume: {
                // Each absence counts once: the next one is timed from its own suspend.
                const auto away = suspendTime_;
                suspendTime_.reset();
                // Exactly kLineAwaySeconds is not enough. A shorter absence leaves linePending_
                // set, so a later one can still count while the watcher runs.
                if (away && now - *away > kLineAwaySeconds) {
                    linePending_ = false;
                    kumori::line().dispatchEvent({{"name", event::linePostFinish}});
                }
                stopWatcherLater();
                break;
            }
            case platform::LifecycleType::Exit:
                stopWatcherLater();
                break;
            default:
                break;
        }
    });
}

// Waits kWatchStopMs; another Resume or Exit within that time starts the wait again.
void Share::stopWatcherLater() {
    if (watchStop_) platform::Timers::get().cancel(watchStop_);
    watchStop_ = platform::Timers::get().performWithDelay(kWatchStopMs, [this](const platform::TimerEvent&) {
        watchStop_ = 0;
        stopWatcher();
    });
}

void Share::stopWatcher() {
    if (watchStop_) platform::Timers::get().cancel(watchStop_);
    watchStop_ = 0;
    if (watcher_) platform::Lifecycle::get().removeListener(watcher_);
    watcher_ = 0;
}

// After save, today's date is no longer greater than the stored one, so the answer is -1 until the
// date moves on. A 0 also sets isShare to 1, which save puts back to 0.
int Share::check() {
    const double today = platform::Clock::get().localDate();
    // share_date may be stored as text; a value that is no number counts as 0.
    if (today > playerInfo().number(recordKey::shareDate, 0)) {
        playerInfo().set(recordKey::isShare, 1);
        return 0;
    }
    return -1;
}

void Share::save() {
    playerInfo().set(recordKey::shareDate, std::to_string(platform::Clock::get().localDate()));
    playerInfo().set(recordKey::isShare, 0);
}

namespace {
std::unique_ptr<Share>& slot() { return keptSlot<Share>(); }
}  // namespace

Share& share() {
    auto& s = slot();
    if (!s) s = std::make_unique<Share>();
    return *s;
}

EventEmitter& line() {
    static auto* l = new EventEmitter;  // kept at exit, as every module (Module/kept.hpp)
    return *l;
}

void resetShare() {
    // The old object goes before the new one is made, so their two line listeners are not
    // registered at the same time.
    slot().reset();
    slot() = std::make_unique<Share>();
}

// Returned to a fresh start with every program-wide module (platform::Modules).
[[maybe_unused]] const bool kShareEntered =
    platform::Modules::get().add(platform::Modules::Layer::Model, "Plugin.share", resetShare);

}  // namespace kumori
