#include "platform/services/web_view.hpp"

#include <algorithm>

#include "platform/services/native_layer.hpp"

namespace platform::services {

void WebView::setBackground(bool opaque) {
    opaque_ = opaque;
    draw();
}

void WebView::draw() {
    if (!group_) return;
    frame_->fill = opaque_ ? Color{255, 255, 255, 255} : Color{235, 240, 245, 200};
    label_->setText(url_.empty() ? "WebView" : url_);
}

bool WebView::request(const std::string& url) {
    WebRequest r;
    r.url = url;
    return simulate(r);
}

bool WebView::simulate(const WebRequest& r) {
    if (!open_) return false;
    auto keep = shared_from_this();   // the listener may close the view
    auto listener = listener_;        // ... and closing drops the listener
    bool allowed = !listener || listener(*this, r);
    bool followed = allowed && r.errorCode == 0;
    seen_.push_back({r, followed});
    if (followed && open_) {
        url_ = r.url;
        draw();
    }
    return followed && open_;
}

void WebView::close() {
    if (!open_) return;
    open_ = false;
    if (group_) group_->removeSelf();
    group_.reset();
    label_.reset();
    frame_.reset();
    listener_ = nullptr;
    WebViews::get().forget(this);
}

WebViews& WebViews::get() {
    static WebViews* w = new WebViews;   // outlives exit: destructors of others may still call in
    return *w;
}

WebViewPtr WebViews::open(double cx, double cy, double width, double height) {
    auto v = std::make_shared<WebView>();
    v->id_ = next_++;
    v->x_ = cx;
    v->y_ = cy;
    v->w_ = std::max(width, 1.0);
    v->h_ = std::max(height, 1.0);

    GroupPtr layer = nativeLayer();
    v->group_ = newGroup(layer.get());
    v->group_->name = "webView";
    v->group_->clip = Bounds{cx - v->w_ / 2, cy - v->h_ / 2, cx + v->w_ / 2, cy + v->h_ / 2};
    v->frame_ = newRect(v->group_.get(), cx, cy, v->w_, v->h_);
    v->frame_->stroke = Color{110, 120, 135, 255};
    v->frame_->strokeWidth = 2;
    v->frame_->isHitTestable = true;
    // A native view takes every touch over its area.
    v->frame_->addTap([](const TapEvent&) { return true; });
    v->frame_->addTouch([](const TouchEvent&) { return true; });
    TextOptions t;
    t.x = cx - v->w_ / 2 + 8;
    t.y = cy - v->h_ / 2 + 6;
    t.width = std::max(v->w_ - 16, 1.0);
    t.fontSize = 18;
    v->label_ = newText(v->group_.get(), t);
    v->label_->anchorX = 0;
    v->label_->anchorY = 0;
    v->label_->fill = Color{70, 80, 95, 255};
    v->draw();
    views_.push_back(v);
    return v;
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
    auto views = views_;
    for (auto& v : views) v->close();
}

nlohmann::json WebViews::state() const {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& v : views_) {
        list.push_back({{"id", v->id()}, {"tag", v->tag}, {"url", v->url()},
                        {"x", v->x()}, {"y", v->y()}, {"width", v->width()}, {"height", v->height()}});
    }
    return list;
}

void WebViews::reset() {
    closeAll();
    next_ = 1;
}

}  // namespace platform::services
