#pragma once
// The books counter (Controller.strength): a working copy of the record's
// `strength`, written through at every change.
// Events: {"name": "strength-update-finish", "point": books now}.
#include <nlohmann/json.hpp>
#include <optional>

#include "Module/object.hpp"

namespace kumori {

class Strength : public EventEmitter {
public:
    std::optional<double> point;  // absent until loaded
    double limit = 100;           // given to a new player; a bound only while is_limited
    bool is_limited = false;
    double consume = 30;  // books one reply costs

    // Reads the record; a record without `strength` gets `limit`, stored at once.
    void init();
    void load();
    std::optional<double> get() const { return point; }
    void save();
    void update();
    // n: a number or numeric text; missing fails "Fatal Error : not found num".
    // The new point, or -1 (and nothing changes) when refused.
    double decrement(const nlohmann::json& n);
    double increment(const nlohmann::json& n);
};

Strength& strength();
void resetStrength();  // tests

}  // namespace kumori
