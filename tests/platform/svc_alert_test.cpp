/*
 * Checks the queue of open alerts: show() appends one, current() is the oldest still open, and
 * press() or cancel() closes one. press() works on the current alert and hands the button number
 * to its callback, while cancel() takes the id that show() returned and calls nothing. The tests
 * share the Alerts singleton and count on starting with no alert open.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/alert.hpp"
#include "support/platform_fixture.hpp"

using platform::Alerts;

namespace {

class AlertsTest : public PlatformTest {
protected:
    Alerts& alerts = Alerts::get();
};

TEST_F(AlertsTest, PressClosesTheAlertAndReportsTheOneBasedIndex) {
    std::vector<int> pressed;
    alerts.show("通信エラー", "msg", {"はい", "いいえ"}, [&](int i) { pressed.push_back(i); });
    ASSERT_NE(alerts.current(), nullptr);
    EXPECT_EQ(alerts.current()->title, "通信エラー");
    // Buttons count from 1, so 2 is the second label; 0 is not a button.
    EXPECT_TRUE(alerts.press(2));
    EXPECT_EQ(pressed, std::vector<int>{2});
    EXPECT_EQ(alerts.current(), nullptr);
    EXPECT_EQ(alerts.openCount(), 0u);
}

TEST_F(AlertsTest, OutOfRangePressLeavesTheAlertOpen) {
    int calls = 0;
    alerts.show("t", "m", {"OK", "Cancel"}, [&](int) { ++calls; });
    // With two buttons, 3 is the first number past the end.
    for (int n : {0, -1, 3, 100}) {
        SCOPED_TRACE(n);
        EXPECT_FALSE(alerts.press(n));
        EXPECT_EQ(alerts.openCount(), 1u);
    }
    EXPECT_EQ(calls, 0);
}

TEST_F(AlertsTest, PressWithoutAnAlertOrWithoutButtonsFails) {
    EXPECT_FALSE(alerts.press(1));
    // The callback is optional, and so are buttons: such an alert opens but cannot be pressed
    // away.
    alerts.show("t", "no buttons", {});
    EXPECT_FALSE(alerts.press(1));
    EXPECT_EQ(alerts.openCount(), 1u);
}

// Two alerts opened in one step read in the order they were opened.
TEST_F(AlertsTest, AlertsShowInTheOrderTheyWereOpened) {
    std::vector<std::string> order;
    alerts.show("first", "", {"OK"}, [&](int) { order.push_back("first"); });
    alerts.show("second", "", {"OK"}, [&](int) { order.push_back("second"); });
    EXPECT_EQ(alerts.current()->title, "first");
    EXPECT_TRUE(alerts.press(1));
    EXPECT_EQ(alerts.current()->title, "second");
    EXPECT_TRUE(alerts.press(1));
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
}

TEST_F(AlertsTest, CallbackMayOpenTheNextAlert) {
    // The new alert is opened while the press is still being handled. Closing must hit the pressed
    // alert and leave this one, whichever of the two steps comes first.
    alerts.show("retry?", "", {"OK"}, [&](int) { alerts.show("again", "", {"OK"}); });
    EXPECT_TRUE(alerts.press(1));
    ASSERT_NE(alerts.current(), nullptr);
    EXPECT_EQ(alerts.current()->title, "again");
    EXPECT_EQ(alerts.openCount(), 1u);
}

TEST_F(AlertsTest, CancelClosesWithoutCallbackAndOnlyThatAlert) {
    int calls = 0;
    auto a = alerts.show("a", "", {"OK"}, [&](int) { ++calls; });
    alerts.show("b", "", {"OK"});
    alerts.cancel(a);
    alerts.cancel(9999);  // unknown id: nothing happens
    EXPECT_EQ(calls, 0);
    ASSERT_EQ(alerts.openCount(), 1u);
    // With the front alert cancelled, the next in line becomes current.
    EXPECT_EQ(alerts.current()->title, "b");
}

TEST_F(AlertsTest, RevisionMovesOnEveryChangeOnly) {
    auto r0 = alerts.revision();
    auto id = alerts.show("a", "", {"OK"});
    auto r1 = alerts.revision();
    EXPECT_NE(r1, r0);
    // A refused press changes nothing, so the revision must stay; a watcher can compare revisions
    // to learn whether the alerts changed.
    EXPECT_FALSE(alerts.press(5));
    EXPECT_EQ(alerts.revision(), r1);
    alerts.cancel(id);
    EXPECT_NE(alerts.revision(), r1);
}

}  // namespace
