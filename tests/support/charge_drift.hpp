// The charge screen's potions over five minutes on the virtual clock: the
// mean speed of their first seconds after the pushes, the lowest and highest
// mean after that, the fastest potion, how many move along an axis at the end
// and whether all stayed in the box. One measure for both physics engines
// (the native view test and the browser build's check under node).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "Service/playerInfo.hpp"
#include "Model/charge_model.hpp"
#include "View/charge_view.hpp"
#include "platform/physics/physics.hpp"
#include "platform/random.hpp"
#include "platform/runtime.hpp"

namespace kumori::test {

struct ChargeDrift {
    double first = 0;  // mean speed, units/s
    double lowest = 0, highest = 0, fastest = 0;
    int aligned = 0;  // potions heading within ~6 degrees of an axis at the end
    int potions = 0;
    bool inside = true;
};

// A fresh charge view with `potions` potions after Random::seed(seed).
inline ChargeDrift chargeDrift(uint64_t seed, int potions = 20) {
    using platform::physics::World;
    resetChargeView();
    resetChargeModel();
    World::get().reset();
    platform::Random::get().seed(seed);
    playerInfo().set("potion", potions);
    charge_view().create();
    charge_model().init();

    auto advance = [](double ms) { platform::Runtime::get().advance(ms); };
    auto drawn = [] {
        std::vector<platform::DisplayObject*> out;
        for (const auto& c : charge_view().potions->children()) out.push_back(c.get());
        return out;
    };
    auto speed = [](platform::DisplayObject* o) {
        const auto v = World::get().body(o)->getLinearVelocity();
        return std::hypot(v.first, v.second);
    };
    auto meanSpeed = [&] {
        double sum = 0;
        const auto all = drawn();
        for (auto* o : all) sum += speed(o);
        return all.empty() ? 0 : sum / static_cast<double>(all.size());
    };

    ChargeDrift d;
    // The first seconds after the pushes.
    advance(100);
    for (int i = 0; i < 20; ++i) {
        advance(100);
        d.first += meanSpeed() / 20;
    }
    d.lowest = d.highest = d.first;
    for (int second = 2; second <= 300; ++second) {
        advance(1000);
        const double m = meanSpeed();
        d.lowest = std::min(d.lowest, m);
        d.highest = std::max(d.highest, m);
        for (auto* o : drawn()) d.fastest = std::max(d.fastest, speed(o));
    }
    const auto box = ChargeView::box();
    for (auto* o : drawn()) {
        ++d.potions;
        const auto v = World::get().body(o)->getLinearVelocity();
        if (std::min(std::fabs(v.first), std::fabs(v.second)) / (std::hypot(v.first, v.second) + 1e-9) < 0.1)
            ++d.aligned;
        d.inside = d.inside && o->x > box.xMin && o->x < box.xMax && o->y > box.yMin && o->y < box.yMax;
    }
    return d;
}

// What the potions did wrong, one line each; empty when they kept drifting
// every way at the speed of their first seconds, inside the box.
inline std::vector<std::string> driftFaults(const ChargeDrift& d) {
    std::vector<std::string> out;
    if (d.first <= 100) out.push_back("the pushes did not set them drifting");
    // Still drifting every way, not only back and forth along the walls.
    if (d.aligned > d.potions / 4) out.push_back(std::to_string(d.aligned) + " potions moving along an axis");
    if (d.lowest <= d.first * 0.6) out.push_back("they slowed down to " + std::to_string(d.lowest));
    if (d.highest >= d.first * 1.5) out.push_back("they sped up to " + std::to_string(d.highest));
    if (d.fastest >= d.first * 4) out.push_back("a potion ran away at " + std::to_string(d.fastest));
    if (!d.inside) out.push_back("a potion left the box");
    return out;
}

}  // namespace kumori::test
