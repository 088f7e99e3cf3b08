// The physics interface over planck, run by node (scripts/web-check): a box
// falls as Box2D lets it fall and comes to rest on the ground, a circle bounces
// back, an impulse changes the velocity by impulse / mass, removed objects lose
// their bodies, bounces come back as Box2D gives them back (a full bounce at any
// speed). Prints one line per case; exits 0 when every case holds.
#include <cmath>
#include <cstdio>
#include <string>

#include "platform/display.hpp"
#include "platform/physics/physics.hpp"
#include "support/bounce_cases.hpp"

namespace {

int failures = 0;

void check(bool ok, const char* name, const std::string& what) {
    std::printf("%s %s: %s\n", ok ? "ok" : "FAIL", name, what.c_str());
    if (!ok) ++failures;
}

std::string num(double v) { return std::to_string(v); }

}  // namespace

int main() {
    using namespace platform;
    using namespace platform::physics;
    World& w = World::get();
    w.start();
    Group* root = Stage::get().root().get();

    auto ground = newRect(root, 320, 1000, 640, 40);
    BodyParams fixed;
    fixed.type = BodyType::Static;
    w.addBody(ground, fixed);

    // Free fall: Box2D integrates v += g dt, then x += v dt.
    auto box = newRect(root, 100, 100, 60, 60);
    Body* b = w.addBody(box);
    const int n = 30;
    for (int i = 0; i < n; ++i) w.step(kTimeStep);
    const double expected = 100 + 9.8 * kTimeStep * kTimeStep * n * (n + 1) / 2 * kPixelsPerMetre;
    check(std::abs(box->y - expected) < 0.01, "a box falls under gravity", num(box->y) + " for " + num(expected));
    check(std::abs(b->getLinearVelocity().second - 9.8 * n * kTimeStep * kPixelsPerMetre) < 0.01,
          "its speed grows by g each second", num(b->getLinearVelocity().second));
    check(std::abs(b->mass() - 2 * 2 * 1.0) < 1e-6, "its mass is its area in square metres times the density",
          num(b->mass()));

    for (int i = 0; i < 240; ++i) w.step(kTimeStep);
    check(std::abs(box->y - (1000 - 20 - 30)) < 1.0, "it comes to rest on the ground", num(box->y));

    // An impulse at the centre: dv = J / m (in metres per second).
    b->setLinearVelocity(0, 0);
    b->applyLinearImpulse(8, 0);
    check(std::abs(b->getLinearVelocity().first - 8 / b->mass() * kPixelsPerMetre) < 1e-3,
          "an impulse changes the velocity by impulse / mass", num(b->getLinearVelocity().first));

    auto ball = newCircle(root, 500, 700, 20);
    BodyParams bouncy;
    bouncy.bounce = 0.9;
    Body* c = w.addBody(ball, bouncy);
    bool rose = false;
    double lowest = 0;
    for (int i = 0; i < 180; ++i) {
        w.step(kTimeStep);
        lowest = std::max(lowest, ball->y);
        if (c->getLinearVelocity().second < -100) rose = true;
    }
    check(rose && lowest <= 1000 - 20 - 20 + 1, "a bouncy circle comes back up from the ground",
          "lowest " + num(lowest));

    ball->removeSelf();
    w.step(kTimeStep);
    check(w.bodyCount() == 2 && !w.body(ball.get()), "a removed object loses its body", num(w.bodyCount()));

    // Moving the object moves its body.
    box->x = 300;
    w.step(kTimeStep);
    check(std::abs(box->x - 300) < 1 && w.state()["bodies"].size() == 2, "the app moves a body through its object",
          num(box->x));

    w.stop();
    check(!w.isStarted() && w.bodyCount() == 0, "stop removes every body", num(w.bodyCount()));

    for (const auto& c : kumori::test::kBounceCases) {
        const auto v = kumori::test::bounceOffAWall(c);
        check(kumori::test::bouncedAsExpected(c, v), c.name, "back at " + num(v.first) + ", " + num(v.second));
    }
    w.reset();
    return failures ? 1 : 0;
}
