#pragma once
// Embedded web views. A view loads its page through the HTTP transport (only
// http and https, the request time-out of every call), lays it out and paints
// it in memory (media::HtmlView), and shows that picture inside its rectangle,
// painted again only when the page, a picture or the scroll changes (in the
// browser the page shows in a sandboxed frame over that rectangle). Every
// request of the view (the first load, a link tap, a redirect, a refresh)
// goes to its listener first, which may refuse it: the view then stays on its
// page. A load that fails shows a small error page, never the address.
// Tests and the driver play the page's side with simulate() and tapAt().
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "platform/display.hpp"
#include "platform/http.hpp"
#include "platform/timer.hpp"

namespace platform::media {
class HtmlView;
}

namespace platform::services {

struct WebRequest {
    std::string url;
    std::string type = "other";  // "link" for a link tap, "other" for a load
    int errorCode = 0;           // non-zero: the load failed
    std::string errorMessage;
};

class WebView;
using WebViewPtr = std::shared_ptr<WebView>;
// Returns false to refuse the request: the view stays on its page.
using WebRequestListener = std::function<bool(WebView& view, const WebRequest& request)>;

class WebView : public std::enable_shared_from_this<WebView> {
public:
    WebView();
    ~WebView();
    uint64_t id() const { return id_; }
    // Centre and size in content units.
    double x() const { return x_; }
    double y() const { return y_; }
    double width() const { return w_; }
    double height() const { return h_; }
    const std::string& url() const { return url_; }  // the page shown or loading, "" before any load
    bool isOpen() const { return open_; }
    std::string tag;  // free label (ad slot name)

    void setListener(WebRequestListener fn) { listener_ = std::move(fn); }
    void setBackground(bool opaque);  // transparent by default
    bool hasBackground() const { return opaque_; }

    // Loads a page; the listener is told first. False when it refused or the
    // view is closed.
    bool request(const std::string& url);
    // A request from the page itself (a link tap, a redirect, an error).
    // Returns whether the view followed it.
    bool simulate(const WebRequest& r);
    // A tap at content coordinates: a link there is asked for with type
    // "link". True when there was a link.
    bool tapAt(double x, double y);
    void close();

    // "blank" (nothing asked yet), "loading", "loaded", "failed".
    const std::string& status() const { return status_; }
    // The shown page's title and the text visible in the rectangle.
    std::string title() const;
    std::string visibleText() const;
    // The links visible in the rectangle: text, address and bounds in content units.
    nlohmann::json visibleLinks() const;
    double scrollY() const { return scrollY_; }
    void scrollTo(double y);  // clamped to the page
    // The page's picture as shown (nullptr before the first paint).
    std::shared_ptr<const PixelImage> pixels() const { return pixels_; }

    struct Seen {
        WebRequest request;
        bool followed;
    };
    const std::vector<Seen>& requests() const { return seen_; }
    GroupPtr placeholder() const { return group_; }

private:
    friend class WebViews;
    uint64_t id_ = 0;
    double x_ = 0, y_ = 0, w_ = 0, h_ = 0;
    std::string url_;
    bool open_ = true;
    bool opaque_ = false;
    WebRequestListener listener_;
    std::vector<Seen> seen_;
    GroupPtr group_;
    std::shared_ptr<RectObject> frame_;
    std::shared_ptr<ImageObject> image_;
    std::shared_ptr<PixelImage> pixels_;
    std::unique_ptr<media::HtmlView> page_;
    std::string status_ = "blank";
    std::string shownUrl_;  // the page whose content is on screen
    double scrollY_ = 0;
    RequestId loading_ = 0;
    std::vector<RequestId> pictures_;
    TimerId timeout_ = 0, refresh_ = 0;
    int redirects_ = 0;
    double dragStartScroll_ = 0;
    double paintedScale_ = 1;
    std::pair<double, double> paintedOffset_{0, 0};  // the letterbox it was painted for

    void go(const std::string& url);
    void fetch(const std::string& url);
    void answered(const std::string& url, const HttpResponse& r);
    void fail(const std::string& url, int code, const std::string& message);
    void show(const std::string& html, const std::string& url);
    void fetchPictures();
    void stopLoading();
    void paint();
};

class WebViews {
public:
    static WebViews& get();
    // A new view with its centre at (cx, cy). Sizes below 1 are taken as 1.
    WebViewPtr open(double cx, double cy, double width, double height);
    const std::vector<WebViewPtr>& openViews() const { return views_; }
    WebViewPtr find(uint64_t id) const;
    void closeAll();
    nlohmann::json state() const;
    void reset();

    // The phone's browser, standing in for the system's: a full-screen view
    // tagged "browser" that follows every web address. An address of the app's
    // own scheme closes it and opens the app through that address; any other
    // address is opened with the system. There is one browser: a new address
    // replaces the page shown.
    WebViewPtr openBrowser(const std::string& url);
    // The app is back in front: the browser goes behind it.
    void closeBrowser();

    // The transport pages are loaded with (the program's own); without one
    // views follow requests but load nothing.
    void setTransport(std::shared_ptr<HttpTransport> t) { transport_ = std::move(t); }
    HttpTransport* transport() const { return transport_.get(); }

private:
    friend class WebView;
    WebViews() = default;
    std::vector<WebViewPtr> views_;
    uint64_t next_ = 1;
    std::shared_ptr<HttpTransport> transport_;
    ListenerId scaleHook_ = 0;
    void forget(WebView* v);
    void repaintIfRescaled();
};

// The page a view shows when its load failed.
extern const char* const kWebErrorPage;

}  // namespace platform::services
