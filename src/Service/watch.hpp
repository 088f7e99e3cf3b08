#pragma once
// Recovery timers (Controller.watch): a window that began at boarder_time and
// lasts recover_time seconds, with a once-a-second count that reports the time
// left. Events are the timer's name followed by "-init-process",
// "-init-finish", "-startTimerListener-counting" (time, count) and
// "-startTimerListener-update". The window always ends at boarder_time plus
// its full length, and the count shows the time really left: the wall clock
// decides, so neither a count that outlives a visit nor an app that slept
// moves the end.
#include <memory>
#include <optional>
#include <string>

#include "Module/object.hpp"
#include "platform/timer.hpp"

namespace kumori {

class Watch : public EventEmitter {
public:
    explicit Watch(std::string name);
    ~Watch() override;
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    std::string name;
    std::optional<platform::TimerEvent> event;  // last tick of the running count
    bool is_timer = false;
    double boarder_time = 0;     // epoch seconds
    double recover_time = 3600;  // seconds
    std::optional<double> original_receover_time;
    double diffTime = 0;

    void setRecoverTime(double seconds);
    // The full length of the window (recover_time shrinks to the time left).
    double window() const;
    // Seconds left until boarder_time + window(); 0 once it is over.
    double timeLeft() const;
    double getRecoverTime();
    // Seconds left in the 120-second run from boarder_time; nullopt once over.
    std::optional<double> getDiff();
    // 0 (diffTime updated) while the window is open, -1 once it is over.
    int getDiffTime();
    int init();
    void startTimer();
    void stopTimer();

private:
    void tick(const platform::TimerEvent& e);
    platform::TimerId timerId_ = 0;
};

namespace watch {
// Controller.watch.new(name)
std::shared_ptr<Watch> newWatch(const std::string& name);
}  // namespace watch

}  // namespace kumori
