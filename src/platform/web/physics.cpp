// The physics interface over planck (a port of Box2D 2.4 to JavaScript, loaded
// by the page as the global `planck`). Bodies live on the JavaScript side under
// a number; b2World and b2Body here are those numbers.
#include <emscripten.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/physics/physics.hpp"

class b2World {
public:
    explicit b2World(int id) : id(id) {}
    ~b2World();
    int id;
};

class b2Body {
public:
    int id = 0;
};

namespace {

EM_JS(int, kumori_world_new, (double gx, double gy), {
    var p = Module.kumoriPhysics || (Module.kumoriPhysics = {next: 1, worlds: new Map(), bodies: new Map()});
    var id = p.next++;
    p.worlds.set(id, new planck.World({gravity: planck.Vec2(gx, gy)}));
    return id;
});
EM_JS(void, kumori_world_delete, (int w), {
    var p = Module.kumoriPhysics;
    var world = p.worlds.get(w);
    if (!world) return;
    p.bodies.forEach(function(b, id) {
        if (b.getWorld() === world) p.bodies.delete(id);
    });
    p.worlds.delete(w);
});
EM_JS(void, kumori_world_gravity, (int w, double gx, double gy), {
    Module.kumoriPhysics.worlds.get(w).setGravity(planck.Vec2(gx, gy));
});
EM_JS(void, kumori_world_step, (int w, double dt), { Module.kumoriPhysics.worlds.get(w).step(dt, 8, 3); });
EM_JS(int, kumori_body_new,
      (int w, int type, double x, double y, double angle, int fixedRotation, double linearDamping,
       double angularDamping, int bullet, int circle, double a, double b, double cx, double cy, double shapeAngle,
       double density, double friction, double restitution, int sensor),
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
          body.createFixture({shape: shape, density: density, friction: friction, restitution: restitution,
                              isSensor: !!sensor});
          var id = p.next++;
          p.bodies.set(id, body);
          return id;
      });
EM_JS(void, kumori_body_delete, (int id), {
    var p = Module.kumoriPhysics;
    var body = p.bodies.get(id);
    if (!body) return;
    body.getWorld().destroyBody(body);
    p.bodies.delete(id);
});
// kind: 0 force at a point, 1 force at the centre, 2 impulse at a point, 3 impulse at the centre,
// 4 torque, 5 linear velocity, 6 angular velocity, 7 fixed rotation, 8 linear damping, 9 awake,
// 10 transform.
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
// kind: 0 x, 1 y, 2 angle, 3 vx, 4 vy, 5 angular velocity, 6 mass, 7 fixed rotation, 8 linear damping.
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

}  // namespace

b2World::~b2World() { kumori_world_delete(id); }

namespace platform::physics {

namespace {

constexpr double kDegPerRad = 180.0 / std::numbers::pi;
constexpr double kMinHalf = 0.01;   // metres; the engine cannot take a flat shape

double m(double contentUnits) { return contentUnits / kPixelsPerMetre; }
double px(double metres) { return metres * kPixelsPerMetre; }

int typeIndex(BodyType t) {
    switch (t) {
    case BodyType::Static: return 0;
    case BodyType::Kinematic: return 2;
    case BodyType::Dynamic: break;
    }
    return 1;
}

const char* typeName(BodyType t) {
    switch (t) {
    case BodyType::Static: return "static";
    case BodyType::Kinematic: return "kinematic";
    case BodyType::Dynamic: break;
    }
    return "dynamic";
}

// The shape an object gets when none is given: its visible size, centred on
// the middle of the object whatever its anchor.
Shape defaultShape(const DisplayObject& obj) {
    Shape s;
    double w = obj.width * std::abs(obj.xScale);
    double h = obj.height * std::abs(obj.yScale);
    if (obj.type == NodeType::Group) {
        Bounds b = obj.contentBounds();
        w = b.width();
        h = b.height();
    }
    if (obj.type == NodeType::Circle) {
        s.kind = Shape::Kind::Circle;
        s.radius = w / 2;
    }
    s.halfWidth = w / 2;
    s.halfHeight = h / 2;
    if (obj.type != NodeType::Group) {
        s.x = (0.5 - obj.anchorX) * w;
        s.y = (0.5 - obj.anchorY) * h;
    }
    return s;
}

void set(const b2Body* b, int kind, double a, double c = 0, double d = 0, double e = 0) {
    kumori_body_set(b->id, kind, a, c, d, e);
}
double bodyGet(const b2Body* b, int kind) { return kumori_body_get(b->id, kind); }

}  // namespace

// ---- Body ----

DisplayObject* Body::object() const {
    auto o = obj_.lock();
    return o && !o->removed() ? o.get() : nullptr;
}

void Body::applyForce(double fx, double fy, double x, double y) { set(body_, 0, fx, fy, m(x), m(y)); }
void Body::applyForce(double fx, double fy) { set(body_, 1, fx, fy); }
void Body::applyLinearImpulse(double ix, double iy, double x, double y) { set(body_, 2, ix, iy, m(x), m(y)); }
void Body::applyLinearImpulse(double ix, double iy) { set(body_, 3, ix, iy); }
void Body::applyTorque(double t) { set(body_, 4, t); }
void Body::setLinearVelocity(double vx, double vy) { set(body_, 5, m(vx), m(vy)); }
std::pair<double, double> Body::getLinearVelocity() const { return {px(bodyGet(body_, 3)), px(bodyGet(body_, 4))}; }
void Body::setAngularVelocity(double degreesPerSecond) { set(body_, 6, degreesPerSecond / kDegPerRad); }
double Body::getAngularVelocity() const { return bodyGet(body_, 5) * kDegPerRad; }
void Body::setFixedRotation(bool on) { set(body_, 7, on ? 1 : 0); }
bool Body::isFixedRotation() const { return bodyGet(body_, 7) != 0; }
void Body::setLinearDamping(double d) { set(body_, 8, d); }
double Body::linearDamping() const { return bodyGet(body_, 8); }
void Body::setAwake(bool on) { set(body_, 9, on ? 1 : 0); }
double Body::mass() const { return bodyGet(body_, 6); }

void Body::setTransform(double x, double y, double rotationDegrees) {
    set(body_, 10, m(x), m(y), rotationDegrees / kDegPerRad);
    if (DisplayObject* o = object()) {
        o->x = lastX_ = x;
        o->y = lastY_ = y;
        o->rotation = lastRot_ = rotationDegrees;
    }
}

// ---- World ----

World& World::get() {
    static World* w = new World;   // outlives exit: destructors of others may still call in
    return *w;
}

void World::start() {
    if (!world_) world_ = std::make_unique<b2World>(kumori_world_new(gx_, gy_));
    running_ = true;
    // Added afresh each time: a runtime reset drops hooks without telling us.
    if (hook_ != 0) Runtime::get().removePhaseHook(hook_);
    hook_ = Runtime::get().addPhaseHook(FramePhase::Physics, [this](const FrameEvent&) {
        if (running_) step(kTimeStep);
    });
}

void World::pause() { running_ = false; }

void World::stop() {
    running_ = false;
    while (!bodies_.empty()) destroy(*bodies_.back());
    world_.reset();
    if (hook_ != 0) {
        Runtime::get().removePhaseHook(hook_);
        hook_ = 0;
    }
}

void World::reset() {
    stop();
    gx_ = 0;
    gy_ = 9.8;
}

void World::setGravity(double gx, double gy) {
    gx_ = gx;
    gy_ = gy;
    if (world_) kumori_world_gravity(world_->id, gx, gy);
}

Body* World::addBody(const ObjectPtr& obj, const BodyParams& p) {
    if (!world_ || !obj || obj->removed()) return nullptr;
    removeBody(obj.get());

    const Shape s = p.shape ? *p.shape : defaultShape(*obj);
    const bool circle = s.kind == Shape::Kind::Circle;
    auto b = std::make_unique<Body>();
    b->body_ = new b2Body;
    b->body_->id = kumori_body_new(
        world_->id, typeIndex(p.type), m(obj->x), m(obj->y), obj->rotation / kDegPerRad, p.isFixedRotation,
        p.linearDamping, p.angularDamping, p.isBullet, circle, std::max(m(circle ? s.radius : s.halfWidth), kMinHalf),
        std::max(m(s.halfHeight), kMinHalf), m(s.x), m(s.y), s.angle / kDegPerRad, p.density, p.friction, p.bounce,
        p.isSensor);
    b->obj_ = obj;
    b->type_ = p.type;
    b->lastX_ = obj->x;
    b->lastY_ = obj->y;
    b->lastRot_ = obj->rotation;
    bodies_.push_back(std::move(b));
    return bodies_.back().get();
}

void World::destroy(Body& b) {
    if (b.body_) {
        kumori_body_delete(b.body_->id);
        delete b.body_;
    }
    b.body_ = nullptr;
    auto it = std::find_if(bodies_.begin(), bodies_.end(), [&b](const auto& p) { return p.get() == &b; });
    if (it != bodies_.end()) bodies_.erase(it);
}

void World::step(double dt) {
    if (!world_) return;
    // Objects removed from the display lose their bodies; objects moved by
    // the app take their bodies along.
    for (size_t i = bodies_.size(); i-- > 0;) {
        Body& b = *bodies_[i];
        DisplayObject* o = b.object();
        if (!o) {
            destroy(b);
            continue;
        }
        if (o->x != b.lastX_ || o->y != b.lastY_ || o->rotation != b.lastRot_) {
            set(b.body_, 10, m(o->x), m(o->y), o->rotation / kDegPerRad);
            set(b.body_, 9, 1);
        }
    }
    kumori_world_step(world_->id, dt);
    sync();
}

void World::sync() {
    for (auto& b : bodies_) {
        DisplayObject* o = b->object();
        if (!o) continue;
        o->x = b->lastX_ = px(bodyGet(b->body_, 0));
        o->y = b->lastY_ = px(bodyGet(b->body_, 1));
        o->rotation = b->lastRot_ = bodyGet(b->body_, 2) * kDegPerRad;
    }
}

nlohmann::json World::state() const {
    nlohmann::json bodies = nlohmann::json::array();
    for (const auto& b : bodies_) {
        DisplayObject* o = b->object();
        bodies.push_back({{"name", o ? o->name : std::string()},
                          {"type", typeName(b->type_)},
                          {"x", px(bodyGet(b->body_, 0))},
                          {"y", px(bodyGet(b->body_, 1))},
                          {"rotation", bodyGet(b->body_, 2) * kDegPerRad},
                          {"vx", px(bodyGet(b->body_, 3))},
                          {"vy", px(bodyGet(b->body_, 4))}});
    }
    return {{"started", isStarted()}, {"running", isRunning()}, {"gravity", {gx_, gy_}}, {"bodies", bodies}};
}

}  // namespace platform::physics
