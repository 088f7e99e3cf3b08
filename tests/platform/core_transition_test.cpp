/*
 * Runs tweens on display objects and checks the values they write, their completion callbacks and
 * how many are still active. A test fills a TweenParams, hands it to to() or from() together with
 * an object, and then moves time with advance() in milliseconds or with a single Runtime step.
 * to() leaves the object as it is until time moves, while from() changes it at once. The tweens
 * live in the Transitions singleton, so active() and cancelAll() reach beyond one object.
 */
#include <string>
#include <vector>

#include "support/platform_fixture.hpp"

using namespace platform;

namespace {

using CoreTransitions = PlatformTest;

TEST_F(CoreTransitions, LandExactlyOnTargetsAndCompleteOnce) {
    auto box = newRect(nullptr, 10, 20, 100, 50);
    int done = 0;
    DisplayObject* completed = nullptr;
    TweenParams p;
    p.time = 333;  // not a whole number of frames
    p.easing = "inOutCubic";
    p.x = 123.456;
    p.y = -7.1;
    p.xScale = 0.3;
    p.yScale = 2.7;
    p.rotation = 33.3;
    p.alpha = 0.1;
    p.width = 77.7;
    p.height = 0.9;
    p.onComplete = [&](DisplayObject* o) {
        ++done;
        completed = o;
    };
    TransitionId id = Transitions::get().to(box, p);
    // At 200 of 333 ms the progress is about 0.6, which inOutCubic turns into about 0.75. That
    // puts x near 10 + 113.456 * 0.75 = 95, strictly between both ends.
    advance(200);
    EXPECT_EQ(done, 0);
    EXPECT_GT(box->x, 10);
    EXPECT_LT(box->x, 123.456);
    advance(1000);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(completed, box.get());
    // The comparisons are exact, so the last update has to leave the target itself. Computing
    // start + (target - start) * 1 could miss a value by a rounding error.
    EXPECT_EQ(box->x, 123.456);
    EXPECT_EQ(box->y, -7.1);
    EXPECT_EQ(box->xScale, 0.3);
    EXPECT_EQ(box->yScale, 2.7);
    EXPECT_EQ(box->rotation, 33.3);
    EXPECT_EQ(box->alpha, 0.1);
    EXPECT_EQ(box->width, 77.7);
    EXPECT_EQ(box->height, 0.9);
    EXPECT_FALSE(Transitions::get().isActive(id));
    EXPECT_EQ(Transitions::get().active(), 0u);
}

TEST_F(CoreTransitions, FromJumpsAndComesBackToTheCurrentValues) {
    auto box = newRect(nullptr, 50, 60, 10, 10);
    TweenParams p;
    p.time = 100;
    p.alpha = 0;
    p.xScale = 0.2;
    // from() writes the given values immediately and takes the ones held before as its goal: alpha
    // runs from 0 to 1 and xScale from 0.2 to 1.
    Transitions::get().from(box, p);
    EXPECT_EQ(box->alpha, 0);
    EXPECT_EQ(box->xScale, 0.2);
    advance(200);
    EXPECT_EQ(box->alpha, 1);
    EXPECT_EQ(box->xScale, 1);
    EXPECT_EQ(box->x, 50);  // untouched
}

TEST_F(CoreTransitions, DelayedTweenStartsFromTheValueAtItsStart) {
    auto box = newRect(nullptr, 0, 0, 10, 10);
    TweenParams first;
    first.time = 100;
    first.x = 100;
    Transitions::get().to(box, first);
    TweenParams second;
    // The delay puts the legs end to end, 0 to 100 ms and 100 to 200 ms. A start value captured at
    // the to() call would be 0 and give 100 at 150 ms, outside the tolerance below.
    second.delay = 100;
    second.time = 100;
    second.x = 200;
    Transitions::get().to(box, second);
    advance(150);
    // Half way through the second leg, which starts at 100, not at 0.
    EXPECT_NEAR(box->x, 150, 10);
    advance(100);
    EXPECT_EQ(box->x, 200);
}

TEST_F(CoreTransitions, ZeroTimeLandsOnTheNextUpdate) {
    auto box = newRect(nullptr, 0, 0, 10, 10);
    int done = 0;
    TweenParams p;
    p.time = 0;
    p.x = 42;
    p.onComplete = [&](DisplayObject*) { ++done; };
    Transitions::get().to(box, p);
    // Even with no duration, to() writes nothing itself; the value and the callback both arrive
    // with the next step.
    EXPECT_EQ(box->x, 0);
    Runtime::get().step();
    EXPECT_EQ(box->x, 42);
    EXPECT_EQ(done, 1);
}

TEST_F(CoreTransitions, EasingsStartAtZeroAndEndAtOne) {
    const char* names[] = {"linear",     "inQuad",    "outQuad",    "inOutQuad",  "inCubic",  "outCubic",
                           "inOutCubic", "inQuart",   "outQuart",   "inOutQuart", "inExpo",   "outExpo",
                           "inOutExpo",  "inSine",    "outSine",    "inOutSine",  "inBack",   "outBack",
                           "inOutBack",  "inElastic", "outElastic", "inBounce",   "outBounce"};
    // The small tolerance leaves room for rounding in the curves that use sines or powers.
    for (const char* n : names) {
        Easing e = easingByName(n);
        EXPECT_NEAR(e(0), 0, 1e-12) << n;
        EXPECT_NEAR(e(1), 1, 1e-12) << n;
    }
    // There and back.
    EXPECT_EQ(easingByName("continuousLoop")(0.5), 1);
    // The loop is back at 0 when it ends, so it cannot be in the list above, which demands 1
    // there.
    EXPECT_EQ(easingByName("continuousLoop")(1), 0);
    // An unknown name behaves as linear instead of failing.
    EXPECT_EQ(easingByName("noSuchEase")(0.25), 0.25);
}

TEST_F(CoreTransitions, EasingShapes) {
    struct Case {
        const char* name;
        double t;
        double lo, hi;
    };
    // Equal bounds pin an exact value, as in 0.5 * 0.5 = 0.25 for inQuad. outExpo gives 1 - 2^-5 =
    // 0.96875. outBounce first touches the target at 1 / 2.75, where 7.5625 * t * t is 1 up to
    // rounding.
    const Case cases[] = {
        {"outBack", 0.8, 1.0 + 1e-6, 1.2},  // overshoots before settling
        {"inBack", 0.2, -0.2, -1e-6},       // pulls back first
        {"inQuad", 0.5, 0.25, 0.25},
        {"outQuad", 0.5, 0.75, 0.75},
        {"inOutCubic", 0.5, 0.5, 0.5},
        {"outExpo", 0.5, 0.96, 0.97},
        {"outBounce", 1.0 / 2.75, 1.0 - 1e-9, 1.0 + 1e-9},
    };
    for (const auto& c : cases) {
        const double v = easingByName(c.name)(c.t);
        EXPECT_GE(v, c.lo) << c.name;
        EXPECT_LE(v, c.hi) << c.name;
    }
}

TEST_F(CoreTransitions, OutBackOvershootsOnTheObjectAndLandsOnTarget) {
    auto box = newRect(nullptr, 0, 0, 10, 10);
    TweenParams p;
    p.time = 300;
    p.easing = "outBack";
    p.xScale = 1.0;
    // Set before to(), so that the tween has a way to go: the target 1.0 is also the scale a new
    // rect has.
    box->xScale = 0.2;
    Transitions::get().to(box, p);
    double peak = 0;
    // The overshoot is visible only between start and end, so it is sampled each frame. An eased
    // value of 1.1 gives 0.2 + 0.8 * 1.1 = 1.08.
    Runtime::get().addEnterFrame([&](const FrameEvent&) { peak = std::max(peak, box->xScale); });
    advance(400);
    EXPECT_GT(peak, 1.0);
    EXPECT_EQ(box->xScale, 1.0);
}

TEST_F(CoreTransitions, CancelOneByTagByObjectAndAll) {
    auto a = newRect(nullptr, 0, 0, 10, 10);
    auto b = newRect(nullptr, 0, 0, 10, 10);
    int completions = 0;
    auto tween = [&](const ObjectPtr& o, const std::string& tag) {
        TweenParams p;
        p.time = 100;
        p.x = 50;
        p.tag = tag;
        p.onComplete = [&](DisplayObject*) { ++completions; };
        return Transitions::get().to(o, p);
    };
    TransitionId one = tween(a, "");
    tween(a, "popup");
    tween(b, "popup");
    TransitionId keep = tween(b, "other");
    EXPECT_TRUE(Transitions::get().cancel(one));
    // An id is good for one successful cancel; afterwards it is unknown.
    EXPECT_FALSE(Transitions::get().cancel(one));
    Transitions::get().cancelTag("popup");
    EXPECT_EQ(Transitions::get().active(), 1u);
    EXPECT_TRUE(Transitions::get().isActive(keep));
    advance(200);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(a->x, 0);  // its tweens never ran

    tween(a, "");
    tween(b, "");
    Transitions::get().cancelObject(a.get());
    EXPECT_EQ(Transitions::get().active(), 1u);
    Transitions::get().cancelAll();
    EXPECT_EQ(Transitions::get().active(), 0u);
    advance(200);
    EXPECT_EQ(completions, 1);
}

TEST_F(CoreTransitions, RemovedObjectStopsWithoutCompleting) {
    auto group = newGroup();
    auto box = newRect(group.get(), 0, 0, 10, 10);
    int completions = 0;
    TweenParams p;
    p.time = 100;
    p.alpha = 0;
    p.onComplete = [&](DisplayObject*) { ++completions; };
    Transitions::get().to(box, p);
    advance(50);
    // The test still holds box, so the object outlives its removal. The tween has to end because
    // the object left the tree, not because it was destroyed.
    group->removeSelf();  // the child goes with it
    advance(200);
    EXPECT_EQ(completions, 0);
    EXPECT_EQ(Transitions::get().active(), 0u);
}

TEST_F(CoreTransitions, CompletionMayStartAndCancelTransitions) {
    auto box = newRect(nullptr, 0, 0, 10, 10);
    std::vector<std::string> log;
    // Captured by reference and filled in further down, after the callback is built but before
    // time moves.
    TransitionId other = 0;
    TweenParams p;
    p.time = 50;
    p.x = 10;
    p.onComplete = [&](DisplayObject*) {
        log.push_back("first");
        // The callback runs while transitions are being updated, so cancelling and adding here
        // must not upset that pass. The cancelled tween would have ended at 60 ms, just after this
        // one.
        Transitions::get().cancel(other);
        TweenParams next;
        next.time = 50;
        next.x = 20;
        next.onComplete = [&](DisplayObject*) { log.push_back("chained"); };
        Transitions::get().to(box, next);
    };
    Transitions::get().to(box, p);
    TweenParams q;
    q.time = 60;
    q.y = 5;
    q.onComplete = [&](DisplayObject*) { log.push_back("other"); };
    other = Transitions::get().to(box, q);
    advance(300);
    EXPECT_EQ(log, (std::vector<std::string>{"first", "chained"}));
    EXPECT_EQ(box->x, 20);
}

}  // namespace
