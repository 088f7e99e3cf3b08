#include "Controller/director.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "Module/events.hpp"
#include "Module/record_keys.hpp"
#include "Service/playerInfo.hpp"
#include "Service/strength.hpp"
#include "Module/assert.hpp"
#include "Module/globals.hpp"
#include "Module/kept.hpp"
#include "Module/library.hpp"
#include "Module/number.hpp"
#include "Widget/remote_popup.hpp"
#include "platform/alert.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/media/capture.hpp"
#include "platform/modules.hpp"
#include "platform/random.hpp"
#include "platform/system.hpp"

namespace kumori {

namespace {

std::unique_ptr<Director>& instance() { return keptSlot<Director>(); }

constexpr int kJpegQuality = 90;

// The record's phase, read as the record reads its numbers: anything but a
// finite number counts as no phase, which is phase 1.
double storedPhase() {
    const double phase = playerInfo().number(recordKey::storyPhase, 1);
    return std::isfinite(phase) ? phase : 1;
}

// A phase as a whole number for the tables. Phases below 0 or above the one
// past the last act as those ends (no rate, no waiting time), so a huge saved
// value never reaches the conversion.
int tablePhase(double phase) {
    return static_cast<int>(std::clamp(phase, 0.0, static_cast<double>(Director::kPhases + 1)));
}

bool onPhone() {
    const auto& name = platform::systemInfo().platformName;
    return name == "Android" || name == "iPhone OS";
}

}  // namespace

Director& director() {
    auto& d = instance();
    if (!d) d = std::make_unique<Director>();
    return *d;
}

void resetDirector() { instance().reset(); }

// The timer callback holds this, so it must not outlive the director.
Director::~Director() {
    if (feverTimer_) platform::Timers::get().cancel(feverTimer_);
}

// d runs from 1 to 100, and the tests split it by remainder: at 0.7, remainders 3 to 9 of ten
// succeed, which is 70 draws of 100. Rates are matched exactly, so one without a line here, such
// as 0.9 or -1, fails.
bool Director::succeeds(double rate, int d) {
    if (rate == 1) return true;
    if (rate == 0.8) return d % 5 != 0;
    if (rate == 0.7) return d % 10 > 2;
    if (rate == 0.6) return d % 5 > 1;
    if (rate == 0.5) return d % 2 == 0;
    if (rate == 0.4) return d % 5 <= 1;
    if (rate == 0.3) return d % 10 <= 2;
    if (rate == 0.25) return d % 4 == 0;
    return false;
}

int Director::chance(double rate) {
    int d = static_cast<int>(platform::Random::get().range(1, 100));
    if (succeeds(rate, d)) return 0;
    // Set before the second roll, so the recursion stops after one. With the extra roll, a rate of
    // 0.7 fails at 0.3 x 0.3 and so succeeds at 91 percent.
    if (is_fever && !reroll_) {
        reroll_ = true;
        return chance(rate);
    }
    return -1;
}

int Director::judge() {
    const double now = static_cast<double>(platform::Clock::get().wallSeconds());
    const int phase = tablePhase(storedPhase());
    const double lap = playerInfo().number(recordKey::lap, 1);
    const double began = playerInfo().number(recordKey::beganTime, 0);

    // Past the last phase there is no waiting time left.
    const double wait = phase >= 0 && phase < kPhases ? storyTime[static_cast<size_t>(phase)] : 0;
    if (!(lap > 1 && now < began + wait)) chance(kPreliminaryRate);

    const double rate = phase >= 1 && phase <= kPhases ? storyRate[static_cast<size_t>(phase - 1)] : -1;
    int res = chance(rate);
    if (phase == 1) res = 0;
    if (globals().isTested) res = 0;
    reroll_ = false;
    return res;
}

void Director::next(const nlohmann::json& value) {
    // The phase, the books, the experience and the look of this outcome: one write.
    PlayerInfo::WriteHold oneWrite;
    int res = judge();
    double phase = storedPhase();
    phase = res == 0 ? phase + 1 : std::max(1.0, phase - 1);
    playerInfo().set(recordKey::storyPhase, numberJson(phase));
    dispatchEvent({{"name", event::directorNextFinish}, {"res", res}, {"value", value}});
}

void Director::fever(const nlohmann::json& time, bool permanent) {
    const double duration = toNumber(time).value_or(kFeverSeconds);
    if (is_timer) return;
    is_fever = true;
    is_timer = true;
    feverTimer_ = platform::Timers::get().performWithDelay(
        1000,
        [this, duration, permanent](const platform::TimerEvent& e) {
            dispatchEvent({{"name", event::directorFeverCounting}, {"time", changeSeconds(duration - e.count)}});
            if (e.count >= duration && !permanent) {
                if (onPhone() && scheduleReminder) scheduleReminder("fever", feverBackIn(duration));
                platform::Timers::get().cancel(e.id);
                feverTimer_ = 0;
                is_timer = false;
                is_fever = false;
                dispatchEvent({{"name", event::directorFeverFinish}});
            }
        },
        0);
}

double Director::feverBackIn(double duration) {
    // The recovery runs kFeverReminderSeconds from the fever's start
    // (`feverTime`); a fever resumed on a later start ran only its rest.
    const double now = static_cast<double>(platform::Clock::get().wallSeconds());
    const auto began = playerInfo().optNumber(recordKey::feverTime);
    double start = now - duration;
    if (began && *began > 0 && *began <= now && *began > now - kFeverReminderSeconds) start = *began;
    return std::max(1.0, start + kFeverReminderSeconds - now);
}

int Director::getStage() const { return static_cast<int>(std::clamp(storedPhase(), 1.0, 13.0)); }

void Director::init() {
    if (!playerInfo().optNumber(recordKey::beganTime))
        playerInfo().set(recordKey::beganTime, numberJson(static_cast<double>(platform::Clock::get().wallSeconds())));
    if (!globals().isTested) return;
    globals().HitTestAlha = 0.3;
    auto level = playerInfo().optNumber(recordKey::level);
    platform::Alerts::get().show("Debug Mode", "Level : " + (level ? number::numberText(*level) : std::string()),
                                 {"OK"});
    strength().consume = 1;
}

bool Director::saveImage(const platform::Group* group, bool fullResolution) {
    check(group != nullptr, "Fatal error : not found gorup");
    // Captures are always one pixel per content unit; the flag changes nothing here.
    (void)fullResolution;
    const std::string path = platform::Files::get().resolve(platform::BaseDir::Documents, kShareFile);
    return platform::media::captureGroupToJpeg(*group, path, kJpegQuality);
}

void Director::createAds(const nlohmann::json& n) {
    check(!n.is_null(), "Fatal error : not found num");
    const double every = toNumber(n).value_or(0);
    const double d = static_cast<double>(platform::Random::get().range(1, 100));
    // every acts as one in so many: 4 passes on 25 draws of 100, 1 on all of them, and a value
    // above 100 on none. A value that is no number becomes 0 and shows nothing.
    if (every != 0 && std::fmod(d, every) == 0) showRemoteAds("interstitial");
}

// Returned to a fresh start with every program-wide module (platform::Modules).
[[maybe_unused]] const bool kDirectorEntered =
    platform::Modules::get().add(platform::Modules::Layer::Controller, "Controller.director", resetDirector);

}  // namespace kumori
