#pragma once
// Every "now" of the app comes from here. Real time in the window; in headless
// mode and in tests time moves only when the frame loop or a test says so.
#include <cstdint>
#include <ctime>

namespace platform {

class Clock {
public:
    static Clock& get();

    // Virtual mode: monotonic time moves only through advance(); the wall clock
    // stays where it was set plus the monotonic time advanced since.
    void setVirtual(bool on);
    bool isVirtual() const { return virtual_; }

    // Monotonic milliseconds since start (system.getTimer()).
    double monotonicMs() const;
    // Real mode: while held, monotonic time stands still (the game paused:
    // its timers and transitions wait), and goes on from there when let go.
    // The wall clock is not held. Virtual time moves only when told anyway.
    void hold(bool on);
    bool held() const { return heldAtMs_ >= 0; }
    // Virtual mode only: move monotonic (and wall) time forward.
    void advance(double ms);
    // Virtual mode only: move monotonic time forward to exactly ms (never back).
    void advanceTo(double ms);

    // Wall clock, epoch seconds (os.time()).
    int64_t wallSeconds() const;
    // The wall clock can be set within the years 1 to 9999 (UTC): far beyond
    // any real date, and far from where the arithmetic on it would overflow.
    static constexpr int64_t kWallMin = -62135596800;  // 0001-01-01T00:00:00Z
    static constexpr int64_t kWallMax = 253402300799;  // 9999-12-31T23:59:59Z
    // Set the wall clock to this epoch second; false (and no change) outside the range.
    bool setWall(int64_t epoch);
    // Move the wall clock (monotonic time stays); false (and no change) when
    // that would leave the range.
    bool jumpWall(int64_t seconds);

    // Local calendar of the wall clock (TZ of the process).
    std::tm localTime() const;
    int localDate() const;  // YYYYMMDD

    // Tests: back to a fresh clock; in virtual mode at exactly 0 ms when asked.
    void reset(bool virtualMode = false);

private:
    Clock();
    bool virtual_ = false;
    double virtualMs_ = 0;    // monotonic time in virtual mode
    double realStartMs_ = 0;  // steady clock at start, real mode
    double heldAtMs_ = -1;    // monotonic time when held, -1 when not
    int64_t wallOffset_ = 0;  // added to the real wall clock (real mode)
    int64_t wallBase_ = 0;    // wall epoch at virtualMs_ == wallBaseMono_ (virtual mode)
    double wallBaseMono_ = 0;
};

}  // namespace platform
