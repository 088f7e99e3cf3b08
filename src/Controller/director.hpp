#pragma once
// Controller.director: judges each reply by a weighted draw against the story
// phase's rate, moves storyPhase, and runs the fever (a failed draw is drawn
// once more per step).
//
// Events: "director-next-finish" (res: 0 or -1, value), "director-fever-counting"
// (time), "director-fever-finish".
#include <array>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "Module/object.hpp"
#include "platform/display.hpp"
#include "platform/timer.hpp"

namespace kumori {

class Director : public EventEmitter {
public:
    static constexpr int kPhases = 14;
    // Per phase 1..14 (index phase - 1): waiting time from beganTime, and success rate.
    std::array<double, kPhases> storyTime{0,     0,      0,      0,      0,      21600,  43200,
                                          86400, 129600, 172800, 259200, 345600, 432000, 604800};
    std::array<double, kPhases> storyRate{1, 0.8, 0.8, 0.7, 0.7, 0.6, 0.6, 0.5, 0.5, 0.4, 0.4, 0.3, 0.3, 0.3};
    bool is_fever = false;
    bool is_timer = false;

    static constexpr double kPreliminaryRate = 0.8;
    static constexpr double kFeverSeconds = 120;
    static constexpr double kFeverReminderSeconds = 3600;  // from the fever's start to its return
    // Seconds from a fever's end (it ran `duration`) to the fever's return.
    static double feverBackIn(double duration);
    static constexpr const char* kShareFile = "share.jpg";

    // Whether draw d (1..100) succeeds at `rate`; rates are compared exactly,
    // and an unknown rate never succeeds.
    static bool succeeds(double rate, int d);
    // One chance draw: 0 or -1; during a fever the step's one extra draw is
    // spent on the first failure.
    int chance(double rate);
    // The outcome of a reply in the current phase (steps of next before the
    // phase moves), without saving or dispatching.
    int judge();

    // Judges the reply, moves storyPhase, saves, dispatches "director-next-finish".
    void next(const nlohmann::json& value = nullptr);
    // time: seconds (a number or numeric text; 120 when absent).
    void fever(const nlohmann::json& time = nullptr, bool permanent = false);
    int getStage() const;
    void init();
    // A null group fails "Fatal error : not found gorup". Writes "share.jpg" in
    // the documents; false when the capture failed.
    bool saveImage(const platform::Group* group, bool fullResolution = false);
    // A null n fails "Fatal error : not found num". Shows "interstitial" with chance 1 in n.
    void createAds(const nlohmann::json& n = nullptr);

    // Schedules a named local reminder (name, seconds ahead); set by the
    // notification module. Unset: no reminder.
    std::function<void(const std::string& name, double seconds)> scheduleReminder;

    ~Director() override;

private:
    bool reroll_ = false;
    platform::TimerId feverTimer_ = 0;
};

Director& director();
void resetDirector();  // tests: cancels a running fever

}  // namespace kumori
