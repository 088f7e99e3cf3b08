/*
 * Counts points toward a limit and mirrors the count into the player record. The count starts at 0
 * in memory, so init() has to read the record before the first change, or the next save overwrites
 * the stored value. increment() and decrement() go through update(), which saves before it tells
 * listeners; the rank-up event follows after that.
 */
#include "Service/experience.hpp"

#include "Module/events.hpp"
#include "Module/record_keys.hpp"
#include "Service/playerInfo.hpp"
#include "Module/kept.hpp"
#include "platform/modules.hpp"

namespace kumori {

namespace {
double count(const nlohmann::json& n) { return requireNumber(n, "Fatal Error : not found num"); }
}  // namespace

void Experience::init() {
    auto stored = playerInfo().optNumber(recordKey::experience);
    if (!stored) {
        stored = 0;
        playerInfo().set(recordKey::experience, 0);
    }
    point = *stored;
}

void Experience::load() { init(); }

void Experience::save() { playerInfo().set(recordKey::experience, numberJson(point)); }

void Experience::update() {
    save();
    dispatchEvent({{"name", event::experienceUpdateFinish}, {"point", numberJson(point)}});
}

void Experience::rankUp() { dispatchEvent({{"name", event::experienceRankUpFinish}}); }

int Experience::decrement(const nlohmann::json& n) {
    double next = point - count(n);
    if (next < 0) return -1;
    point = next;
    update();
    return 0;
}

int Experience::increment(const nlohmann::json& n) {
    point += count(n);
    update();
    if (point >= limit) rankUp();
    return 0;
}

// With point 14 and limit 13 the new count is 1, and exactly 13 leaves 0. The record holds the old
// count until save() or update() runs.
int Experience::publishPoint() {
    double rest = point - limit;
    if (rest < 0) return -1;
    point = rest;
    return 0;
}

Experience& experience() { return keptObject<Experience>(); }

void resetExperience() { experience() = Experience{}; }

// Returned to a fresh start with every program-wide module (platform::Modules).
[[maybe_unused]] const bool kExperienceEntered =
    platform::Modules::get().add(platform::Modules::Layer::Service, "Service.experience", resetExperience);

}  // namespace kumori
