#pragma once
// The experience counter (Controller.experience): good replies in the current
// lap; 13 completes it. Events: {"name": "experience-update-finish", "point"}
// and {"name": "experience-rankUp-finish"}.
#include <nlohmann/json.hpp>

#include "Module/object.hpp"

namespace kumori {

class Experience : public EventEmitter {
public:
    double point = 0;
    double limit = 13;

    // Reads the record; a record without `experience` gets 0, stored at once.
    void init();
    void load();
    double get() const { return point; }
    void save();
    void update();
    void rankUp();
    // 0, or -1 (nothing changes) when the count would go below 0.
    // n missing fails "Fatal Error : not found num".
    int decrement(const nlohmann::json& n);
    // Adds n, update(), then rankUp() once the count is at the limit. 0.
    int increment(const nlohmann::json& n);
    // Carries the surplus over the limit into a new count, without saving. 0 or -1.
    int publishPoint();
};

Experience& experience();
void resetExperience();  // tests

}  // namespace kumori
