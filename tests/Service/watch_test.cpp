/*
 * Tests a timer that measures a window on the wall clock and counts it down in one-second ticks.
 * boarder_time marks where the window began; getDiff looks at the two-minute run, while init and
 * getDiffTime ask whether the longer recovery is still open, and getDiffTime leaves the remaining
 * seconds in diffTime before startTimer begins. advance takes milliseconds and moves both the
 * ticks and the wall clock, whereas jumpWall moves the wall clock alone, which is how a sleeping
 * app is imitated. Event names begin with the timer's name.
 */
#include "Service/watch.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/platform_fixture.hpp"

using kumori::Event;
using kumori::Watch;

namespace {

class WatchTest : public PlatformTest {
protected:
    std::vector<Event> events;
    kumori::Listener recorder = kumori::makeListener([this](const Event& e) { events.push_back(e); });

    std::shared_ptr<Watch> make(const std::string& name) {
        auto w = kumori::watch::newWatch(name);
        w->addEventListener(recorder);
        return w;
    }
    double now() const { return static_cast<double>(platform::Clock::get().wallSeconds()); }
    std::vector<Event> named(const std::string& name) const {
        std::vector<Event> out;
        for (const auto& e : events)
            if (e["name"] == name) out.push_back(e);
        return out;
    }
};

TEST_F(WatchTest, GetDiffFollowsTheTwoMinuteRun) {
    struct Case {
        double boarderOffset;
        std::optional<double> expected;
    };
    // Seconds left are 120 minus the time since boarder_time: 45 seconds in leaves 75. At 120
    // seconds the run is over and there is no value, not 0; a start in the future is capped at
    // 120.
    const Case cases[] = {
        {0, 120}, {-45, 75}, {-119, 1}, {-120, std::nullopt}, {-500, std::nullopt}, {+30, 120},
    };
    auto w = make("fever_timer");
    for (const auto& c : cases) {
        w->boarder_time = now() + c.boarderOffset;
        EXPECT_EQ(w->getDiff(), c.expected) << "offset " << c.boarderOffset;
    }
}

TEST_F(WatchTest, FreshTimerInitFinishesAndKeepsDiffTime) {
    auto w = make("fever_timer");
    // With no boarder_time set, init finds no open window: it returns -1 and sends the finish
    // event, where an open one gives 0 and the process event.
    EXPECT_EQ(w->init(), -1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["name"], "fever_timer-init-finish");
    EXPECT_EQ(w->diffTime, 0);
}

TEST_F(WatchTest, InitReportsAnOpenWindow) {
    auto w = make("share_timer");
    w->setRecoverTime(1800);
    w->boarder_time = now() - 100;
    EXPECT_EQ(w->init(), 0);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["name"], "share_timer-init-process");
    EXPECT_EQ(w->diffTime, 1700);
}

TEST_F(WatchTest, FeverRecoveryCountsTheTimeReallyLeftDownToZero) {
    auto w = make("fever_timer");
    w->boarder_time = now();
    // Only the wall clock moves here, so the two minutes pass without a tick.
    platform::Clock::get().jumpWall(120);
    w->setRecoverTime(3600);
    ASSERT_EQ(w->getDiffTime(), 0);
    EXPECT_EQ(w->diffTime, 3600 - 120);
    w->startTimer();

    advance(900);
    EXPECT_TRUE(events.empty());
    advance(200);
    auto counting = named("fever_timer-startTimerListener-counting");
    ASSERT_EQ(counting.size(), 1u);
    // The window began with the run, two minutes ago.
    EXPECT_EQ(counting[0]["time"], "57:59");
    EXPECT_EQ(counting[0]["count"], 1);

    // The first tick has already come, so 3479 more bring the count to 3480, the value of
    // diffTime.
    advance((3480 - 1) * 1000.0);
    counting = named("fever_timer-startTimerListener-counting");
    ASSERT_EQ(counting.size(), 3480u);
    EXPECT_EQ(counting[1]["time"], "57:58");
    EXPECT_EQ(counting.back()["time"], "0:00");
    EXPECT_EQ(counting.back()["count"], 3480);
    auto updates = named("fever_timer-startTimerListener-update");
    ASSERT_EQ(updates.size(), 1u);
    // The update follows the tick that reached diffTime.
    EXPECT_EQ(events.back()["name"], "fever_timer-startTimerListener-update");

    // Spent: no more ticks, and it cannot be restarted before stopTimer.
    size_t before = events.size();
    advance(5000);
    EXPECT_EQ(events.size(), before);
    // A finished count still has is_timer set, and startTimer does nothing until stopTimer has
    // cleared it.
    w->startTimer();
    advance(2000);
    EXPECT_EQ(events.size(), before);
    EXPECT_TRUE(w->is_timer);

    w->stopTimer();
    EXPECT_FALSE(w->is_timer);
    EXPECT_FALSE(w->event.has_value());
    w->startTimer();
    advance(1001);
    EXPECT_GT(events.size(), before);
}

TEST_F(WatchTest, ClosedWindowUpdatesOnTheFirstTick) {
    auto w = make("fever_timer");
    // -1 means closed, yet startTimer may still follow: the first tick counts and then updates at
    // once, so a caller waiting for the update still gets it.
    ASSERT_EQ(w->getDiffTime(), -1);
    EXPECT_EQ(w->diffTime, 0);
    w->startTimer();
    advance(1001);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["name"], "fever_timer-startTimerListener-counting");
    EXPECT_EQ(events[0]["count"], 1);
    EXPECT_EQ(events[1]["name"], "fever_timer-startTimerListener-update");
    advance(3000);
    EXPECT_EQ(events.size(), 2u);
}

TEST_F(WatchTest, GetRecoverTimeShrinksToTheTimeLeft) {
    auto w = make("share_timer");
    w->setRecoverTime(1800);
    w->boarder_time = now() - 600;
    EXPECT_EQ(w->getRecoverTime(), 1200);
    // The time left is taken from the full 1800, not from the last result: 1800 - 900 = 900, where
    // starting from 1200 would give 300.
    platform::Clock::get().jumpWall(300);
    EXPECT_EQ(w->getRecoverTime(), 900);
    w->boarder_time = now();
    EXPECT_EQ(w->getRecoverTime(), 1800);
    EXPECT_EQ(w->recover_time, 1800);
    EXPECT_EQ(w->original_receover_time, 1800);
}

TEST_F(WatchTest, ShareTimerRefreshedEveryTickEndsWithItsThirtyMinutes) {
    // The play scene refreshes the share clock on every tick, as here.
    auto w = make("share_timer");
    w->setRecoverTime(1800);
    w->boarder_time = now();
    ASSERT_EQ(w->getDiffTime(), 0);
    w->startTimer();
    auto refresh = kumori::makeListener([&w](const Event& e) {
        if (e["name"] != "share_timer-startTimerListener-counting") return;
        // boarder_time stays the same, so refreshing does not lengthen the window, and startTimer
        // on a running count leaves it going: the count is 2 on the second tick.
        w->getRecoverTime();
        w->getDiffTime();
        w->startTimer();
    });
    w->addEventListener(refresh);
    advance(1001);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["time"], "29:59");
    advance(1000);
    EXPECT_EQ(events[1]["time"], "29:58");
    EXPECT_EQ(events[1]["count"], 2);

    advance(600 * 1000.0);
    EXPECT_TRUE(named("share_timer-startTimerListener-update").empty()) << "ten minutes in";
    EXPECT_EQ(named("share_timer-startTimerListener-counting").back()["time"], "19:58");
    // 602 ticks have passed; 1196 more make 1798, two seconds short of the end.
    advance((1800 - 602 - 2) * 1000.0);
    EXPECT_TRUE(named("share_timer-startTimerListener-update").empty());
    advance(2000);
    EXPECT_EQ(named("share_timer-startTimerListener-update").size(), 1u);
    EXPECT_EQ(named("share_timer-startTimerListener-counting").back()["time"], "0:00");
    w->removeEventListener(refresh);
}

TEST_F(WatchTest, ACountFromAnEarlierVisitEndsWithTheWindow) {
    // The recovery began at the end of the run; the player comes back 15
    // minutes later and the scene asks the still running count again.
    auto w = make("fever_timer");
    w->boarder_time = now() - 120;
    w->setRecoverTime(3600);
    w->getDiffTime();
    w->startTimer();
    advance(900 * 1000.0 + 100);
    EXPECT_EQ(w->getRecoverTime(), 3600 - 120 - 900);
    // The count stands at 900 and diffTime is now 2580. Comparing the two would end it after 1680
    // more ticks, but the window has 2580 seconds left, and that is what decides.
    ASSERT_EQ(w->getDiffTime(), 0);
    EXPECT_EQ(w->diffTime, 3600 - 120 - 900);
    w->startTimer();
    advance(1000);
    EXPECT_EQ(named("fever_timer-startTimerListener-counting").back()["time"], "42:59");
    advance((2579 - 1) * 1000.0);
    EXPECT_TRUE(named("fever_timer-startTimerListener-update").empty()) << "one second before the end";
    advance(1000);
    EXPECT_EQ(named("fever_timer-startTimerListener-update").size(), 1u);
}

TEST_F(WatchTest, AFreshTimerAtAStartHalfAnHourAfterTheFeverWaitsTheOtherHalf) {
    auto w = make("fever_timer");
    // Without setRecoverTime the window is 3600 seconds, so 1800 are left.
    w->boarder_time = now() - 1800;
    EXPECT_EQ(w->init(), 0);
    EXPECT_EQ(events[0]["name"], "fever_timer-init-process");
    w->getRecoverTime();
    ASSERT_EQ(w->getDiffTime(), 0);
    EXPECT_EQ(w->diffTime, 1800);
    w->startTimer();
    advance(1500);
    EXPECT_TRUE(named("fever_timer-startTimerListener-update").empty());
    EXPECT_EQ(named("fever_timer-startTimerListener-counting").back()["time"], "29:59");
    w->stopTimer();
    // The next visit finds the window as open as the clock says.
    EXPECT_EQ(w->init(), 0);
}

TEST_F(WatchTest, ATimeJumpWhileCountingEndsTheWindowByTheClock) {
    auto w = make("fever_timer");
    w->setRecoverTime(3600);
    w->boarder_time = now();
    w->getDiffTime();
    w->startTimer();
    advance(1001);
    platform::Clock::get().jumpWall(3000);  // the app slept
    // 1 + 3000 + 1 seconds are gone, which leaves 598, shown as 9:58, although only two ticks were
    // counted.
    advance(1000);
    EXPECT_EQ(named("fever_timer-startTimerListener-counting").back()["time"], "9:58");
    platform::Clock::get().jumpWall(700);
    advance(1000);
    EXPECT_EQ(named("fever_timer-startTimerListener-update").size(), 1u);
}

TEST_F(WatchTest, StartTwiceRunsOneCount) {
    auto w = make("fever_timer");
    w->setRecoverTime(3600);
    w->boarder_time = now();
    w->getDiffTime();
    w->startTimer();
    w->startTimer();
    advance(3001);
    EXPECT_EQ(named("fever_timer-startTimerListener-counting").size(), 3u);
}

TEST_F(WatchTest, StopBeforeTheFirstTickKeepsTheCountRunning) {
    auto w = make("fever_timer");
    w->boarder_time = now();
    w->getDiffTime();
    w->startTimer();
    // Before the first tick stopTimer changes nothing, so a caller has to stop again once a tick
    // has come.
    w->stopTimer();
    EXPECT_TRUE(w->is_timer);
    advance(1001);
    EXPECT_EQ(named("fever_timer-startTimerListener-counting").size(), 1u);
    w->stopTimer();
    advance(3000);
    EXPECT_EQ(named("fever_timer-startTimerListener-counting").size(), 1u);
    EXPECT_FALSE(w->is_timer);
}

TEST_F(WatchTest, DestroyedTimerStopsTicking) {
    auto w = make("fever_timer");
    w->boarder_time = now();
    w->getDiffTime();
    w->startTimer();
    // A pending tick has to be dropped with the timer; the recorder lives on in the fixture and
    // would show a late one.
    w.reset();
    advance(2001);  // must not call into the destroyed object
    EXPECT_TRUE(events.empty());
}

}  // namespace
