#pragma once
// Plugin.share.share-v1: the share service. Posts a message, an image and a
// link to Twitter (through the platform's share popup) or LINE (by opening
// the LINE app's address), then tells the calling screen through the
// options' listener that the post is over. Also keeps the once-a-day share
// chance in the player record (share_date, is_share).
//
// `line()` is the object on which a finished LINE share is announced
// ("line-post-finish"); the service listens on it and reports to the current
// options' listener with {name "popup", type "social", action "sent",
// limitReached "nil"}.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Module/object.hpp"
#include "platform/display.hpp"
#include "platform/runtime.hpp"
#include "platform/timer.hpp"

namespace kumori {

struct ShareImageOption {
    std::string filename;
    std::optional<platform::BaseDir> dir;  // the resource directory when absent
};

// What a screen hands to post / twitter / line. The service keeps the latest
// table and writes into it (message, url, service, image), so after a call
// the caller's table holds what was posted.
struct ShareOptions {
    std::string type;  // share kind: "avatar", "story", "charge", "recover", "std", "age", "growth", "fever"
    std::optional<std::string> service;  // "twitter" or none
    std::optional<std::string> message;
    std::optional<int> stage;                                   // 1-based index into a server comment list
    std::optional<std::string> name, rarity, action, response;  // @name @rarity @action @response
    std::optional<ShareImageOption> image;
    std::optional<std::string> url;
    std::function<void(const Event&)> listener;  // the completion event
    bool fever = false, recover = false;         // picker wording
    std::optional<std::string> tags;             // "Brimlet" when absent
};
using ShareOptionsPtr = std::shared_ptr<ShareOptions>;

// The completion event of a post tells that the post went out (a LINE visit
// that counted, or the popup's "sent"), not that it was cancelled.
bool shareSent(const Event& completion);

class Share {
public:
    static constexpr double kLineAwaySeconds = 10;  // a resume strictly later counts
    static constexpr double kWatchStopMs = 2000;
    static constexpr int kLinkCodeLength = 3;

    Share();
    ~Share();
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;

    std::string default_message;
    std::string default_service;  // "twitter"; "share" on Android

    // The base poster: hands one post to the share popup ("brimlet": nothing
    // shown), logs "share" with the service and passes the popup's completion
    // event to options.listener.
    void _post(const ShareOptions& options);
    void twitter(const ShareOptionsPtr& options);
    void line(const ShareOptionsPtr& options);
    // The service picker: "Twitter" (Android "その他SNS"), "LINE", "戻る".
    void post(const ShareOptionsPtr& options);

    // Reopens the daily chance (is_share 1) when today's local date is past
    // share_date: 0; otherwise changes nothing: -1.
    int check();
    // Uses today's chance: share_date = today's date as eight digits, is_share 0.
    void save();

    // Post text from the server share data and the placeholders (on the current options).
    void buildMessage(ShareOptions& options) const;
    // The LINE address for the options' message and link.
    std::string lineAddress(const ShareOptions& options) const;

    const ShareOptionsPtr& current() const { return current_; }
    bool linePending() const { return linePending_; }
    std::optional<double> suspendTime() const { return suspendTime_; }
    bool watching() const { return watcher_ != 0; }

private:
    ShareOptionsPtr current_;
    bool linePending_ = false;
    std::optional<double> suspendTime_;
    platform::ListenerId watcher_ = 0;
    platform::TimerId watchStop_ = 0;
    Listener lineListener_;

    // _post; `log`: false when the front logs the post with its page.
    void postToPopup(const ShareOptions& options, bool log);
    void twitterBranch(ShareOptions& options);
    void lineBranch(ShareOptions& options);
    void startWatcher();
    void stopWatcherLater();
    void stopWatcher();
};

Share& share();
EventEmitter& line();
void resetShare();  // tests: a fresh service (platform read again), watcher stopped

}  // namespace kumori
