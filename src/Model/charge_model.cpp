/*
 * Counts potions up to a cap, from the player's record at init and then from a repeating timer
 * while it runs. init settles the cap first, then the saved count, then the credit for time away;
 * afterwards tick adds one potion per interval and ends the timer once the count is full. Each
 * change made here is written to the record before its event goes out.
 */
#include "Model/charge_model.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "Module/record_keys.hpp"
#include "Service/playerInfo.hpp"
#include "Module/kept.hpp"
#include "platform/clock.hpp"
#include "platform/modules.hpp"

namespace kumori {

namespace {

std::unique_ptr<ChargeModel>& instance() { return keptSlot<ChargeModel>(); }

// A record count as a whole number; nullopt when the record has none usable.
std::optional<int> recordCount(const char* key) {
    // Clamped before the cast, so a huge saved number cannot overflow int: 7.9 gives 7, -3 gives
    // 0.
    auto v = playerInfo().optNumber(key);
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return static_cast<int>(std::clamp(std::floor(*v), 0.0, 1e6));
}

}  // namespace

// The timer's callback holds `this`, so it must be cancelled before the model goes.
ChargeModel::~ChargeModel() { stopTimer(); }

void ChargeModel::reload() {
    // The cap is read before the count because the count is limited by it.
    if (auto limit = recordCount(recordKey::potionLimit)) potionLimit = std::min(*limit, kMaxLimit);
    auto saved = recordCount(recordKey::potion);
    potionNum = saved ? std::min(*saved, potionLimit) : potionLimit;
}

void ChargeModel::init() {
    reload();
    double elapsed = 0;
    if (auto last = playerInfo().optNumber(recordKey::recoveryTime); last && std::isfinite(*last))
        elapsed = static_cast<double>(platform::Clock::get().wallSeconds()) - std::floor(*last);
    // A clock set back before the last collection gives no credit, and takes none.
    if (elapsed > 0) {
        double credit = std::floor(elapsed / kIntervalSeconds);
        // 20 seconds away give floor(20 / 8) = 2 potions. The sum is capped as a double, so a very
        // long absence still fits the int.
        potionNum = static_cast<int>(std::min<double>(potionNum + credit, potionLimit));
    }
    if (potionNum >= potionLimit) potionNum = potionLimit;
    save();
    announce("charge_model-init-finish");
}

void ChargeModel::startTimer() {
    // An id of 0 means no timer; a second one would double the rate.
    if (timerId_ != 0) return;
    timerId_ = platform::Timers::get().performWithDelay(
        kTickMs, [this](const platform::TimerEvent& e) { tick(e); }, 0);
}

void ChargeModel::stopTimer() {
    if (timerId_ == 0) return;
    platform::Timers::get().cancel(timerId_);
    timerId_ = 0;
}

void ChargeModel::tick(const platform::TimerEvent& e) {
    // Potions fall on tick counts divisible by 8 (8, 16, 24), measured from the timer's start and
    // not from a collection. Once full, the next tick stops the timer, so a potion collected after
    // that needs startTimer again.
    if (potionNum < potionLimit && e.count % kIntervalSeconds == 0) {
        ++potionNum;
        save();
        announce("charge_model-startTimerListener-finish");
    } else if (potionNum >= potionLimit) {
        stopTimer();
    }
}

// With 17 of 20 this gives 24; ticks already passed towards the next potion are not taken off.
int ChargeModel::getRecoverTime() const { return (potionLimit - potionNum) * kIntervalSeconds; }

void ChargeModel::fullCharge() {
    potionNum = potionLimit;
    save();
    announce("charge_model-fullCharge-finish");
}

void ChargeModel::save() { playerInfo().set(recordKey::potion, numberJson(potionNum)); }

void ChargeModel::announce(const char* name) { dispatchEvent({{"name", name}, {"potionNum", potionNum}}); }

ChargeModel& charge_model() {
    auto& m = instance();
    if (!m) m = std::make_unique<ChargeModel>();
    return *m;
}

void resetChargeModel() { instance().reset(); }

// Returned to a fresh start with every program-wide module (platform::Modules).
[[maybe_unused]] const bool kChargeModelEntered =
    platform::Modules::get().add(platform::Modules::Layer::Model, "Model.charge_model", resetChargeModel);

}  // namespace kumori
