// The clock held while the game is paused (a phone turned sideways): its
// timers and transitions wait, and the wall clock goes on.
#include <chrono>
#include <thread>

#include "support/platform_fixture.hpp"

using namespace platform;

namespace {

using CoreClock = PlatformTest;

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

TEST_F(CoreClock, HeldRealTimeStandsStillAndGoesOnFromThere) {
    Clock& c = Clock::get();
    c.reset(false);
    const double before = c.monotonicMs();
    c.hold(true);
    EXPECT_TRUE(c.held());
    const double at = c.monotonicMs();
    EXPECT_GE(at, before);
    sleepMs(40);
    EXPECT_EQ(c.monotonicMs(), at);
    // Holding again changes nothing.
    c.hold(true);
    EXPECT_EQ(c.monotonicMs(), at);
    c.hold(false);
    EXPECT_FALSE(c.held());
    const double after = c.monotonicMs();
    EXPECT_GE(after, at);
    EXPECT_LT(after - at, 30) << "the held time was not taken out";
    sleepMs(20);
    EXPECT_GE(c.monotonicMs(), after + 15);
    c.reset(true);
}

TEST_F(CoreClock, VirtualTimeIsNotHeldAndLeavingRealTimeLetsGo) {
    Clock& c = Clock::get();
    c.reset(true);
    c.hold(true);
    EXPECT_FALSE(c.held());
    c.advance(100);
    EXPECT_EQ(c.monotonicMs(), 100);

    c.reset(false);
    c.hold(true);
    const double at = c.monotonicMs();
    c.setVirtual(true);
    EXPECT_FALSE(c.held());
    EXPECT_NEAR(c.monotonicMs(), at, 5);
    c.reset(true);
}

}  // namespace
