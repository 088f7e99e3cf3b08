#pragma once
// Embedded web views. This machine has no browser engine to embed: a view is a
// framed placeholder that shows its address, swallows touches over its area,
// and tells its listener of every request so the listener can refuse it.
// Tests and the driver play the page's side with simulate().
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/display.hpp"

namespace platform::services {

struct WebRequest {
    std::string url;
    std::string type = "other";   // "link" for a link tap, "other" for a load
    int errorCode = 0;            // non-zero: the load failed
    std::string errorMessage;
};

class WebView;
using WebViewPtr = std::shared_ptr<WebView>;
// Returns false to refuse the request: the view stays on its page.
using WebRequestListener = std::function<bool(WebView& view, const WebRequest& request)>;

class WebView : public std::enable_shared_from_this<WebView> {
public:
    uint64_t id() const { return id_; }
    // Centre and size in content units.
    double x() const { return x_; }
    double y() const { return y_; }
    double width() const { return w_; }
    double height() const { return h_; }
    const std::string& url() const { return url_; }   // the page shown, "" before any load
    bool isOpen() const { return open_; }
    std::string tag;                                  // free label (ad slot name)

    void setListener(WebRequestListener fn) { listener_ = std::move(fn); }
    void setBackground(bool opaque);                  // transparent by default
    bool hasBackground() const { return opaque_; }

    // Loads a page; the listener is told first. False when it refused or the
    // view is closed.
    bool request(const std::string& url);
    // A request from the page itself (a link tap, a redirect, an error).
    // Returns whether the view followed it.
    bool simulate(const WebRequest& r);
    void close();

    struct Seen { WebRequest request; bool followed; };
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
    std::shared_ptr<TextObject> label_;
    std::shared_ptr<RectObject> frame_;
    void draw();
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

private:
    friend class WebView;
    WebViews() = default;
    std::vector<WebViewPtr> views_;
    uint64_t next_ = 1;
    void forget(WebView* v);
};

}  // namespace platform::services
