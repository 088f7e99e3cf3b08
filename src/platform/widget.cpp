/*
 * Builds two display groups, a turning ring and a clipped window dragged by touch, and attaches
 * each to the given parent or, without one, to the stage root. The ring turns on one repeating
 * timer, whose id doubles as the started flag. The window moves a single inner group by its y:
 * track() records where the touch and the content started and takes the stage focus, and later
 * moves place the content relative to that start. scrollTo() works on the same y, so both paths
 * first cancel a running tween that would fight over it.
 */
#include "platform/widget.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/transition.hpp"

namespace platform {

// ---- Spinner ----

Spinner::~Spinner() {
    if (timer_) Timers::get().cancel(timer_);
}

std::shared_ptr<Spinner> newSpinner(Group* parent, double x, double y) {
    auto s = std::make_shared<Spinner>();
    s->x = x;
    s->y = y;
    s->width = s->height = Spinner::kSize;
    s->name = "spinner";
    // Spokes around the centre, fading towards the tail.
    const double radius = Spinner::kSize * 0.34;
    for (int i = 0; i < Spinner::kSpokes; ++i) {
        const double deg = i * 360.0 / Spinner::kSpokes;
        const double rad = deg * std::numbers::pi / 180.0;
        // Angle 0 points up, since y grows downwards: spoke 0 sits at (0, -34), spoke 3 (90
        // degrees) at (34, 0).
        auto spoke = newRoundedRect(s.get(), radius * std::sin(rad), -radius * std::cos(rad), 10, 28, 5);
        spoke->rotation = deg;
        spoke->alpha = 0.25 + 0.75 * i / (Spinner::kSpokes - 1);
    }
    Group* g = parent ? parent : Stage::get().root().get();
    g->insert(s);
    return s;
}

void Spinner::start() {
    if (timer_ || removed()) return;
    // A weak reference, so the running timer does not keep the spinner alive.
    std::weak_ptr<DisplayObject> self = weak_from_this();
    timer_ = Timers::get().performWithDelay(
        kStepMs,
        [self](const TimerEvent& e) {
            auto obj = self.lock();
            if (!obj || obj->removed()) {
                Timers::get().cancel(e.id);
                if (obj) static_cast<Spinner&>(*obj).timer_ = 0;
                return;
            }
            // One spoke is 30 degrees; the wrap takes 330 to 0, so the angle never grows without
            // bound.
            obj->rotation = std::fmod(obj->rotation + 360.0 / kSpokes, 360.0);
        },
        0);
}

void Spinner::stop() {
    if (!timer_) return;
    Timers::get().cancel(timer_);
    timer_ = 0;
}

// ---- ScrollView ----

std::shared_ptr<ScrollView> newScrollView(Group* parent, const ScrollViewOptions& o) {
    auto v = std::make_shared<ScrollView>();
    v->name = "scrollView";
    v->x = o.left;
    v->y = o.top;
    v->viewW_ = std::max(0.0, o.width);
    v->viewH_ = std::max(0.0, o.height);
    v->width = v->viewW_;
    v->height = v->viewH_;
    v->scrollHeight_ = o.scrollHeight;
    v->clip = Bounds{0, 0, v->viewW_, v->viewH_};
    // An invisible backdrop so a drag can start on empty space.
    auto back = newRect(v.get(), v->viewW_ / 2, v->viewH_ / 2, v->viewW_, v->viewH_);
    back->alpha = 0;
    back->isHitTestable = true;
    back->name = "scrollArea";
    v->content_ = newGroup(v.get());
    v->content_->name = "scrollContent";
    // A shared_ptr in the listener would make a cycle, the view holding itself alive.
    ScrollView* raw = v.get();
    v->addTouch([raw](const TouchEvent& e) { return raw->onTouch(e); });
    Group* g = parent ? parent : Stage::get().root().get();
    g->insert(v);
    return v;
}

double ScrollView::scrollHeight() const {
    if (scrollHeight_ > 0) return scrollHeight_;
    // The content's own extent below the top of the view.
    double lowest = 0;
    for (const auto& c : content_->children()) {
        if (!c->isVisible) continue;
        const Bounds b = c->contentBounds();
        double lx, ly;
        // Bounds come in stage coordinates; going back to the content's own keeps the height the
        // same wherever it is scrolled.
        content_->contentToLocal(b.xMax, b.yMax, lx, ly);
        lowest = std::max(lowest, ly);
    }
    return lowest;
}

// A view of 400 over 1000 gives -600. Content shorter than the view gives 0, which pins it at the
// top.
double ScrollView::minScrollY() const { return std::min(0.0, viewH_ - scrollHeight()); }

void ScrollView::scrollTo(double y, double timeMs) {
    Transitions::get().cancelObject(content_.get());
    if (timeMs <= 0) {
        content_->y = y;
        return;
    }
    TweenParams p;
    p.time = timeMs;
    p.easing = "outQuad";
    p.y = y;
    Transitions::get().to(content_, p);
}

void ScrollView::takeFocus(const TouchEvent& e) {
    if (removed()) return;
    // The child lets go before track() takes the focus, so a release in its cancel handling cannot
    // undo ours. The view itself is skipped.
    if (e.target && e.target != this) {
        TouchEvent cancel = e;
        cancel.phase = TouchPhase::Cancelled;
        e.target->dispatchTouch(cancel);
    }
    track(e, true);
}

void ScrollView::track(const TouchEvent& e, bool drag) {
    Transitions::get().cancelObject(content_.get());
    tracking_ = true;
    dragging_ = drag;
    touchId_ = e.id;
    startTouchY_ = e.y;
    startContentY_ = content_->y;
    Stage::get().setFocus(this, e.id);
}

bool ScrollView::onTouch(const TouchEvent& e) {
    switch (e.phase) {
        case TouchPhase::Began:
            track(e, false);
            return true;
        case TouchPhase::Moved: {
            if (!tracking_ || e.id != touchId_) return false;
            // Distances in this view's own units.
            const double dy = (e.y - startTouchY_) / (yScale != 0 ? yScale : 1);
            // Stays set until the touch ends, even if the finger comes back within the threshold.
            if (!dragging_ && std::abs(dy) >= kDragThreshold) dragging_ = true;
            if (dragging_) content_->y = std::clamp(startContentY_ + dy, minScrollY(), 0.0);
            return true;
        }
        case TouchPhase::Ended:
        case TouchPhase::Cancelled:
            if (!tracking_ || e.id != touchId_) return false;
            tracking_ = false;
            dragging_ = false;
            Stage::get().setFocus(nullptr, e.id);
            return true;
    }
    return false;
}

}  // namespace platform
