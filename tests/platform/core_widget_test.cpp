/*
 * Checks the spinner and the scroll view by moving time and feeding touches to the Stage. Spinner
 * tests compare rotation and the number of pending timers, since the turning is driven by a timer.
 * Scroll tests share a fixture with one tappable cell inside the content. Touches go in at screen
 * positions, and the results are read back as scrollY, as tap counts or as the phases the cell
 * received.
 */
#include <string>
#include <vector>

#include "platform/widget.hpp"
#include "support/platform_fixture.hpp"

using namespace platform;

namespace {

using CoreWidgets = PlatformTest;

TEST_F(CoreWidgets, SpinnerTurnsStepByStepOnlyWhileStarted) {
    auto s = newSpinner(nullptr, 320, 548);
    EXPECT_EQ(s->width, 100);
    Bounds b = s->contentBounds();
    EXPECT_NEAR((b.xMin + b.xMax) / 2, 320, 1e-9);
    advance(500);
    EXPECT_EQ(s->rotation, 0);
    s->start();
    // A second timer would turn the spinner twice in the interval checked below.
    s->start();  // once is enough
    // One step takes 1000 / kSpokes ms and turns 360 / kSpokes degrees, so a full turn lasts a
    // second. The extra millisecond gets past the step's due time.
    advance(1000.0 / Spinner::kSpokes + 1);
    EXPECT_DOUBLE_EQ(s->rotation, 360.0 / Spinner::kSpokes);
    s->stop();
    const double stopped = s->rotation;
    advance(500);
    EXPECT_EQ(s->rotation, stopped);
    EXPECT_EQ(Timers::get().pending(), 0u);
}

TEST_F(CoreWidgets, RemovedSpinnerLeavesNoTimerBehind) {
    auto s = newSpinner(nullptr, 0, 0);
    s->start();
    // Removed without stop(), so the removal itself has to end the timer.
    s->removeSelf();
    advance(500);
    EXPECT_EQ(Timers::get().pending(), 0u);
}

class CoreScrollView : public PlatformTest {
protected:
    std::shared_ptr<ScrollView> view;
    std::shared_ptr<RectObject> cell;
    int cellTaps = 0;

    void SetUp() override {
        PlatformTest::SetUp();
        // The window covers y 250 to 750 on screen and its content is 1500 high, so scrollY ranges
        // from 0 down to 500 - 1500 = -1000. The cell, centred at content y 100, starts at screen
        // y 300 to 400.
        ScrollViewOptions o;
        o.top = 250;
        o.width = 640;
        o.height = 500;
        o.scrollHeight = 1500;
        view = newScrollView(nullptr, o);
        cell = newRect(view->content().get(), 320, 100, 300, 100);
        cell->addTap([this](const TapEvent&) {
            ++cellTaps;
            return true;
        });
    }
    void drag(double fromY, double toY) {
        Stage::get().touch(TouchPhase::Began, 320, fromY);
        Stage::get().touch(TouchPhase::Moved, 320, (fromY + toY) / 2);
        Stage::get().touch(TouchPhase::Moved, 320, toY);
        Stage::get().touch(TouchPhase::Ended, 320, toY);
    }
};

TEST_F(CoreScrollView, SmallMovesStayTapsLargeOnesDrag) {
    drag(350, 345);
    EXPECT_EQ(view->scrollY(), 0);
    Stage::get().tap(320, 350);  // cell centre: 250 + 100
    EXPECT_EQ(cellTaps, 1);
    // The full 300 count as scroll; the threshold is not subtracted once a drag has begun.
    drag(700, 400);
    EXPECT_EQ(view->scrollY(), -300);
    // The cell moved with the content.
    Bounds b = cell->contentBounds();
    EXPECT_DOUBLE_EQ(b.yMin, 250 + 50 - 300);
}

TEST_F(CoreScrollView, DragsStopAtBothEnds) {
    drag(400, 700);
    EXPECT_EQ(view->scrollY(), 0);
    // Five drags of -480 ask for -2400 in all, well past the end at -1000.
    for (int i = 0; i < 5; ++i) drag(740, 260);
    EXPECT_EQ(view->scrollY(), view->minScrollY());
    EXPECT_EQ(view->minScrollY(), 500 - 1500);
}

TEST_F(CoreScrollView, ContentOutsideTheWindowIsNeitherHitNorFound) {
    auto low = newRect(view->content().get(), 320, 900, 300, 100);  // below the window
    int lowTaps = 0;
    low->addTap([&](const TapEvent&) {
        ++lowTaps;
        return true;
    });
    TextOptions t;
    t.text = "下の行";
    t.x = 320;
    t.y = 900;
    newText(view->content().get(), t);
    // Content y 900 is at 250 + 900 = 1150 on screen, below the window's edge at 750. After
    // scrolling by -500 it is at 650, inside.
    Stage::get().tap(320, 1150);
    EXPECT_EQ(lowTaps, 0);
    EXPECT_EQ(Stage::get().findText("下の行"), nullptr);
    view->scrollTo(-500);
    Stage::get().tap(320, 650);
    EXPECT_EQ(lowTaps, 1);
    EXPECT_NE(Stage::get().findText("下の行"), nullptr);
}

TEST_F(CoreScrollView, ScrollToAnimatesOverItsTime) {
    view->scrollTo(-350, 100);
    EXPECT_EQ(view->scrollY(), 0);
    advance(50);
    EXPECT_LT(view->scrollY(), 0);
    EXPECT_GT(view->scrollY(), -350);
    advance(100);
    EXPECT_EQ(view->scrollY(), -350);
}

TEST_F(CoreScrollView, ContentTouchHandedOverBecomesADrag) {
    std::vector<std::string> phases;
    cell->addTouch([&](const TouchEvent& e) {
        phases.push_back(touchPhaseName(e.phase));
        // The first move covers 50, so kDragThreshold must stay below that for the hand-over to
        // happen here.
        if (e.phase == TouchPhase::Moved && std::abs(e.y - e.yStart) > ScrollView::kDragThreshold) view->takeFocus(e);
        return true;
    });
    Stage::get().touch(TouchPhase::Began, 320, 350);
    Stage::get().touch(TouchPhase::Moved, 320, 300);
    Stage::get().touch(TouchPhase::Moved, 320, 250);
    Stage::get().touch(TouchPhase::Ended, 320, 250);
    EXPECT_EQ(phases, (std::vector<std::string>{"began", "moved", "cancelled"}));
    // Scrolling counts from the hand-over at 300, not from the first touch at 350: 250 - 300 =
    // -50.
    EXPECT_EQ(view->scrollY(), -50);
}

}  // namespace
