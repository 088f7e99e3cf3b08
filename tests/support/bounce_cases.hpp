// A box running into a wall of the same bounce: what comes back, for every
// physics engine the game uses (Box2D on the desktop, planck in the browser).
// Engines drop the bounce of contacts slower than 1 m/s (30 units/s), except
// for fully elastic bodies, which bounce back at any speed.
#pragma once

#include <utility>

#include "platform/display.hpp"
#include "platform/physics/physics.hpp"

namespace kumori::test {

struct BounceCase {
    const char* name;
    double bounce;
    double speed;  // units/s into the wall
    double back;   // the speed it comes back at, a share of `speed`
};

inline const BounceCase kBounceCases[] = {
    {"a full bounce at 6 units/s", 1, 6, 1},
    {"a full bounce at 25 units/s", 1, 25, 1},
    {"a full bounce at 300 units/s", 1, 300, 1},
    {"a full bounce at 1500 units/s", 1, 1500, 1},
    {"a half bounce of a fast contact", 0.5, 300, 0.5},
    {"a half bounce of a contact slower than 1 m/s is dropped", 0.5, 6, 0},
};

// A fresh world without gravity or friction; the box's velocity once it no
// longer moves into the wall (or after ten seconds).
inline std::pair<double, double> bounceOffAWall(const BounceCase& c) {
    using namespace platform::physics;
    World& world = World::get();
    world.reset();
    world.start();
    world.setGravity(0, 0);
    BodyParams p;
    p.friction = 0;
    p.bounce = c.bounce;
    BodyParams wall = p;
    wall.type = BodyType::Static;
    world.addBody(platform::newRect(nullptr, 645, 500, 10, 1136), wall);
    Body* b = world.addBody(platform::newRect(nullptr, 620, 500, 20, 20), p);
    b->setLinearVelocity(c.speed, 0);
    for (int i = 0; i < 600 && b->getLinearVelocity().first > 0; ++i) world.step();
    return b->getLinearVelocity();
}

inline bool bouncedAsExpected(const BounceCase& c, std::pair<double, double> v) {
    const double tolerance = c.speed * 0.01 + 1e-3;
    return v.first > -c.back * c.speed - tolerance && v.first < -c.back * c.speed + tolerance && v.second > -1e-3 &&
           v.second < 1e-3;
}

}  // namespace kumori::test
