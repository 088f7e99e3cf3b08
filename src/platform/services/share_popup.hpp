#pragma once
// The social-sharing popup. There is no phone share sheet here: our own
// dialog shows the service, message, image and link with the buttons
// "投稿" (post) and "キャンセル" (cancel). Its buttons are text objects, so
// tests and the driver can press them by their text, or through press().
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/display.hpp"

namespace platform::services {

struct ShareImage {
    std::string filename;
    BaseDir baseDir = BaseDir::Resource;
};

struct SharePopupEvent {
    std::string name = "popup";
    std::string type = "social";
    std::string action;  // "sent", "cancelled"
    bool limitReached = false;
};

struct ShareRequest {
    std::string service;  // "twitter", "line", "share", ...
    std::string message;
    std::vector<std::string> urls;
    std::vector<ShareImage> images;
    std::string tags;
    std::function<void(const SharePopupEvent&)> listener;
};

class SharePopup {
public:
    static SharePopup& get();
    static constexpr const char* kPostLabel = "投稿";
    static constexpr const char* kCancelLabel = "キャンセル";

    bool canShow(const std::string& service) const { return !service.empty(); }
    // Opens the dialog. One that is already open is closed first as
    // "cancelled", so every request's listener hears exactly once.
    // False (nothing shown) when the service is empty.
    bool show(ShareRequest request);
    bool isOpen() const { return open_ != nullptr; }
    const ShareRequest* current() const { return open_ ? &open_->request : nullptr; }
    // Completes the open dialog with "sent" or "cancelled". False when none
    // is open or the action is neither.
    bool press(const std::string& action);

    // A platform whose posts leave for the service itself (the browser: its
    // share sheet, or the service's share address) hands each post pressed
    // "sent" on here, and calls done(true) once it was handed off or
    // done(false) when it could not be (a window refused, the browser's sheet
    // cancelled): the post then ends as "cancelled", and earns nothing.
    // Without one (the window, headless, a driven page) "sent" ends at once.
    using HandOff = std::function<void(const ShareRequest&, std::function<void(bool)> done)>;
    void setHandOff(HandOff h) { handOff_ = std::move(h); }

    struct Post {
        std::string service, message, action;
        std::vector<std::string> urls, images;
    };
    const std::vector<Post>& posts() const { return posts_; }  // completed dialogs
    nlohmann::json state() const;
    void reset();

private:
    SharePopup() = default;
    struct Open {
        ShareRequest request;
        GroupPtr group;
    };
    std::unique_ptr<Open> open_;
    std::vector<Post> posts_;
    HandOff handOff_;
    void draw(Open& o);
    void complete(const ShareRequest& r, const std::string& action);
};

}  // namespace platform::services
