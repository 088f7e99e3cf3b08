// The Box2D world: stepping from the frame loop, sync to display objects,
// and elastic bounces.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/physics/physics.hpp"
#include "support/bounce_cases.hpp"
#include "support/platform_fixture.hpp"

using namespace platform;
using namespace platform::physics;

namespace {

class PhysicsTest : public PlatformTest {
protected:
    World& world = World::get();

    void SetUp() override {
        PlatformTest::SetUp();
        world.reset();
    }
    void TearDown() override {
        world.reset();
        PlatformTest::TearDown();
    }

    // Four static walls around the box x0..x1, y0..y1 (content units).
    void walls(double x0, double y0, double x1, double y1, double bounce = 1) {
        BodyParams p;
        p.type = BodyType::Static;
        p.friction = 0;
        p.bounce = bounce;
        const double t = 10;
        struct R {
            double x, y, w, h;
        };
        for (R r :
             {R{x0 - t / 2, (y0 + y1) / 2, t, y1 - y0 + 2 * t}, R{x1 + t / 2, (y0 + y1) / 2, t, y1 - y0 + 2 * t},
              R{(x0 + x1) / 2, y0 - t / 2, x1 - x0 + 2 * t, t}, R{(x0 + x1) / 2, y1 + t / 2, x1 - x0 + 2 * t, t}}) {
            auto wall = newRect(nullptr, r.x, r.y, r.w, r.h);
            ASSERT_NE(world.addBody(wall, p), nullptr);
        }
    }

    std::shared_ptr<RectObject> box(double x, double y, double size, BodyParams p = {}) {
        auto obj = newRect(nullptr, x, y, size, size);
        world.addBody(obj, p);
        return obj;
    }

    static double kinetic(const std::vector<Body*>& bodies) {
        double e = 0;
        for (Body* b : bodies) {
            auto [vx, vy] = b->getLinearVelocity();
            e += 0.5 * b->mass() * (vx * vx + vy * vy);
        }
        return e;
    }
};

}  // namespace

// Potions float without gravity in a closed box, bounce 1, no damping: after a
// minute they move exactly as fast as at the start.
TEST_F(PhysicsTest, ElasticBodiesInAClosedBoxKeepTheirEnergyForAMinute) {
    world.start();
    world.setGravity(0, 0);
    walls(60, 260, 590, 856);
    BodyParams potion;
    potion.density = 1;
    potion.friction = 0;
    potion.bounce = 1;
    potion.isFixedRotation = true;
    std::vector<Body*> bodies;
    for (int i = 0; i < 12; ++i) {
        auto obj = box(120 + (i % 4) * 120, 340 + (i / 4) * 160, 48, potion);
        Body* b = world.body(obj.get());
        ASSERT_NE(b, nullptr);
        // Slow and fast ones: slow contacts are where Box2D drops the bounce.
        b->setLinearVelocity((i % 5 - 2) * 40.0 + 7, (i % 3 - 1) * 90.0 + 3 * i);
        bodies.push_back(b);
    }
    const double start = kinetic(bodies);
    ASSERT_GT(start, 0);
    advance(60'000);
    EXPECT_NEAR(kinetic(bodies) / start, 1.0, 0.02);
    for (Body* b : bodies) {
        DisplayObject* o = b->object();
        ASSERT_NE(o, nullptr);
        EXPECT_GT(o->x, 60);
        EXPECT_LT(o->x, 590);
        EXPECT_GT(o->y, 260);
        EXPECT_LT(o->y, 856);
    }
}

// One body against one wall: a full bounce comes back at the speed it went in,
// however slow; a partial one loses the bounce of slow contacts.
TEST_F(PhysicsTest, BouncesReturnTheirShareOfTheSpeedFullOnesAtAnySpeed) {
    for (const auto& c : kumori::test::kBounceCases) {
        SCOPED_TRACE(c.name);
        const auto v = kumori::test::bounceOffAWall(c);
        EXPECT_TRUE(kumori::test::bouncedAsExpected(c, v)) << "back at " << v.first << ", " << v.second;
    }
}

TEST_F(PhysicsTest, HalfBounceStillComesToRestUnderGravity) {
    world.start();
    walls(0, 0, 640, 1000, 0.5);
    BodyParams p;
    p.bounce = 0.5;
    auto obj = box(320, 900, 40, p);
    advance(10'000);
    auto [vx, vy] = world.body(obj.get())->getLinearVelocity();
    EXPECT_NEAR(vy, 0, 1);
    EXPECT_NEAR(obj->y, 980, 1);
}

TEST_F(PhysicsTest, ObjectsFollowTheirBodiesInContentUnits) {
    world.start();
    world.setGravity(0, 0);
    auto obj = box(100, 200, 30);
    Body* b = world.body(obj.get());
    b->setLinearVelocity(60, -30);
    b->setAngularVelocity(90);
    advance(1000);
    EXPECT_NEAR(obj->x, 160, 1.5);
    EXPECT_NEAR(obj->y, 170, 1.5);
    EXPECT_NEAR(obj->rotation, 90, 2);

    // Gravity is metres per second squared: 9.8 m/s^2 at 30 units a metre.
    world.setGravity(0, 9.8);
    b->setLinearVelocity(0, 0);
    b->setAngularVelocity(0);
    advance(1000);
    EXPECT_NEAR(b->getLinearVelocity().second, 9.8 * kPixelsPerMetre, 3);
}

TEST_F(PhysicsTest, FixedRotationAndDamping) {
    world.start();
    world.setGravity(0, 0);
    BodyParams fixed;
    fixed.isFixedRotation = true;
    auto a = box(100, 100, 30, fixed);
    world.body(a.get())->applyTorque(500);
    world.body(a.get())->applyForce(0, 50, 110, 100);  // off centre
    BodyParams damped;
    damped.linearDamping = 2;
    auto b = box(300, 100, 30, damped);
    world.body(b.get())->setLinearVelocity(300, 0);
    advance(1000);
    EXPECT_DOUBLE_EQ(a->rotation, 0);
    EXPECT_GT(a->y, 100);
    EXPECT_LT(world.body(b.get())->getLinearVelocity().first, 300 * 0.2);
}

TEST_F(PhysicsTest, ForceOnceAndImpulseChangeVelocityByTheirAmount) {
    world.start();
    world.setGravity(0, 0);
    auto a = box(100, 100, 60);  // 2 m x 2 m, density 1: 4 kg
    auto b = box(300, 100, 60);
    Body* ba = world.body(a.get());
    Body* bb = world.body(b.get());
    EXPECT_NEAR(ba->mass(), 4, 1e-4);
    ba->applyForce(240, 0);  // for one step of 1/60 s
    bb->applyLinearImpulse(0, -8);
    advance(500);
    EXPECT_NEAR(ba->getLinearVelocity().first, 240.0 / 60 / 4 * kPixelsPerMetre, 0.01);
    EXPECT_NEAR(bb->getLinearVelocity().second, -8.0 / 4 * kPixelsPerMetre, 0.01);
}

TEST_F(PhysicsTest, PauseStopAndRemoval) {
    world.start();
    world.setGravity(0, 0);
    auto a = box(100, 100, 30);
    auto b = box(200, 100, 30);
    auto c = box(300, 100, 30);
    for (auto& o : {a, b, c}) world.body(o.get())->setLinearVelocity(30, 0);

    world.pause();
    advance(500);
    EXPECT_DOUBLE_EQ(a->x, 100);
    world.start();
    advance(500);
    EXPECT_GT(a->x, 110);

    // Removing the body leaves the object where it is; removing the object
    // takes its body away at the next step.
    EXPECT_TRUE(world.removeBody(b.get()));
    EXPECT_FALSE(world.removeBody(b.get()));
    const double bx = b->x;
    c->removeSelf();
    advance(500);
    EXPECT_DOUBLE_EQ(b->x, bx);
    EXPECT_EQ(world.bodyCount(), 1u);
    EXPECT_EQ(world.body(c.get()), nullptr);

    // The app may move an object: its body goes along.
    a->x = 500;
    advance(100);
    EXPECT_NEAR(a->x, 500 + 30 * 0.1, 1);

    world.stop();
    EXPECT_EQ(world.bodyCount(), 0u);
    EXPECT_EQ(world.addBody(newRect(nullptr, 0, 0, 10, 10)), nullptr);
    const double ax = a->x;
    advance(500);
    EXPECT_DOUBLE_EQ(a->x, ax);
}

// A body is found by its own object only: an object freed without its body
// being removed is not found (the next step drops that body), one removed
// from the tree but still held keeps its body until then.
TEST_F(PhysicsTest, ABodyIsFoundByItsOwnObjectOnly) {
    world.start();
    world.setGravity(0, 0);
    auto a = box(100, 100, 30);
    auto b = box(200, 100, 30);
    auto c = box(300, 100, 30);
    Body* ba = world.body(a.get());
    ASSERT_NE(ba, nullptr);
    EXPECT_NE(world.body(b.get()), ba);
    EXPECT_EQ(world.body(nullptr), nullptr);

    const DisplayObject* gone = b.get();
    std::weak_ptr<RectObject> watch = b;
    b->removeSelf();
    b.reset();
    ASSERT_TRUE(watch.expired());
    EXPECT_EQ(world.body(const_cast<DisplayObject*>(gone)), nullptr);
    EXPECT_FALSE(world.removeBody(const_cast<DisplayObject*>(gone)));

    c->removeSelf();
    EXPECT_NE(world.body(c.get()), nullptr);
    EXPECT_EQ(world.body(a.get()), ba);
    EXPECT_EQ(world.bodyCount(), 3u);
    advance(100);
    EXPECT_EQ(world.bodyCount(), 1u);
    EXPECT_EQ(world.body(c.get()), nullptr);
    EXPECT_EQ(world.body(a.get()), ba);
}

TEST_F(PhysicsTest, StateListsBodies) {
    world.start();
    auto a = box(100, 100, 30);
    a->name = "potion";
    auto s = world.state();
    EXPECT_TRUE(s["running"].get<bool>());
    ASSERT_EQ(s["bodies"].size(), 1u);
    EXPECT_EQ(s["bodies"][0]["name"], "potion");
    EXPECT_EQ(s["bodies"][0]["type"], "dynamic");
    EXPECT_NEAR(s["bodies"][0]["x"].get<double>(), 100, 1e-3);
}
