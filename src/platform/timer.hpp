#pragma once
// One-shot and repeating timers (timer.performWithDelay), fired by the frame loop
// in due order.
#include <cstdint>
#include <functional>
#include <vector>

namespace platform {

using TimerId = uint64_t;  // 0 is never a valid id

struct TimerEvent {
    TimerId id = 0;
    int count = 0;    // 1 for the first firing, 2 for the second, ...
    double time = 0;  // monotonic ms when it fired
};

class Timers {
public:
    static Timers& get();

    // Fires after delayMs, `iterations` times (0 or less = forever), every
    // delayMs. A null callback gives 0.
    TimerId performWithDelay(double delayMs, std::function<void(const TimerEvent&)> fn, int iterations = 1);
    bool cancel(TimerId id);  // true when it was pending
    bool isActive(TimerId id) const;
    void cancelAll();

    // Frame loop: fire every timer due at or before nowMs, earliest due first
    // (ties in creation order). A timer created inside a callback is not due in
    // the same update unless its delay is 0 or less... it waits for the next one.
    void update(double nowMs);
    size_t pending() const;

private:
    Timers() = default;
    struct Entry {
        TimerId id;  // ids grow, so the list is in creation order
        double due;
        double delay;
        int remaining;  // firings left, 0 = forever
        int count;      // firings so far
        std::function<void(const TimerEvent&)> fn;
        bool gone = false;  // cancelled or done: left in place until the list is compacted
    };
    Entry* find(TimerId id);
    const Entry* find(TimerId id) const;
    // Marks it gone; the list is compacted once half of it is (never during update()).
    void drop(Entry& e);
    void compact();
    std::vector<Entry> timers_;
    size_t gone_ = 0;
    int updating_ = 0;
    std::vector<std::pair<double, TimerId>> due_;  // scratch of update()
    TimerId next_ = 1;
};

}  // namespace platform
