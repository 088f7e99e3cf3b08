#pragma once
// What World asks of a physics engine: Box2D on the desktop, planck (its
// JavaScript port) in the browser. One world, bodies with one fixture each.
// Engine units: metres, radians, kg, N; y grows downwards. World keeps the
// bookkeeping (bodies by display object, the per-step sync, state) and the
// conversion from content units.
#include "platform/physics/physics.hpp"

namespace platform::physics::engine {

struct World;  // each engine's own
struct Body;

struct Vec {
    double x = 0, y = 0;
};

struct BodyDef {
    BodyType type = BodyType::Dynamic;
    Vec position;
    double angle = 0;
    bool fixedRotation = false;
    double linearDamping = 0, angularDamping = 0;
    bool bullet = false;
    // The fixture: a box of half extents (halfWidth, halfHeight) turned by
    // shapeAngle, or a circle of `radius`, centred at `centre` in the body.
    bool circle = false;
    double halfWidth = 0, halfHeight = 0, radius = 0;
    Vec centre;
    double shapeAngle = 0;
    double density = 1, friction = 0.3, restitution = 0;
    // Contacts closing slower than this (m/s) do not bounce; a contact takes
    // the lower of its two fixtures' thresholds.
    double restitutionThreshold = 1;
    bool sensor = false;
};

World* newWorld(Vec gravity);
void deleteWorld(World* world);  // and every body in it
void setGravity(World& world, Vec gravity);
void step(World& world, double dt);

Body* newBody(World& world, const BodyDef& def);
void deleteBody(World& world, Body* body);

Vec position(const Body& body);
double angle(const Body& body);
Vec velocity(const Body& body);
double angularVelocity(const Body& body);
double mass(const Body& body);
bool isFixedRotation(const Body& body);
double linearDamping(const Body& body);

void applyForce(Body& body, Vec force, Vec point);
void applyForceToCenter(Body& body, Vec force);
void applyImpulse(Body& body, Vec impulse, Vec point);
void applyImpulseToCenter(Body& body, Vec impulse);
void applyTorque(Body& body, double torque);
void setVelocity(Body& body, Vec velocity);
void setAngularVelocity(Body& body, double radiansPerSecond);
void setFixedRotation(Body& body, bool on);
void setLinearDamping(Body& body, double damping);
void setAwake(Body& body, bool on);
void setTransform(Body& body, Vec position, double angle);

}  // namespace platform::physics::engine
