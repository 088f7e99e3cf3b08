#include "Service/watch.hpp"

#include <algorithm>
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
    if (timerId_) platform::Timers::get().cancel(timerId_);
}

void Watch::setRecoverTime(double seconds) {
    recover_time = seconds;
    original_receover_time = seconds;
}

double Watch::window() const { return original_receover_time.value_or(kDefaultRecoverTime); }

double Watch::timeLeft() const { return std::max(0.0, boarder_time + window() - now()); }

double Watch::getRecoverTime() {
    const double original = window();
    double left = boarder_time + original - now();
    recover_time = left < recover_time ? left : original;
    return recover_time;
}

std::optional<double> Watch::getDiff() {
    double left = boarder_time + kRunSeconds - now();
    if (left > kRunSeconds) return kRunSeconds;
    if (left <= 0) return std::nullopt;
    return left;
}

int Watch::getDiffTime() {
    // The full window: recover_time may already hold only the part left.
    const double left = boarder_time + window() - now();
    if (left > 0) {
        diffTime = left;
        return 0;
    }
    return -1;
}

int Watch::init() {
    const bool open = timeLeft() > 0;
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
    const int c = e.count;
    // The time left by the clock: a count started on an earlier visit, or one
    // that missed ticks while the app slept, still shows the true time.
    dispatchEvent({{"name", name + "-startTimerListener-counting"}, {"time", changeSeconds(timeLeft())}, {"count", c}});
    if (timeLeft() <= 0) {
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
