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
    // Virtual mode only: move monotonic (and wall) time forward.
    void advance(double ms);
    // Virtual mode only: move monotonic time forward to exactly ms (never back).
    void advanceTo(double ms);

    // Wall clock, epoch seconds (os.time()).
    int64_t wallSeconds() const;
    void setWall(int64_t epoch);       // set the wall clock to this epoch second
    void jumpWall(int64_t seconds);    // move the wall clock (monotonic time stays)

    // Local calendar of the wall clock (TZ of the process).
    std::tm localTime() const;
    int localDate() const;             // YYYYMMDD

    // Tests: back to a fresh clock; in virtual mode at exactly 0 ms when asked.
    void reset(bool virtualMode = false);

private:
    Clock();
    bool virtual_ = false;
    double virtualMs_ = 0;             // monotonic time in virtual mode
    double realStartMs_ = 0;           // steady clock at start, real mode
    int64_t wallOffset_ = 0;           // added to the real wall clock (real mode)
    int64_t wallBase_ = 0;             // wall epoch at virtualMs_ == wallBaseMono_ (virtual mode)
    double wallBaseMono_ = 0;
};

}  // namespace platform
