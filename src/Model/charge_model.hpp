#pragma once
// Model.charge_model: the potions waiting on the charge screen and their cap.
// A new potion every 8 seconds while the screen's regeneration timer runs, the
// time away credited on init in whole 8-second steps since the last
// collection (record `recoveryTime`), never more than the cap.
//
// Events: "charge_model-init-finish" {potionNum},
// "charge_model-startTimerListener-finish" {potionNum},
// "charge_model-fullCharge-finish" {potionNum}.
#include "Module/object.hpp"
#include "platform/timer.hpp"

namespace kumori {

class ChargeModel : public EventEmitter {
public:
    static constexpr int kIntervalSeconds = 8;
    static constexpr double kTickMs = 1000;
    static constexpr int kDefaultLimit = 20;
    // The most potions the screen holds: the share reward's cap. A saved cap
    // above it is broken data and reads as this.
    static constexpr int kMaxLimit = 30;

    // Public: the charge scene lowers potionNum itself when a potion is collected.
    int potionNum = 0;
    int potionLimit = kDefaultLimit;

    ChargeModel() = default;
    ~ChargeModel() override;
    ChargeModel(const ChargeModel&) = delete;
    ChargeModel& operator=(const ChargeModel&) = delete;

    // potionLimit from the record's `potionLimit` (unchanged without one),
    // at most kMaxLimit; potionNum from `potion` (at most the cap), or the
    // cap when the record has none.
    void reload();
    // reload, credit the time away (up to the cap), save `potion`, announce.
    // A clock set back before the last collection credits nothing.
    void init();
    // The 1000 ms regeneration timer, unless one runs already.
    void startTimer();
    void stopTimer();
    bool isTimerRunning() const { return timerId_ != 0; }
    // Seconds until the cap would be reached: (potionLimit - potionNum) * 8.
    int getRecoverTime() const;
    // potionNum := potionLimit, saved and announced.
    void fullCharge();
    // Writes potionNum to the record as `potion`.
    void save();

private:
    void tick(const platform::TimerEvent& e);
    void announce(const char* name);
    platform::TimerId timerId_ = 0;
};

ChargeModel& charge_model();
void resetChargeModel();  // tests: a fresh model, its timer cancelled

}  // namespace kumori
