/*
 * Gives out monotonic milliseconds and wall-clock seconds from one shared object, run either by
 * the system's clocks or by numbers moved by hand. In real mode both times are a system clock
 * corrected by a stored offset, worked out at the call. In virtual mode monotonic time is a stored
 * number, and wall time is a base plus the monotonic time passed since that base was taken.
 */
#include "platform/clock.hpp"

#include <chrono>
#include <cmath>

namespace platform {
namespace {

double steadyMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

int64_t systemSeconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

Clock& Clock::get() {
    static Clock* clock = new Clock;  // outlives exit: destructors of others may still call in
    return *clock;
}

Clock::Clock() { reset(); }

void Clock::reset(bool virtualMode) {
    virtual_ = virtualMode;
    virtualMs_ = 0;
    realStartMs_ = steadyMs();
    heldAtMs_ = -1;
    wallOffset_ = 0;
    wallBase_ = 0;
    wallBaseMono_ = 0;
}

void Clock::setVirtual(bool on) {
    if (on == virtual_) return;
    // Let go first: hold() does nothing in virtual mode, so a hold carried over could not be
    // released there.
    hold(false);
    // Both clocks carry on from where they are.
    const double mono = monotonicMs();
    const int64_t wall = wallSeconds();
    virtual_ = on;
    if (on) {
        virtualMs_ = mono;
        wallBase_ = wall;
        wallBaseMono_ = mono;
    } else {
        realStartMs_ = steadyMs() - mono;
        wallOffset_ = wall - systemSeconds();
    }
}

double Clock::monotonicMs() const {
    if (virtual_) return virtualMs_;
    return heldAtMs_ >= 0 ? heldAtMs_ : steadyMs() - realStartMs_;
}

void Clock::hold(bool on) {
    if (virtual_ || on == held()) return;
    if (on) {
        heldAtMs_ = steadyMs() - realStartMs_;
    } else {
        // The time held is taken out: monotonic time goes on from where it stood.
        realStartMs_ = steadyMs() - heldAtMs_;
        heldAtMs_ = -1;
    }
}

void Clock::advance(double ms) {
    if (virtual_ && ms > 0) virtualMs_ += ms;
}

void Clock::advanceTo(double ms) {
    if (virtual_ && ms > virtualMs_) virtualMs_ = ms;
}

int64_t Clock::wallSeconds() const {
    if (!virtual_) return systemSeconds() + wallOffset_;
    // Whole seconds only: base taken at 500 ms and time now 2999 ms gives 2499 / 1000, so 2
    // seconds are added.
    return wallBase_ + static_cast<int64_t>(std::floor((virtualMs_ - wallBaseMono_) / 1000.0));
}

bool Clock::setWall(int64_t epoch) {
    if (epoch < kWallMin || epoch > kWallMax) return false;
    if (virtual_) {
        wallBase_ = epoch;
        // The base moves along with the epoch, or time advanced before this call would be added
        // again.
        wallBaseMono_ = virtualMs_;
    } else {
        wallOffset_ = epoch - systemSeconds();
    }
    return true;
}

bool Clock::jumpWall(int64_t seconds) {
    // Both sides stay far inside int64_t: the wall clock is within the range.
    const int64_t now = wallSeconds();
    if (seconds > kWallMax - now || seconds < kWallMin - now) return false;
    if (virtual_)
        wallBase_ += seconds;
    else
        wallOffset_ += seconds;
    return true;
}

std::tm Clock::localTime() const {
    const std::time_t t = static_cast<std::time_t>(wallSeconds());
    std::tm out{};
    localtime_r(&t, &out);
    return out;
}

int Clock::localDate() const {
    const std::tm t = localTime();
    // tm_year counts from 1900 and tm_mon from 0: 124, 2, 5 gives 20240305.
    return (t.tm_year + 1900) * 10000 + (t.tm_mon + 1) * 100 + t.tm_mday;
}

}  // namespace platform
