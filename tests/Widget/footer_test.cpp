// The navigation bar along the bottom of the main screens.
#include "Widget/footer.hpp"

#include <gtest/gtest.h>

#include "support/hud_fixture.hpp"

using namespace kumori;

namespace {

// The listener is registered on the footer module, not on a bar, and before a test makes its bar,
// so taps on any instance end up in events.
class FooterTest : public HudTest {
protected:
    std::vector<Event> events;
    Listener onEvent = makeListener([this](const Event& e) { events.push_back(e); });

    void SetUp() override {
        HudTest::SetUp();
        footer().addEventListener(onEvent);
    }
};

TEST_F(FooterTest, TheBarLiesAlongTheBottomEdge) {
    auto f = footer().new_();
    auto g = f->show();
    auto b = g->contentBounds();
    EXPECT_DOUBLE_EQ(b.yMax, globals().H);
    EXPECT_DOUBLE_EQ(b.xMin, 0);
    EXPECT_DOUBLE_EQ(b.xMax, globals().W);
    EXPECT_EQ(picturesOf(*g), std::vector<std::string>{"Images/play/footer.png"});
}

TEST_F(FooterTest, EachQuarterReportsItsValueAndPlaysPush) {
    auto f = footer().new_();
    auto bar = f->show()->contentBounds();
    const double y = globals().H - 10;
    // The bar's 640 units fall into quarters of 160, so the x values sit one unit either side of
    // each inner border: 159 is still home, 161 already charge.
    const struct {
        double x;
        const char* value;
    } cases[] = {
        {1, "home"},    {159, "home"},  {161, "charge"}, {319, "charge"},
        {321, "story"}, {479, "story"}, {481, "ads"},    {639, "ads"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        // Events and sounds of the previous tap must go first, or the checks for exactly one of
        // each would count them too.
        events.clear();
        platform::audio::Audio::get().reset();
        platform::Stage::get().tap(c.x, y);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0]["name"], "footer-tapEventListener");
        EXPECT_EQ(events[0]["value"], c.value);
        EXPECT_EQ(played(), std::vector<std::string>{"Audio/push.mp3"});
    }
    events.clear();
    platform::Stage::get().tap(320, bar.yMin - 2);  // just above the bar
    EXPECT_TRUE(events.empty());
}

TEST_F(FooterTest, ShowBuildsOnceAndHideTakesItAway) {
    auto f = footer().new_();
    auto g = f->show();
    EXPECT_EQ(f->show(), g);
    EXPECT_EQ(platform::Stage::get().root()->numChildren(), 1u);
    f->hide();
    f->hide();
    EXPECT_TRUE(g->removed());
    // Point x 80 lies in the home quarter, so a bar still answering after hide() would add an
    // event here.
    platform::Stage::get().tap(80, globals().H - 10);
    EXPECT_TRUE(events.empty());
    EXPECT_NE(f->show(), g);
}

}  // namespace
