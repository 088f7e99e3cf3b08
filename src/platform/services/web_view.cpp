/*
 * Runs embedded web views from the request to the painted picture. A page request passes through
 * simulate(), where the listener may refuse it, then go() and fetch(); answered() sorts the
 * response into a redirect, a page for show() or an error for fail(), and paint() renders the
 * result into the view's image. WebViews holds the open views, supplies the shared transport and
 * repaints after a scale change. Transport and timer callbacks hold weak pointers, and close()
 * takes a view out of the list.
 */
#include "platform/services/web_view.hpp"

#include <algorithm>
#include <cctype>

#include "platform/content.hpp"
#include "platform/media/html_view.hpp"
#include "platform/modules.hpp"
#include "platform/services/native_layer.hpp"
#include "platform/runtime.hpp"
#include "platform/system.hpp"

namespace platform::services {

// Styles are inline and there are no pictures or links, so showing this page needs no further
// request.
const char* const kWebErrorPage =
    "<!DOCTYPE html><html lang=\"ja\"><head><meta charset=\"utf-8\"><title>ページを表示できません</title>"
    "<style>html{background:#f4f1f6}body{margin:0;padding:10px 12px;color:#5a5566;text-align:center;font-size:20px}"
    "p{margin:4px 0}.note{font-size:15px;color:#8a8496}</style></head><body>"
    "<p>ページを表示できませんでした</p>"
    "<p class=\"note\">通信状況をお確かめのうえ、もう一度お試しください。</p></body></html>";

namespace {

constexpr int kMaxRedirects = 5;

bool isWeb(const std::string& url) {
    std::string head = url.substr(0, 8);
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return head.rfind("http://", 0) == 0 || head.rfind("https://", 0) == 0;
}

// Without a '#', find() gives npos and substr() returns the whole address.
std::string withoutFragment(const std::string& url) { return url.substr(0, url.find('#')); }

std::string fragment(const std::string& url) {
    const size_t hash = url.find('#');
    return hash == std::string::npos ? "" : url.substr(hash + 1);
}

// Only the content type is lowered, so part must be given in lower case. A substring match also
// copes with suffixes such as "; charset=utf-8".
bool hasType(const std::string& contentType, const char* part) {
    std::string t = contentType;
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t.find(part) != std::string::npos;
}

}  // namespace

WebView::WebView() : pixels_(std::make_shared<PixelImage>()), page_(std::make_unique<media::HtmlView>()) {}

WebView::~WebView() {
    stopLoading();
    page_->hide();
}

void WebView::setBackground(bool opaque) {
    opaque_ = opaque;
    paint();
}

bool WebView::request(const std::string& url) {
    WebRequest r;
    r.url = url;
    return simulate(r);
}

// The common gate for first loads, link taps, redirects and refreshes. Refused requests are
// recorded in seen_ as well, and one that carries an error code is not followed even if the
// listener returns true.
bool WebView::simulate(const WebRequest& r) {
    if (!open_) return false;
    auto keep = shared_from_this();  // the listener may close the view
    auto listener = listener_;       // ... and closing drops the listener
    bool allowed = !listener || listener(*this, r);
    bool followed = allowed && r.errorCode == 0;
    seen_.push_back({r, followed});
    // open_ is read again because the listener may have closed the view. The return value then is
    // false although the listener agreed.
    if (followed && open_) go(r.url);
    return followed && open_;
}

bool WebView::tapAt(double x, double y) {
    if (!open_ || !page_->loaded()) return false;
    // Turns content coordinates into an offset from the view's top left corner: with centre x 320
    // and width 600 the left edge is at 20, so a tap at 50 gives lx = 30. The scroll is passed to
    // linkAt() separately.
    const double lx = x - (x_ - w_ / 2), ly = y - (y_ - h_ / 2);
    if (lx < 0 || ly < 0 || lx > w_ || ly > h_) return false;
    auto link = page_->linkAt(static_cast<int>(lx), static_cast<int>(ly), static_cast<int>(scrollY_));
    if (!link || link->empty()) return false;
    std::string scheme = link->substr(0, 11);
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme == "javascript:") return false;  // no scripts here
    WebRequest r;
    r.url = *link;
    r.type = "link";
    simulate(r);
    // True means that a link was hit, even if the listener then refused it.
    return true;
}

std::string WebView::title() const { return page_->loaded() ? page_->title() : ""; }

std::string WebView::visibleText() const {
    if (!page_->loaded()) return "";
    return page_->text(static_cast<int>(scrollY_), static_cast<int>(scrollY_ + h_));
}

nlohmann::json WebView::visibleLinks() const {
    nlohmann::json list = nlohmann::json::array();
    if (!page_->loaded()) return list;
    const double left = x_ - w_ / 2, top = y_ - h_ / 2;
    for (const auto& l : page_->links(static_cast<int>(scrollY_), static_cast<int>(scrollY_ + h_))) {
        // Only the part inside the rectangle.
        const double x0 = std::max(left, left + l.x), x1 = std::min(left + w_, left + l.x + l.width);
        // Page positions are moved by the scroll and cut to the rectangle. With top = 100, h_ =
        // 400 and scrollY_ = 50, a link at l.y = 40 of height 30 runs from 90 to 120 and is cut to
        // 100 to 120, so its reported centre is 110. That centre is a point tapAt() can be given.
        const double y0 = std::max(top, top + l.y - scrollY_), y1 = std::min(top + h_, top + l.y + l.height - scrollY_);
        if (x1 <= x0 || y1 <= y0) continue;
        list.push_back({{"text", l.text},
                        {"url", l.url},
                        {"x", (x0 + x1) / 2},
                        {"y", (y0 + y1) / 2},
                        {"width", x1 - x0},
                        {"height", y1 - y0}});
    }
    return list;
}

void WebView::scrollTo(double y) {
    // A page shorter than the view gets a limit of 0 and cannot scroll. A page of 1000 in a view
    // of 400 stops at 600.
    const double most = std::max(0.0, page_->contentHeight() - h_);
    const double to = std::clamp(y, 0.0, most);
    if (to == scrollY_) return;
    scrollY_ = to;
    paint();
}

void WebView::go(const std::string& url) {
    // Ends the previous load first, so its answer or time-out cannot overwrite the new page.
    stopLoading();
    // url_ changes at once, while shownUrl_ keeps the address of the content on screen until
    // show() replaces it. answered() relies on the difference to go back after a refused redirect.
    url_ = url;
    redirects_ = 0;
    // Another place of the page on screen: no new load.
    if (page_->loaded() && status_ == "loaded" && url.find('#') != std::string::npos &&
        withoutFragment(url) == withoutFragment(shownUrl_)) {
        shownUrl_ = url;
        if (auto top = page_->anchorTop(fragment(url))) scrollTo(*top);
        return;
    }
    if (!isWeb(url)) {
        fail(url, -1002, "unsupported address");
        return;
    }
    status_ = "loading";
    fetch(url);
}

void WebView::fetch(const std::string& url) {
    HttpTransport* t = WebViews::get().transport();
    // Without a transport the view stays in "loading" and no time-out is started.
    if (!t) return;
    HttpRequest req;
    req.method = "GET";
    req.url = url;
    req.headers = {{"Accept", "text/html,*/*"}, {"Accept-Language", "ja"}};
    req.timeoutMs = kRequestTimeoutMs;
    req.maxBytes = kMaxPageBytes;
    req.followRedirects = false;  // each redirect goes to the listener
    // A pending request or timer must not keep a closed view alive, so both callbacks lock this
    // pointer before use.
    std::weak_ptr<WebView> weak = weak_from_this();
    loading_ = t->send(req, [weak, url](const HttpResponse& r) {
        if (auto v = weak.lock()) v->answered(url, r);
    });
    timeout_ = Timers::get().performWithDelay(kRequestTimeoutMs, [weak, url](const TimerEvent&) {
        if (auto v = weak.lock()) {
            // This timer has already fired, so its id is cleared before fail() calls
            // stopLoading(). loading_ is still set there, and the unanswered request gets
            // cancelled.
            v->timeout_ = 0;
            v->fail(url, -1001, "timed out");
        }
    });
}

void WebView::answered(const std::string& url, const HttpResponse& r) {
    // An answer counts only if its id is that of the current load. Late answers to a replaced or
    // stopped load are dropped here.
    if (!open_ || r.id != loading_) return;
    loading_ = 0;
    if (timeout_) Timers::get().cancel(timeout_);
    timeout_ = 0;
    if (r.isError || r.status < 0) {
        fail(url, -1004, r.errorMessage.empty() ? "no answer" : r.errorMessage);
        return;
    }
    if (r.status >= 300 && r.status < 400 && !r.location.empty()) {
        // Counted before simulate(), because go() sets redirects_ back to 0; the count is stored
        // again once the redirect was followed. With a limit of 5, the sixth redirect in a row
        // fails.
        const int hops = redirects_ + 1;
        if (hops > kMaxRedirects) {
            fail(url, -1007, "too many redirects");
            return;
        }
        // The listener may close the view, and members are still read after simulate() returns.
        auto keep = shared_from_this();
        WebRequest next;
        next.url = r.location;
        if (!simulate(next)) {
            // Refused: the page on screen stays.
            if (open_ && loading_ == 0 && status_ != "failed") {
                // Runs only if the listener did not start another load meanwhile. Address and
                // status return to those of the page on screen, or to "blank" if there was none.
                url_ = shownUrl_;
                status_ = shownUrl_.empty() ? "blank" : "loaded";
            }
            return;
        }
        redirects_ = hops;
        return;
    }
    // A missing content type is taken as HTML, and plain text is shown as a page too.
    const bool html = r.contentType.empty() || hasType(r.contentType, "html") || hasType(r.contentType, "text/plain");
    // A bare image is wrapped in a small page, whose picture then loads through fetchPictures().
    if (hasType(r.contentType, "image/") && r.status < 300) {
        show("<html><body style=\"margin:0\"><img src=\"" + url + "\"></body></html>", url);
        return;
    }
    // An error answer with an HTML body is shown as the server's own page. A 404 with an empty
    // body fails with code 404, and a PDF answered with 200 fails with -1003.
    if (!html || (r.status >= 400 && r.body.empty())) {
        fail(url, r.status >= 400 ? r.status : -1003, "HTTP " + std::to_string(r.status));
        return;
    }
    show(r.body, url);
}

// Tells the listener before the error page appears. The listener is copied and the view kept alive
// because the listener may call close(), after which nothing more is shown.
void WebView::fail(const std::string& url, int code, const std::string& message) {
    stopLoading();
    auto keep = shared_from_this();
    WebRequest e;
    e.url = url;
    e.errorCode = code;
    e.errorMessage = message;
    seen_.push_back({e, false});
    if (auto listener = listener_) listener(*this, e);  // told, never followed
    if (!open_) return;
    url_ = url;
    show(kWebErrorPage, url);
    // Must follow show(), which sets the status to "loaded".
    status_ = "failed";
    if (refresh_) Timers::get().cancel(refresh_);
    refresh_ = 0;
}

void WebView::show(const std::string& html, const std::string& url) {
    // Pictures still on their way belong to the page being replaced.
    for (RequestId id : pictures_)
        if (HttpTransport* t = WebViews::get().transport()) t->cancel(id);
    pictures_.clear();
    page_->load(html, url, static_cast<int>(w_), static_cast<int>(h_));
    shownUrl_ = url;
    status_ = "loaded";
    scrollY_ = 0;
    // Sets the scroll directly rather than through scrollTo(), since the paint at the end of this
    // function covers it.
    if (auto top = page_->anchorTop(fragment(url)))
        scrollY_ = std::clamp<double>(*top, 0, std::max(0.0, page_->contentHeight() - h_));
    fetchPictures();
    if (auto r = page_->refresh()) {
        std::weak_ptr<WebView> weak = weak_from_this();
        const std::string target = r->second;
        // The page gives the delay in seconds and the timer takes milliseconds, so 5 becomes 5000.
        // The target goes through simulate(), so the listener can refuse a refresh like any other
        // request.
        refresh_ = Timers::get().performWithDelay(r->first * 1000, [weak, target](const TimerEvent&) {
            auto v = weak.lock();
            if (!v) return;
            v->refresh_ = 0;
            WebRequest next;
            next.url = target;
            v->simulate(next);
        });
    }
    paint();
}

// Picture requests bypass the listener and do not appear in requests(). Their ids stay in
// pictures_ until answered, so that show() and close() can cancel them.
void WebView::fetchPictures() {
    HttpTransport* t = WebViews::get().transport();
    const std::vector<std::string> wanted = page_->takeWantedPictures();
    if (!t) return;
    std::weak_ptr<WebView> weak = weak_from_this();
    for (const std::string& url : wanted) {
        HttpRequest req;
        req.method = "GET";
        req.url = url;
        req.timeoutMs = kRequestTimeoutMs;
        req.maxBytes = kMaxPictureBytes;
        pictures_.push_back(t->send(req, [weak, url](const HttpResponse& r) {
            auto v = weak.lock();
            if (!v || !v->open_) return;
            std::erase(v->pictures_, r.id);
            const bool ok = !r.isError && r.status >= 200 && r.status < 300;
            // A failed download is passed on as an empty string.
            v->page_->setPicture(url, ok ? r.body : std::string());
            v->fetchPictures();  // a picture may make room for more of the page
            v->paint();
        }));
    }
}

// Stops the page load, its time-out and a waiting refresh. Pictures are left running, because the
// page on screen may stay. Zero marks an id as unused, so repeated calls do no harm.
void WebView::stopLoading() {
    HttpTransport* t = WebViews::get().transport();
    if (loading_ && t) t->cancel(loading_);
    loading_ = 0;
    if (timeout_) Timers::get().cancel(timeout_);
    if (refresh_) Timers::get().cancel(refresh_);
    timeout_ = refresh_ = 0;
}

void WebView::paint() {
    // The group is missing before WebViews::open() has built it and after close().
    if (!group_) return;
    frame_->fill = opaque_ ? Color{255, 255, 255, 255} : Color{255, 255, 255, 0};
    if (!page_->loaded()) {
        image_->isVisible = false;
        return;
    }
    const Color clear = opaque_ ? Color{255, 255, 255, 255} : Color{255, 255, 255, 0};
    // At the screen's own pixel size, so the page stays sharp when the canvas is scaled.
    const Content& c = Content::get();
    // Kept for repaintIfRescaled(), which compares these values with the current ones.
    paintedScale_ = c.scale();
    paintedOffset_ = {c.offsetX(), c.offsetY()};
    page_->paint(*pixels_, static_cast<int>(scrollY_), clear, paintedScale_);
    image_->pixels = pixels_;
    image_->isVisible = true;
}

void WebView::close() {
    if (!open_) return;
    // Cleared first, so a nested call to close() returns at once and late callbacks see a closed
    // view.
    open_ = false;
    stopLoading();
    if (HttpTransport* t = WebViews::get().transport())
        for (RequestId id : pictures_) t->cancel(id);
    pictures_.clear();
    page_->hide();
    if (group_) group_->removeSelf();
    group_.reset();
    frame_.reset();
    image_.reset();
    listener_ = nullptr;
    // Comes last, because the list may hold the final reference to this view; no member may be
    // touched afterwards.
    WebViews::get().forget(this);
}

WebViews& WebViews::get() {
    static WebViews* w = keepModule(new WebViews, Modules::Layer::Services,
                                    "platform.web_views");  // outlives exit: destructors of others may still call in
    return *w;
}

WebViewPtr WebViews::open(double cx, double cy, double width, double height) {
    auto v = std::make_shared<WebView>();
    v->id_ = next_++;
    v->x_ = cx;
    v->y_ = cy;
    v->w_ = std::max(width, 1.0);
    v->h_ = std::max(height, 1.0);
    // place() gets the top left corner, while x_ and y_ hold the centre.
    v->page_->place(cx - v->w_ / 2, cy - v->h_ / 2);

    GroupPtr layer = nativeLayer();
    v->group_ = newGroup(layer.get());
    v->group_->name = "webView";
    v->group_->clip = Bounds{cx - v->w_ / 2, cy - v->h_ / 2, cx + v->w_ / 2, cy + v->h_ / 2};
    v->frame_ = newRect(v->group_.get(), cx, cy, v->w_, v->h_);
    v->frame_->isHitTestable = true;
    // A native view takes every touch over its area: taps follow links, drags scroll.
    std::weak_ptr<WebView> weak = v;
    v->frame_->addTap([weak](const TapEvent& e) {
        if (auto view = weak.lock()) view->tapAt(e.x, e.y);
        return true;
    });
    v->frame_->addTouch([weak](const TouchEvent& e) {
        auto view = weak.lock();
        if (!view || !view->frame_) return true;
        if (e.phase == TouchPhase::Began) {
            view->dragStartScroll_ = view->scrollY_;
            Stage::get().setFocus(view->frame_.get(), e.id);
        } else if (e.phase == TouchPhase::Moved) {
            // The page follows the finger: a drag from y = 400 to 370 adds 30 to the scroll held
            // at the start. scrollTo() keeps the result within the page.
            view->scrollTo(view->dragStartScroll_ - (e.y - e.yStart));
        } else {
            Stage::get().setFocus(nullptr, e.id);
        }
        return true;
    });
    v->image_ = std::make_shared<ImageObject>();
    v->image_->name = "page";
    v->image_->x = cx;
    v->image_->y = cy;
    v->image_->width = v->w_;
    v->image_->height = v->h_;
    v->image_->isVisible = false;
    v->group_->insert(v->image_);
    v->paint();
    views_.push_back(v);
    // One hook serves all views. It is added with the first view and stays until reset(), even
    // while no view is open.
    if (!scaleHook_) {
        // A resized window: pages are painted again at its new pixel size (a
        // page in a frame of its own also moves with the letterbox).
        scaleHook_ = Runtime::get().addPhaseHook(FramePhase::Render,
                                                 [](const FrameEvent&) { WebViews::get().repaintIfRescaled(); });
    }
    return v;
}

void WebViews::repaintIfRescaled() {
    const Content& c = Content::get();
    const double now = c.scale();
    const std::pair<double, double> offset{c.offsetX(), c.offsetY()};
    auto stale = [&](const WebViewPtr& v) {
        return v->isOpen() && v->page_->loaded() && (v->paintedScale_ != now || v->paintedOffset_ != offset);
    };
    if (std::none_of(views_.begin(), views_.end(), stale)) return;  // each frame: nothing copied
    auto views = views_;                                            // a paint may open or close views
    for (auto& v : views)
        if (stale(v)) v->paint();
}

WebViewPtr WebViews::find(uint64_t id) const {
    for (const auto& v : views_) {
        if (v->id() == id) return v;
    }
    return nullptr;
}

void WebViews::forget(WebView* v) {
    std::erase_if(views_, [v](const WebViewPtr& p) { return p.get() == v; });
}

void WebViews::closeAll() {
    // close() removes the view from views_ through forget(), so the loop needs a copy.
    auto views = views_;
    for (auto& v : views) v->close();
}

nlohmann::json WebViews::state() const {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& v : views_) {
        list.push_back({{"id", v->id()},
                        {"tag", v->tag},
                        {"url", v->url()},
                        {"x", v->x()},
                        {"y", v->y()},
                        {"width", v->width()},
                        {"height", v->height()},
                        {"status", v->status()},
                        {"title", v->title()},
                        {"text", v->visibleText()},
                        {"scrollY", v->scrollY()},
                        {"links", v->visibleLinks()}});
    }
    return list;
}

void WebViews::closeBrowser() {
    auto views = views_;
    for (auto& v : views)
        if (v->tag == "browser") v->close();
}

WebViewPtr WebViews::openBrowser(const std::string& url) {
    closeBrowser();
    const Content& c = Content::get();
    auto v = open(c.W() / 2, c.H() / 2, c.W(), c.H());
    v->tag = "browser";
    v->setBackground(true);
    // Set before the first request, so that address is checked as well. Errors and web addresses
    // are accepted; for other addresses the listener acts itself and returns false, so the view
    // does not try to load them.
    v->setListener([](WebView& view, const WebRequest& r) {
        if (r.errorCode != 0 || isWeb(r.url)) return true;
        const std::string scheme = systemInfo().urlScheme + ":";
        // An empty scheme would leave just ":" to compare with, hence the separate test. With the
        // scheme "myapp", "myapp:open" matches.
        if (!systemInfo().urlScheme.empty() && r.url.compare(0, scheme.size(), scheme) == 0) {
            view.close();
            Lifecycle::get().notify({LifecycleType::OpenUrl, r.url});
        } else {
            UrlOpener::get().openURL(r.url);
        }
        return false;
    });
    // If the address has the app's own scheme, the listener closes the view during this call, and
    // the view returned is already closed.
    v->request(url);
    return v;
}

void WebViews::reset() {
    closeAll();
    next_ = 1;
    // Clearing the id lets the next open() add the hook again. The transport is kept.
    if (scaleHook_) Runtime::get().removePhaseHook(scaleHook_);
    scaleHook_ = 0;
}

}  // namespace platform::services
