// The physics engine in the browser: planck (a port of Box2D 2.4 to
// JavaScript, loaded by the page as the global `planck`, after its first screen). Worlds and bodies
// live on the JavaScript side under a number.
//
// planck has one global restitution threshold (Settings.velocityThreshold)
// where Box2D has one per fixture, a contact taking the lower of its two.
// Each fixture keeps its own here, and the solver's per-contact set-up runs
// with the contact's threshold in place of the global one.
#include <emscripten.h>

#include "platform/physics/engine.hpp"

namespace platform::physics::engine {

// Wraps the JavaScript engine behind plain C++ functions: a World or Body here holds a number, and
// each call hands that number to a script function that looks the real object up in a map. State
// changes and reads of a body are funnelled through two script functions that take a kind number,
// so the one-line wrappers at the end must agree with the cases there. A world has to be made
// first, since that call creates the maps the others use. The C++ handles are heap objects, freed
// by deleteWorld and deleteBody.
struct World {
    int id = 0;
};

struct Body {
    int id = 0;
};

namespace {

// clang-format off
EM_JS(int, kumori_world_new, (double gx, double gy), {
    // The page loads planck after its first screen: asked for sooner, it loads it now.
    if (typeof planck === "undefined" && Module.kumoriNeedPlanck) Module.kumoriNeedPlanck();
    var p = Module.kumoriPhysics || (Module.kumoriPhysics = {next: 1, worlds: new Map(), bodies: new Map()});
    var contact = planck.Contact.prototype;
    if (!contact.kumoriInitVelocityConstraint) {
        var init = contact.kumoriInitVelocityConstraint = contact.initVelocityConstraint;
        var threshold = function(f) {
            var t = f && f.kumoriRestitutionThreshold;
            return typeof t === "number" ? t : planck.Settings.velocityThreshold;
        };
        contact.initVelocityConstraint = function(step) {
            var global = planck.Settings.velocityThreshold;
            planck.Settings.velocityThreshold = Math.min(threshold(this.m_fixtureA), threshold(this.m_fixtureB));
            try {
                return init.call(this, step);
            } finally {
                planck.Settings.velocityThreshold = global;
            }
        };
    }
    var id = p.next++;
    p.worlds.set(id, new planck.World({gravity: planck.Vec2(gx, gy)}));
    return id;
});
// clang-format on
// clang-format off
EM_JS(void, kumori_world_delete, (int w), {
    var p = Module.kumoriPhysics;
    var world = p.worlds.get(w);
    if (!world) return;
    p.bodies.forEach(function(b, id) {
        if (b.getWorld() === world) p.bodies.delete(id);
    });
    p.worlds.delete(w);
});
// clang-format on
// clang-format off
EM_JS(void, kumori_world_gravity, (int w, double gx, double gy), {
    Module.kumoriPhysics.worlds.get(w).setGravity(planck.Vec2(gx, gy));
});
// clang-format on
// clang-format off
EM_JS(void, kumori_world_step, (int w, double dt), { Module.kumoriPhysics.worlds.get(w).step(dt, 8, 3); });
// clang-format on
// clang-format off
EM_JS(int, kumori_body_new,
      (int w, int type, double x, double y, double angle, int fixedRotation, double linearDamping,
       double angularDamping, int bullet, int circle, double a, double b, double cx, double cy, double shapeAngle,
       double density, double friction, double restitution, double threshold, int sensor),
      {
          var p = Module.kumoriPhysics;
          var body = p.worlds.get(w).createBody({
              type: ["static", "dynamic", "kinematic"][type],
              position: planck.Vec2(x, y),
              angle: angle,
              fixedRotation: !!fixedRotation,
              linearDamping: linearDamping,
              angularDamping: angularDamping,
              bullet: !!bullet
          });
          var shape = circle ? planck.Circle(planck.Vec2(cx, cy), a) : planck.Box(a, b, planck.Vec2(cx, cy), shapeAngle);
          var fixture = body.createFixture({shape: shape, density: density, friction: friction,
                                            restitution: restitution, isSensor: !!sensor});
          fixture.kumoriRestitutionThreshold = threshold;
          var id = p.next++;
          p.bodies.set(id, body);
          return id;
      });
// clang-format on
// clang-format off
EM_JS(void, kumori_body_delete, (int id), {
    var p = Module.kumoriPhysics;
    var body = p.bodies.get(id);
    if (!body) return;
    body.getWorld().destroyBody(body);
    p.bodies.delete(id);
});
// clang-format on
// kind: 0 force at a point, 1 force at the centre, 2 impulse at a point, 3 impulse at the centre,
// 4 torque, 5 linear velocity, 6 angular velocity, 7 fixed rotation, 8 linear damping, 9 awake,
// 10 transform.
// clang-format off
EM_JS(void, kumori_body_set, (int id, int kind, double a, double b, double c, double d), {
    var body = Module.kumoriPhysics.bodies.get(id);
    var V = planck.Vec2;
    switch (kind) {
        case 0: body.applyForce(V(a, b), V(c, d), true); break;
        case 1: body.applyForceToCenter(V(a, b), true); break;
        case 2: body.applyLinearImpulse(V(a, b), V(c, d), true); break;
        case 3: body.applyLinearImpulse(V(a, b), body.getWorldCenter(), true); break;
        case 4: body.applyTorque(a, true); break;
        case 5: body.setLinearVelocity(V(a, b)); break;
        case 6: body.setAngularVelocity(a); break;
        case 7: body.setFixedRotation(!!a); break;
        case 8: body.setLinearDamping(a); break;
        case 9: body.setAwake(!!a); break;
        case 10: body.setTransform(V(a, b), c); break;
    }
});
// clang-format on
// kind: 0 x, 1 y, 2 angle, 3 vx, 4 vy, 5 angular velocity, 6 mass, 7 fixed rotation, 8 linear damping.
// clang-format off
EM_JS(double, kumori_body_get, (int id, int kind), {
    var body = Module.kumoriPhysics.bodies.get(id);
    switch (kind) {
        case 0: return body.getPosition().x;
        case 1: return body.getPosition().y;
        case 2: return body.getAngle();
        case 3: return body.getLinearVelocity().x;
        case 4: return body.getLinearVelocity().y;
        case 5: return body.getAngularVelocity();
        case 6: return body.getMass();
        case 7: return body.isFixedRotation() ? 1 : 0;
        case 8: return body.getLinearDamping();
    }
    return 0;
});
// clang-format on

int typeIndex(BodyType t) {
    switch (t) {
        case BodyType::Static:
            return 0;
        case BodyType::Kinematic:
            return 2;
        case BodyType::Dynamic:
            break;
    }
    return 1;
}

// The parameters c, d and e arrive as b, c and d in the script: setTransform's angle is d here and
// c there. Unlike deletion, this needs a body that is still in the map.
void set(const Body& b, int kind, double a, double c = 0, double d = 0, double e = 0) {
    kumori_body_set(b.id, kind, a, c, d, e);
}
double get(const Body& b, int kind) { return kumori_body_get(b.id, kind); }

}  // namespace

World* newWorld(Vec g) { return new World{kumori_world_new(g.x, g.y)}; }
void deleteWorld(World* world) {
    if (!world) return;
    kumori_world_delete(world->id);
    delete world;
}
void setGravity(World& world, Vec g) { kumori_world_gravity(world.id, g.x, g.y); }
void step(World& world, double dt) { kumori_world_step(world.id, dt); }

Body* newBody(World& world, const BodyDef& d) {
    return new Body{kumori_body_new(
        world.id, typeIndex(d.type), d.position.x, d.position.y, d.angle, d.fixedRotation, d.linearDamping,
        d.angularDamping, d.bullet, d.circle, d.circle ? d.radius : d.halfWidth, d.halfHeight, d.centre.x, d.centre.y,
        d.shapeAngle, d.density, d.friction, d.restitution, d.restitutionThreshold, d.sensor)};
}
void deleteBody(World&, Body* body) {
    if (!body) return;
    kumori_body_delete(body->id);
    delete body;
}

// Two separate lookups, one per coordinate.
Vec position(const Body& b) { return {get(b, 0), get(b, 1)}; }
double angle(const Body& b) { return get(b, 2); }
Vec velocity(const Body& b) { return {get(b, 3), get(b, 4)}; }
double angularVelocity(const Body& b) { return get(b, 5); }
double mass(const Body& b) { return get(b, 6); }
bool isFixedRotation(const Body& b) { return get(b, 7) != 0; }
double linearDamping(const Body& b) { return get(b, 8); }

void applyForce(Body& b, Vec force, Vec point) { set(b, 0, force.x, force.y, point.x, point.y); }
void applyForceToCenter(Body& b, Vec force) { set(b, 1, force.x, force.y); }
void applyImpulse(Body& b, Vec impulse, Vec point) { set(b, 2, impulse.x, impulse.y, point.x, point.y); }
void applyImpulseToCenter(Body& b, Vec impulse) { set(b, 3, impulse.x, impulse.y); }
void applyTorque(Body& b, double torque) { set(b, 4, torque); }
void setVelocity(Body& b, Vec v) { set(b, 5, v.x, v.y); }
void setAngularVelocity(Body& b, double radiansPerSecond) { set(b, 6, radiansPerSecond); }
void setFixedRotation(Body& b, bool on) { set(b, 7, on ? 1 : 0); }
void setLinearDamping(Body& b, double damping) { set(b, 8, damping); }
void setAwake(Body& b, bool on) { set(b, 9, on ? 1 : 0); }
void setTransform(Body& b, Vec position, double angle) { set(b, 10, position.x, position.y, angle); }

}  // namespace platform::physics::engine
