/*
 * Changes to the counter take one path: decrement() or increment() computes the next value,
 * refuses it or assigns point, and then update() writes it to playerInfo and announces it. Both
 * load the point themselves when it is absent, so init() need not come first.
 */
#include "Service/strength.hpp"

#include "Module/events.hpp"
#include "Module/record_keys.hpp"
#include "Service/playerInfo.hpp"
#include "Module/kept.hpp"
#include "platform/modules.hpp"

namespace kumori {

namespace {
double count(const nlohmann::json& n) { return requireNumber(n, "Fatal Error : not found num"); }
}  // namespace

void Strength::init() {
    auto stored = playerInfo().optNumber(recordKey::strength);
    if (!stored) {
        stored = limit;
        playerInfo().set(recordKey::strength, numberJson(limit));
    }
    point = stored;
}

void Strength::load() { init(); }

void Strength::save() {
    if (point) playerInfo().set(recordKey::strength, numberJson(*point));
}

void Strength::update() {
    // Saving comes first, so a listener that reads the record finds the value the event carries.
    save();
    dispatchEvent({{"name", event::strengthUpdateFinish}, {"point", numberJson(point.value_or(0))}});
}

double Strength::decrement(const nlohmann::json& n) {
    double by = count(n);
    if (!point) init();
    double next = *point - by;
    // Exactly 0 is allowed: 30 - 30 gives 0, while 20 - 30 returns -1 and leaves point at 20.
    if (next < 0) return -1;
    point = next;
    update();
    return next;
}

double Strength::increment(const nlohmann::json& n) {
    double by = count(n);
    if (!point) init();
    double next = *point + by;
    if (is_limited && next > limit) return -1;
    point = next;
    update();
    return next;
}

Strength& strength() { return keptObject<Strength>(); }

void resetStrength() { strength() = Strength{}; }

// Returned to a fresh start with every program-wide module (platform::Modules).
[[maybe_unused]] const bool kStrengthEntered =
    platform::Modules::get().add(platform::Modules::Layer::Service, "Service.strength", resetStrength);

}  // namespace kumori
