// The physics engine on the desktop: Box2D 2.4 (floats inside).
#include <box2d/box2d.h>

#include "platform/physics/engine.hpp"

namespace platform::physics::engine {

struct World {
    explicit World(const b2Vec2& gravity) : world(gravity) {}
    b2World world;
};

// The handle World holds; Box2D owns the b2Body inside, so deleteBody() must free both.
struct Body {
    b2Body* body = nullptr;
};

namespace {

b2Vec2 v2(Vec v) { return {static_cast<float>(v.x), static_cast<float>(v.y)}; }
// Box2D stores floats, so a double that went in may come back slightly different.
Vec vec(const b2Vec2& v) { return {v.x, v.y}; }
float f(double v) { return static_cast<float>(v); }

b2BodyType toB2(BodyType t) {
    switch (t) {
        case BodyType::Static:
            return b2_staticBody;
        case BodyType::Kinematic:
            return b2_kinematicBody;
        case BodyType::Dynamic:
            break;
    }
    return b2_dynamicBody;
}

}  // namespace

World* newWorld(Vec gravity) { return new World(v2(gravity)); }
void deleteWorld(World* world) { delete world; }
void setGravity(World& world, Vec gravity) { world.world.SetGravity(v2(gravity)); }
// 8 velocity and 3 position iterations of the solver per step.
void step(World& world, double dt) { world.world.Step(f(dt), 8, 3); }

// Expects metres and radians, already converted by the caller. Exactly one fixture is made from
// the definition.
Body* newBody(World& world, const BodyDef& d) {
    b2BodyDef def;
    def.type = toB2(d.type);
    def.position = v2(d.position);
    def.angle = f(d.angle);
    def.fixedRotation = d.fixedRotation;
    def.linearDamping = f(d.linearDamping);
    def.angularDamping = f(d.angularDamping);
    def.bullet = d.bullet;

    // Both shapes live at function scope because fd.shape only points to one; CreateFixture makes
    // its own copy, so they may go when the function returns.
    b2PolygonShape box;
    b2CircleShape circle;
    b2FixtureDef fd;
    if (d.circle) {
        circle.m_radius = f(d.radius);
        circle.m_p = v2(d.centre);
        fd.shape = &circle;
    } else {
        // Takes half extents: a halfWidth of 0.5 gives a box 1 m wide.
        box.SetAsBox(f(d.halfWidth), f(d.halfHeight), v2(d.centre), f(d.shapeAngle));
        fd.shape = &box;
    }
    fd.density = f(d.density);
    fd.friction = f(d.friction);
    fd.restitution = f(d.restitution);
    fd.restitutionThreshold = f(d.restitutionThreshold);
    fd.isSensor = d.sensor;

    auto* b = new Body{world.world.CreateBody(&def)};
    b->body->CreateFixture(&fd);
    return b;
}

// The b2Body goes first, while the wrapper still holds its pointer. Body must belong to this
// world.
void deleteBody(World& world, Body* body) {
    if (!body) return;
    world.world.DestroyBody(body->body);
    delete body;
}

Vec position(const Body& b) { return vec(b.body->GetPosition()); }
double angle(const Body& b) { return b.body->GetAngle(); }
Vec velocity(const Body& b) { return vec(b.body->GetLinearVelocity()); }
double angularVelocity(const Body& b) { return b.body->GetAngularVelocity(); }
double mass(const Body& b) { return b.body->GetMass(); }
bool isFixedRotation(const Body& b) { return b.body->IsFixedRotation(); }
double linearDamping(const Body& b) { return b.body->GetLinearDamping(); }

// The point is in world coordinates; off the centre of mass the force also turns the body. The
// final true wakes a sleeping body, which would otherwise ignore the push. Forces act during the
// next step, impulses change the velocity at once.
void applyForce(Body& b, Vec force, Vec point) { b.body->ApplyForce(v2(force), v2(point), true); }
void applyForceToCenter(Body& b, Vec force) { b.body->ApplyForceToCenter(v2(force), true); }
void applyImpulse(Body& b, Vec impulse, Vec point) { b.body->ApplyLinearImpulse(v2(impulse), v2(point), true); }
void applyImpulseToCenter(Body& b, Vec impulse) { b.body->ApplyLinearImpulseToCenter(v2(impulse), true); }
void applyTorque(Body& b, double torque) { b.body->ApplyTorque(f(torque), true); }
void setVelocity(Body& b, Vec velocity) { b.body->SetLinearVelocity(v2(velocity)); }
void setAngularVelocity(Body& b, double radiansPerSecond) { b.body->SetAngularVelocity(f(radiansPerSecond)); }
// A change of this setting also zeroes the spin and recomputes the mass data.
void setFixedRotation(Body& b, bool on) { b.body->SetFixedRotation(on); }
void setLinearDamping(Body& b, double damping) { b.body->SetLinearDamping(f(damping)); }
// Putting a body to sleep also clears its velocities and pending forces.
void setAwake(Body& b, bool on) { b.body->SetAwake(on); }
// Moves the body without waking it or changing its velocity; World::step() wakes it separately.
void setTransform(Body& b, Vec position, double angle) { b.body->SetTransform(v2(position), f(angle)); }

}  // namespace platform::physics::engine
