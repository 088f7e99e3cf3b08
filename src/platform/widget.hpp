#pragma once
// The widgets the game takes from the platform: a spinner and a vertical
// scroll view.
#include <memory>

#include "platform/display.hpp"
#include "platform/timer.hpp"

namespace platform {

// A 100 x 100 ring of spokes centred on its (x, y); while started it turns
// one spoke further every step.
class Spinner : public Group {
public:
    static constexpr double kSize = 100;
    static constexpr int kSpokes = 12;
    static constexpr double kStepMs = 1000.0 / kSpokes;  // one turn a second

    ~Spinner() override;
    void start();
    void stop();
    bool isStarted() const { return timer_ != 0; }

private:
    friend std::shared_ptr<Spinner> newSpinner(Group*, double, double);
    TimerId timer_ = 0;
};

std::shared_ptr<Spinner> newSpinner(Group* parent, double x, double y);

struct ScrollViewOptions {
    double left = 0, top = 0;  // top-left corner in the parent
    double width = 640, height = 1136;
    double scrollHeight = 0;  // height of the scrolled area; 0 = the content's own
};

// A clipped window over `content()`, dragged vertically by touch. Content y 0
// is the top; scrolling down gives negative offsets. A touch becomes a drag
// once it has moved kDragThreshold; until then taps reach the content.
class ScrollView : public Group {
public:
    static constexpr double kDragThreshold = 10;

    // Put the scrolled objects here.
    const GroupPtr& content() const { return content_; }
    void setScrollHeight(double h) { scrollHeight_ = h; }
    double scrollHeight() const;
    double viewWidth() const { return viewW_; }
    double viewHeight() const { return viewH_; }

    // Moves the content to offset y (0 = top) over timeMs; 0 = at once.
    void scrollTo(double y, double timeMs = 0);
    double scrollY() const { return content_->y; }
    // Lowest offset a drag can reach (the bottom of the scrolled area).
    double minScrollY() const;
    bool isDragging() const { return dragging_; }

    // For content objects that take touches themselves: hands this touch to
    // the scroll view, which then drags (cancels what it sent them before).
    void takeFocus(const TouchEvent& e);

private:
    friend std::shared_ptr<ScrollView> newScrollView(Group*, const ScrollViewOptions&);
    bool onTouch(const TouchEvent& e);
    void track(const TouchEvent& e, bool drag);
    GroupPtr content_;
    double viewW_ = 0, viewH_ = 0, scrollHeight_ = 0;
    bool tracking_ = false, dragging_ = false;
    uint64_t touchId_ = 0;
    double startTouchY_ = 0, startContentY_ = 0;
};

std::shared_ptr<ScrollView> newScrollView(Group* parent, const ScrollViewOptions& o);

}  // namespace platform
