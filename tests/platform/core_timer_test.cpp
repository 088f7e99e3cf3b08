/*
 * Exercises timers, the frame loop, the clocks and the random source, which are shared instances
 * reached through get(). Time moves in whole frames, by advance() or a single Runtime step, so
 * results can be compared exactly. Several timer tests instead hand a later time straight to
 * Timers::update, which puts many due timers into one update without running the frames between.
 * Callbacks mostly append to a log or counter that is checked afterwards.
 */
#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "support/platform_fixture.hpp"
#include "support/random_draws_cases.hpp"

using namespace platform;

namespace {

using CoreTimers = PlatformTest;

TEST_F(CoreTimers, FireInDueOrderWithTiesInCreationOrder) {
    std::vector<std::string> log;
    auto note = [&](const std::string& tag) {
        return [&log, tag](const TimerEvent& e) { log.push_back(tag + std::to_string(e.count)); };
    };
    Timers::get().performWithDelay(300, note("c"));
    Timers::get().performWithDelay(100, note("a"), 3);
    Timers::get().performWithDelay(200, note("b1-"));
    Timers::get().performWithDelay(200, note("b2-"));
    // One update late enough for everything: each timer fires once, earliest first.
    Timers::get().update(Clock::get().monotonicMs() + 1000);
    EXPECT_EQ(log, (std::vector<std::string>{"a1", "b1-1", "b2-1", "c1"}));
}

TEST_F(CoreTimers, RepeatingTimerCountsTicksAndEndsAfterItsIterations) {
    std::vector<int> counts;
    std::vector<double> times;
    TimerId id = Timers::get().performWithDelay(
        100,
        [&](const TimerEvent& e) {
            counts.push_back(e.count);
            times.push_back(e.time);
        },
        3);
    advance(1000);
    EXPECT_EQ(counts, (std::vector<int>{1, 2, 3}));
    ASSERT_EQ(times.size(), 3u);
    // Fired on the first frame at or after each due time.
    EXPECT_GE(times[0], 100);
    // A frame lasts 1000/60 ms, about 16.67, so a timer can be late by less than that. The time is
    // compared with 100 directly, which relies on the clock starting from zero.
    EXPECT_LT(times[0], 100 + 1000.0 / 60);
    EXPECT_FALSE(Timers::get().isActive(id));
    EXPECT_EQ(Timers::get().pending(), 0u);
}

TEST_F(CoreTimers, ForeverTimerCancelledFromItsOwnCallback) {
    int fired = 0;
    TimerId id = 0;
    // Zero iterations means repeat without end. The callback reads id by reference, and it has its
    // value before the first frame runs.
    id = Timers::get().performWithDelay(
        50,
        [&](const TimerEvent& e) {
            ++fired;
            EXPECT_EQ(e.id, id);
            if (e.count == 4) {
                EXPECT_TRUE(Timers::get().cancel(e.id));
            }
        },
        0);
    // Long enough for some 40 firings at 50 ms, so stopping at 4 is the work of the cancel.
    advance(2000);
    EXPECT_EQ(fired, 4);
    EXPECT_FALSE(Timers::get().isActive(id));
    // A second cancel returns false, since the timer has already ended.
    EXPECT_FALSE(Timers::get().cancel(id));
}

TEST_F(CoreTimers, CallbackMayCancelALaterTimerOfTheSameUpdate) {
    int second = 0;
    TimerId later = 0;
    // Both timers are due at 10 ms and fire in creation order, so this one runs first. Cancelling
    // has to count at once, even for a timer already due in the running update.
    Timers::get().performWithDelay(10, [&](const TimerEvent&) { Timers::get().cancel(later); });
    later = Timers::get().performWithDelay(10, [&](const TimerEvent&) { ++second; });
    advance(100);
    EXPECT_EQ(second, 0);
}

// Cancelled timers are left behind and swept later: whatever the order of
// cancelling, firing and making, the rest fire as if the cancelled never were.
TEST_F(CoreTimers, ManyCancelledLeaveTheRestFiringInOrder) {
    struct Case {
        const char* what;
        std::vector<int> cancelled;  // by creation index, in this order
    };
    const int n = 200;
    std::vector<int> odd, firstHalf, lastHalfBackwards;
    for (int i = 1; i < n; i += 2) odd.push_back(i);
    for (int i = 0; i < n / 2; ++i) firstHalf.push_back(i);
    for (int i = n - 1; i >= n / 2; --i) lastHalfBackwards.push_back(i);
    const std::vector<Case> cases = {{"every other", odd},
                                     {"the first half", firstHalf},
                                     {"the last half, last first", lastHalfBackwards},
                                     {"none", {}}};
    for (const Case& c : cases) {
        Timers::get().cancelAll();
        std::vector<int> fired;
        std::vector<TimerId> ids;
        // Delays shrink as the index grows: timer 0 gets 210 ms and timer 199 gets 11. Firing
        // order is thus the reverse of creation order, and a mix-up between the two would show.
        for (int i = 0; i < n; ++i)
            ids.push_back(
                Timers::get().performWithDelay(10 + (n - i), [&fired, i](const TimerEvent&) { fired.push_back(i); }));
        for (int i : c.cancelled) EXPECT_TRUE(Timers::get().cancel(ids[static_cast<size_t>(i)])) << c.what;
        for (int i : c.cancelled)
            EXPECT_FALSE(Timers::get().cancel(ids[static_cast<size_t>(i)])) << c.what << ": twice";
        // Counts living timers alone: with every other one cancelled, 100 remain even if the
        // cancelled entries have not been swept yet.
        EXPECT_EQ(Timers::get().pending(), static_cast<size_t>(n) - c.cancelled.size()) << c.what;
        // A timer made after the sweep fires too, after the others.
        const TimerId late = Timers::get().performWithDelay(1000, [&fired](const TimerEvent&) { fired.push_back(-1); });
        Timers::get().update(Clock::get().monotonicMs() + 5000);
        std::vector<int> want;
        // Walks backwards because the timer made last is due first. The late timer, at 1000 ms,
        // follows them all as -1.
        for (int i = n - 1; i >= 0; --i)
            if (std::find(c.cancelled.begin(), c.cancelled.end(), i) == c.cancelled.end()) want.push_back(i);
        want.push_back(-1);
        EXPECT_EQ(fired, want) << c.what;
        EXPECT_FALSE(Timers::get().isActive(late));
        EXPECT_EQ(Timers::get().pending(), 0u) << c.what;
    }
}

TEST_F(CoreTimers, CancelAllFromACallbackStopsTheRestOfThatUpdate) {
    int fired = 0;
    for (int i = 0; i < 50; ++i)
        Timers::get().performWithDelay(10 + i, [&fired](const TimerEvent&) {
            ++fired;
            if (fired == 3) Timers::get().cancelAll();
        });
    // Due at 5 ms, so it fires before the counted ones and is waiting for its next turn when the
    // third of them, due at 12 ms, cancels everything. An endless timer must not come back after
    // that.
    const TimerId forever = Timers::get().performWithDelay(
        5, [](const TimerEvent&) {}, 0);
    Timers::get().update(Clock::get().monotonicMs() + 1000);
    EXPECT_EQ(fired, 3);
    EXPECT_EQ(Timers::get().pending(), 0u);
    EXPECT_FALSE(Timers::get().isActive(forever));
    // And timers made afterwards work as ever.
    Timers::get().performWithDelay(1, [&fired](const TimerEvent&) { ++fired; });
    // Uses a later time than the update before it, so the new timer is due whichever of the two
    // its delay is counted from.
    Timers::get().update(Clock::get().monotonicMs() + 2000);
    EXPECT_EQ(fired, 4);
}

// The inner timer has no delay and is due the moment it is made, yet it waits for the second step.
// Otherwise a callback that keeps making such timers would never let the update end.
TEST_F(CoreTimers, TimerMadeInACallbackWaitsForTheNextUpdate) {
    std::vector<std::string> log;
    Timers::get().performWithDelay(0, [&](const TimerEvent&) {
        log.push_back("outer");
        Timers::get().performWithDelay(0, [&](const TimerEvent&) { log.push_back("inner"); });
    });
    Runtime::get().step();
    EXPECT_EQ(log, (std::vector<std::string>{"outer"}));
    Runtime::get().step();
    EXPECT_EQ(log, (std::vector<std::string>{"outer", "inner"}));
}

TEST_F(CoreTimers, OddDelaysFireOnTheNextFrameAndNullCallbacksAreRefused) {
    // NaN compares false with everything, so a plain test of due time against now would never let
    // that timer fire. It has to be treated like zero, as does the negative delay.
    const double delays[] = {0, -5, std::numeric_limits<double>::quiet_NaN()};
    int fired = 0;
    for (double d : delays) Timers::get().performWithDelay(d, [&](const TimerEvent&) { ++fired; });
    // Zero is the id that stands for no timer; a refused callback leaves nothing pending either.
    EXPECT_EQ(Timers::get().performWithDelay(10, nullptr), 0u);
    Runtime::get().step();
    EXPECT_EQ(fired, 3);
    EXPECT_EQ(Timers::get().pending(), 0u);
}

TEST_F(CoreTimers, RepeatingTimerKeepsItsRhythmAcrossFrames) {
    // 1000 ms repeats must not drift by the frame rounding: 10 firings in 10 s.
    int fired = 0;
    Timers::get().performWithDelay(
        1000, [&](const TimerEvent&) { ++fired; }, 0);
    advance(10000);
    EXPECT_EQ(fired, 10);
}

// The comparison is exact on purpose. 1000/60 has no finite binary form, so adding a rounded frame
// length thousands of times could drift away from whole seconds. 61 seconds make 60 + 3600 = 3660
// frames.
TEST_F(CoreTimers, SixtyFramesAreExactlyOneSecond) {
    const double start = Clock::get().monotonicMs();
    advance(1000);
    EXPECT_EQ(Runtime::get().frameCount(), 60u);
    EXPECT_EQ(Clock::get().monotonicMs() - start, 1000.0);
    advance(60000);
    EXPECT_EQ(Runtime::get().frameCount(), 3660u);
    EXPECT_EQ(Clock::get().monotonicMs() - start, 61000.0);
    EXPECT_EQ(Clock::get().wallSeconds(), kWallEpoch + 61);
}

TEST_F(CoreTimers, AdvanceStepsWholeFramesUntilTheTimeHasPassed) {
    advance(10);  // less than a frame: one frame
    EXPECT_EQ(Runtime::get().frameCount(), 1u);
    advance(0);
    EXPECT_EQ(Runtime::get().frameCount(), 1u);
    // The target is 16.67 + 20 = 36.67 ms. The frame at 33.3 falls short of it, so one more is run
    // and time ends at 50.
    advance(20);  // 16.67 -> 50: two more frames (33.3, 50)
    EXPECT_EQ(Runtime::get().frameCount(), 3u);
    EXPECT_DOUBLE_EQ(Clock::get().monotonicMs(), 50.0);
}

// The hooks are added in a different order from the phases, so the log can't come out right by
// order of registration. The zero-length tween completes within the same step, after the
// enterFrame listeners and before rendering.
TEST_F(CoreTimers, FramePhasesRunInOrder) {
    std::vector<std::string> log;
    auto& rt = Runtime::get();
    rt.addPhaseHook(FramePhase::Render, [&](const FrameEvent&) { log.push_back("render"); });
    rt.addEnterFrame([&](const FrameEvent&) { log.push_back("enterFrame"); });
    rt.addPhaseHook(FramePhase::Physics, [&](const FrameEvent&) { log.push_back("physics"); });
    rt.addPhaseHook(FramePhase::Input, [&](const FrameEvent&) { log.push_back("input"); });
    Timers::get().performWithDelay(0, [&](const TimerEvent&) { log.push_back("timer"); });
    auto box = newRect(nullptr, 0, 0, 10, 10);
    TweenParams p;
    p.time = 0;
    p.x = 5;
    p.onComplete = [&](DisplayObject*) { log.push_back("transition"); };
    Transitions::get().to(box, p);
    rt.step();
    EXPECT_EQ(log, (std::vector<std::string>{"input", "timer", "physics", "enterFrame", "transition", "render"}));
}

// In frame 1, a removes itself and b, so b stays silent although its turn was still to come. The
// listener d, added by c during that frame, is first called in frame 2.
TEST_F(CoreTimers, EnterFrameListenersMayRemoveThemselvesAndOthers) {
    auto& rt = Runtime::get();
    std::vector<std::string> log;
    ListenerId a = 0, b = 0, c = 0;
    a = rt.addEnterFrame([&](const FrameEvent& e) {
        log.push_back("a" + std::to_string(e.frame));
        rt.removeEnterFrame(a);
        rt.removeEnterFrame(b);
    });
    b = rt.addEnterFrame([&](const FrameEvent&) { log.push_back("b"); });
    c = rt.addEnterFrame([&](const FrameEvent& e) {
        log.push_back("c" + std::to_string(e.frame));
        if (e.frame == 1) rt.addEnterFrame([&](const FrameEvent& f) { log.push_back("d" + std::to_string(f.frame)); });
    });
    rt.step();
    rt.step();
    rt.removeEnterFrame(c);
    EXPECT_EQ(log, (std::vector<std::string>{"a1", "c1", "c2", "d2"}));
}

// Jumping or setting the wall clock leaves monotonic time alone, the time that timers are updated
// against. After 1500 ms the wall reads one second more, not two: the half second is cut off.
TEST_F(CoreTimers, WallClockCanBeSetAndJumpedWithoutMovingMonotonicTime) {
    Clock& c = Clock::get();
    const double mono = c.monotonicMs();
    c.jumpWall(3600);
    EXPECT_EQ(c.wallSeconds(), kWallEpoch + 3600);
    c.setWall(1700000000);
    EXPECT_EQ(c.wallSeconds(), 1700000000);
    EXPECT_EQ(c.monotonicMs(), mono);
    advance(1500);
    EXPECT_EQ(c.wallSeconds(), 1700000001);
}

TEST_F(CoreTimers, LocalDateFollowsTheWallClock) {
    const char* oldTz = std::getenv("TZ");
    // Copied because setenv may invalidate the pointer that getenv returned. The time zone belongs
    // to the whole process, so it is put back at the end for the tests that follow.
    const std::string saved = oldTz ? oldTz : "";
    setenv("TZ", "UTC", 1);
    tzset();
    Clock::get().setWall(1766000000);  // 2025-12-17 19:33:20 UTC
    EXPECT_EQ(Clock::get().localDate(), 20251217);
    // 19:33:20 plus five hours is 00:33:20 on the next day, so the date moves from the 17th to the
    // 18th.
    Clock::get().jumpWall(5 * 3600);  // past midnight
    EXPECT_EQ(Clock::get().localDate(), 20251218);
    // Tests the pointer, not the copy, because a variable that was unset must be told apart from
    // one set to an empty string.
    if (oldTz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(CoreTimers, RandomIsReproducibleFromItsSeed) {
    auto draw = [] {
        std::vector<int64_t> v;
        for (int i = 0; i < 50; ++i) v.push_back(Random::get().range(1, 6));
        return v;
    };
    Random::get().seed(42);
    const auto first = draw();
    Random::get().seed(42);
    EXPECT_EQ(draw(), first);
    for (int64_t v : first) {
        EXPECT_GE(v, 1);
        EXPECT_LE(v, 6);
    }
    // uniform() includes 0 but never reaches 1, whereas range() includes both of its bounds.
    for (int i = 0; i < 1000; ++i) {
        const double u = Random::get().uniform();
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
    }
    EXPECT_EQ(Random::get().range(7, 7), 7);
    const int64_t swapped = Random::get().range(5, 3);  // reversed bounds still give [3, 5]
    EXPECT_GE(swapped, 3);
    EXPECT_LE(swapped, 5);
}

// The same draws from a seed whatever C++ library the build uses (the
// browser's build checks the same table).
TEST_F(CoreTimers, RandomDrawsAreTheSameInEveryBuild) {
    for (const auto& c : kumori::test::kRandomDrawsCases) {
        // Seeding per row makes the rows independent, but within a row the draws must be taken in
        // order. Standard distributions such as std::uniform_int_distribution may give different
        // numbers in each library, so drawing through one would break this table.
        Random::get().seed(c.seed);
        for (int64_t want : c.draws) EXPECT_EQ(Random::get().range(c.lo, c.hi), want) << "seed " << c.seed;
    }
}

}  // namespace
