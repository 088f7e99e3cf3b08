/*
 * Measures windows of time that begin at boarder_time, in wall-clock seconds, and counts them down
 * with a repeating timer. init() announces whether the window is still open and stores what is
 * left in diffTime; startTimer() then ticks once a second, and tick() ends the count when diffTime
 * is reached, so init() or getDiffTime() has to come before startTimer().
 */
#include "Controller/watch.hpp"

#include <utility>

#include "Module/library.hpp"
#include "platform/clock.hpp"

namespace kumori {

namespace {
// The window length a fresh timer starts with, also used by getRecoverTime
// when setRecoverTime was never called.
constexpr double kDefaultRecoverTime = 3600;
constexpr double kRunSeconds = 120;

double now() { return static_cast<double>(platform::Clock::get().wallSeconds()); }
}  // namespace

Watch::Watch(std::string n) : name(std::move(n)) {}

Watch::~Watch() {
    // The timer's callback holds a bare this, so it must not outlive the object.
    if (timerId_) platform::Timers::get().cancel(timerId_);
}

void Watch::setRecoverTime(double seconds) {
    recover_time = seconds;
    original_receover_time = seconds;
}

double Watch::getRecoverTime() {
    double original = original_receover_time.value_or(kDefaultRecoverTime);
    double left = boarder_time + original - now();
    recover_time = left < recover_time ? left : original;
    return recover_time;
}

// Time left of a run of 120 s: 90 when 30 s have passed, nothing from 120 s on, and no more than
// 120 if boarder_time lies ahead of the clock.
std::optional<double> Watch::getDiff() {
    double left = boarder_time + kRunSeconds - now();
    if (left > kRunSeconds) return kRunSeconds;
    if (left <= 0) return std::nullopt;
    return left;
}

// Past the end it gives -1 and leaves diffTime as it was.
int Watch::getDiffTime() {
    double end = boarder_time + recover_time;
    double t = now();
    if (t < end) {
        diffTime = end - t;
        return 0;
    }
    return -1;
}

int Watch::init() {
    bool open = now() < boarder_time + recover_time;
    dispatchEvent({{"name", name + (open ? "-init-process" : "-init-finish")}});
    return getDiffTime();
}

void Watch::startTimer() {
    if (event || is_timer) return;
    is_timer = true;
    timerId_ = platform::Timers::get().performWithDelay(
        1000, [this](const platform::TimerEvent& e) { tick(e); }, 0);
}

void Watch::tick(const platform::TimerEvent& e) {
    event = e;
    int c = e.count;
    // The play scene refreshes the share timer's recover_time every tick, so it
    // already holds the time left.
    double counting = name == "share_timer" ? recover_time - 1 : recover_time - c;
    dispatchEvent({{"name", name + "-startTimerListener-counting"},
                   {"time", changeSeconds(counting)},
                   {"count", c}});
    // With diffTime 10 the tenth tick ends the count. is_timer and event stay set, so startTimer()
    // does nothing until stopTimer() has cleared them.
    if (c - diffTime >= 0) {
        platform::Timers::get().cancel(e.id);
        if (timerId_ == e.id) timerId_ = 0;
        dispatchEvent({{"name", name + "-startTimerListener-update"}});
    }
}

void Watch::stopTimer() {
    if (!event) return;
    is_timer = false;
    platform::Timers::get().cancel(event->id);
    if (timerId_ == event->id) timerId_ = 0;
    event.reset();
}

namespace watch {
std::shared_ptr<Watch> newWatch(const std::string& name) { return std::make_shared<Watch>(name); }
}  // namespace watch

}  // namespace kumori
