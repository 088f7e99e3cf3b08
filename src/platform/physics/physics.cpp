// World and Body over whichever engine the build links (physics/engine.hpp):
// content units to metres, bodies by their display objects, the per-step sync
// of objects and bodies, the state.
#include "platform/physics/physics.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/modules.hpp"
#include "platform/physics/engine.hpp"

namespace platform::physics {

namespace {

// About 57.3, so 90 degrees become about 1.571 radians.
constexpr double kDegPerRad = 180.0 / std::numbers::pi;
// Applied to half sizes, so an object of zero width still gets a box 0.02 m wide.
constexpr double kMinHalf = 0.01;  // metres; an engine cannot take a flat shape
// Box2D's default: slower contacts do not bounce (m/s).
constexpr double kRestitutionThreshold = 1;

double m(double contentUnits) { return contentUnits / kPixelsPerMetre; }
double px(double metres) { return metres * kPixelsPerMetre; }
engine::Vec m(double x, double y) { return {m(x), m(y)}; }
double radians(double degrees) { return degrees / kDegPerRad; }
double degrees(double radians) { return radians * kDegPerRad; }

const char* typeName(BodyType t) {
    switch (t) {
        case BodyType::Static:
            return "static";
        case BodyType::Kinematic:
            return "kinematic";
        case BodyType::Dynamic:
            break;
    }
    return "dynamic";
}

// The shape an object gets when none is given: its visible size, centred on
// the middle of the object whatever its anchor.
Shape defaultShape(const DisplayObject& obj) {
    Shape s;
    // A mirrored object has a negative scale, and a shape needs a positive size.
    double w = obj.width * std::abs(obj.xScale);
    double h = obj.height * std::abs(obj.yScale);
    if (obj.type == NodeType::Group) {
        // A group's size comes from its content bounds, and it gets no anchor offset below.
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
        // The offset from the object's position to its middle: with w 40, anchorX 0 gives 20, 0.5
        // gives 0 and 1 gives -20.
        s.x = (0.5 - obj.anchorX) * w;
        s.y = (0.5 - obj.anchorY) * h;
    }
    return s;
}

}  // namespace

// ---- Body ----

DisplayObject* Body::object() const {
    // The body does not keep its object alive, so null comes back both for a destroyed object and
    // for one removed from the display. The pointer is not owned; use it at once and do not store
    // it.
    auto o = obj_.lock();
    return o && !o->removed() ? o.get() : nullptr;
}

// Forces go through unconverted, in newtons; only the point is converted from content units.
void Body::applyForce(double fx, double fy, double x, double y) { engine::applyForce(*body_, {fx, fy}, m(x, y)); }
void Body::applyForce(double fx, double fy) { engine::applyForceToCenter(*body_, {fx, fy}); }
void Body::applyLinearImpulse(double ix, double iy, double x, double y) {
    engine::applyImpulse(*body_, {ix, iy}, m(x, y));
}
void Body::applyLinearImpulse(double ix, double iy) { engine::applyImpulseToCenter(*body_, {ix, iy}); }
void Body::applyTorque(double t) { engine::applyTorque(*body_, t); }
// Content units per second become metres per second, and the getter converts back.
void Body::setLinearVelocity(double vx, double vy) { engine::setVelocity(*body_, m(vx, vy)); }
std::pair<double, double> Body::getLinearVelocity() const {
    const engine::Vec v = engine::velocity(*body_);
    return {px(v.x), px(v.y)};
}
void Body::setAngularVelocity(double degreesPerSecond) {
    engine::setAngularVelocity(*body_, radians(degreesPerSecond));
}
double Body::getAngularVelocity() const { return degrees(engine::angularVelocity(*body_)); }
void Body::setFixedRotation(bool on) { engine::setFixedRotation(*body_, on); }
bool Body::isFixedRotation() const { return engine::isFixedRotation(*body_); }
void Body::setLinearDamping(double d) { engine::setLinearDamping(*body_, d); }
double Body::linearDamping() const { return engine::linearDamping(*body_); }
void Body::setAwake(bool on) { engine::setAwake(*body_, on); }
double Body::mass() const { return engine::mass(*body_); }

// Writes the same values to the object and to the last-known fields, so the next step() does not
// take this for a move by the app.
void Body::setTransform(double x, double y, double rotationDegrees) {
    engine::setTransform(*body_, m(x, y), radians(rotationDegrees));
    if (DisplayObject* o = object()) {
        o->x = lastX_ = x;
        o->y = lastY_ = y;
        o->rotation = lastRot_ = rotationDegrees;
    }
}

// ---- World ----

World& World::get() {
    static World* w = keepModule(new World, Modules::Layer::Services,
                                 "platform.physics");  // outlives exit: destructors of others may still call in
    return *w;
}

// Also resumes after pause(), with the world and its bodies kept; a new world is made only when
// there is none.
void World::start() {
    if (!world_) world_ = engine::newWorld({gx_, gy_});
    running_ = true;
    // Added afresh each time: a runtime reset drops hooks without telling us.
    if (hook_ != 0) Runtime::get().removePhaseHook(hook_);
    hook_ = Runtime::get().addPhaseHook(FramePhase::Physics, [this](const FrameEvent&) {
        if (running_) step(kTimeStep);
    });
}

// The hook stays registered and skips its step while running_ is false.
void World::pause() { running_ = false; }

void World::stop() {
    running_ = false;
    while (!bodies_.empty()) destroy(*bodies_.back());
    // Comes after the bodies, because destroy() needs the world to free each engine body.
    if (world_) engine::deleteWorld(world_);
    world_ = nullptr;
    if (hook_ != 0) {
        Runtime::get().removePhaseHook(hook_);
        hook_ = 0;
    }
}

// Back to the starting gravity, 9.8 m/s² down the screen, as y grows downwards.
void World::reset() {
    stop();
    gx_ = 0;
    gy_ = 9.8;
}

void World::setGravity(double gx, double gy) {
    // Remembered even without a world, so that start() can create one with it. Values are m/s²,
    // not content units.
    gx_ = gx;
    gy_ = gy;
    if (world_) engine::setGravity(*world_, {gx, gy});
}

// Needs a started world and an object still on display, else null. The World owns the result; the
// pointer holds until the body is destroyed, which a second addBody() for the same object also
// does.
Body* World::addBody(const ObjectPtr& obj, const BodyParams& p) {
    if (!world_ || !obj || obj->removed()) return nullptr;
    removeBody(obj.get());

    const Shape s = p.shape ? *p.shape : defaultShape(*obj);
    engine::BodyDef def;
    def.type = p.type;
    def.position = m(obj->x, obj->y);
    def.angle = radians(obj->rotation);
    def.fixedRotation = p.isFixedRotation;
    def.linearDamping = p.linearDamping;
    def.angularDamping = p.angularDamping;
    def.bullet = p.isBullet;
    def.circle = s.kind == Shape::Kind::Circle;
    // The sizes not used by the chosen kind are filled in too; the engine reads only those that
    // def.circle selects.
    def.radius = std::max(m(s.radius), kMinHalf);
    def.halfWidth = std::max(m(s.halfWidth), kMinHalf);
    def.halfHeight = std::max(m(s.halfHeight), kMinHalf);
    def.centre = m(s.x, s.y);
    def.shapeAngle = radians(s.angle);
    def.density = p.density;
    def.friction = p.friction;
    def.restitution = p.bounce;
    // Engines drop the bounce of slow contacts; a fully elastic body keeps
    // bouncing at any speed (the pair takes the lower threshold).
    def.restitutionThreshold = p.bounce >= 1 ? 0 : kRestitutionThreshold;
    def.sensor = p.isSensor;

    auto b = std::make_unique<Body>();
    b->body_ = engine::newBody(*world_, def);
    b->obj_ = obj;
    b->key_ = obj.get();
    b->type_ = p.type;
    // Starts equal to the object's place, so the first step sees no move.
    b->lastX_ = obj->x;
    b->lastY_ = obj->y;
    b->lastRot_ = obj->rotation;
    bodies_.push_back(std::move(b));
    return bodies_.back().get();
}

bool World::removeBody(DisplayObject* obj) {
    if (!obj) return false;
    for (auto& b : bodies_) {
        if (b->follows(obj)) {
            // destroy() erases from the list being walked, so the loop must end here.
            destroy(*b);
            return true;
        }
    }
    return false;
}

Body* World::body(DisplayObject* obj) const {
    if (!obj) return nullptr;
    for (const auto& b : bodies_) {
        if (b->follows(obj)) return b.get();
    }
    return nullptr;
}

// Frees the engine's body before the Body that points to it. The reference is dead after the
// erase.
void World::destroy(Body& b) {
    if (world_ && b.body_) engine::deleteBody(*world_, b.body_);
    b.body_ = nullptr;
    auto it = std::find_if(bodies_.begin(), bodies_.end(), [&b](const auto& p) { return p.get() == &b; });
    if (it != bodies_.end()) bodies_.erase(it);
}

void World::step(double dt) {
    if (!world_) return;
    // Objects removed from the display lose their bodies; objects moved by
    // the app take their bodies along.
    for (size_t i = bodies_.size(); i-- > 0;) {
        // Walking from the back keeps this sound: erasing entry i shifts only entries already
        // visited.
        Body& b = *bodies_[i];
        DisplayObject* o = b.object();
        if (!o) {
            destroy(b);
            continue;
        }
        // Exact comparison works because sync() and setTransform() store one and the same value on
        // both sides, so any difference was made elsewhere.
        if (o->x != b.lastX_ || o->y != b.lastY_ || o->rotation != b.lastRot_) {
            engine::setTransform(*b.body_, m(o->x, o->y), radians(o->rotation));
            // Moving a body does not wake it, and a sleeping one would hang at its new place
            // without falling.
            engine::setAwake(*b.body_, true);
        }
    }
    engine::step(*world_, dt);
    sync();
}

void World::sync() {
    for (auto& b : bodies_) {
        DisplayObject* o = b->object();
        if (!o) continue;
        const engine::Vec p = engine::position(*b->body_);
        // The value read back goes into both fields, so rounding inside the engine is not mistaken
        // for a move next time.
        o->x = b->lastX_ = px(p.x);
        o->y = b->lastY_ = px(p.y);
        o->rotation = b->lastRot_ = degrees(engine::angle(*b->body_));
    }
}

nlohmann::json World::state() const {
    nlohmann::json bodies = nlohmann::json::array();
    for (const auto& b : bodies_) {
        // Null for an object removed since the last step; its body is still listed, with an empty
        // name.
        DisplayObject* o = b->object();
        // Read from the engine, so a move the app made on the object shows only after the next
        // step.
        const engine::Vec p = engine::position(*b->body_);
        const engine::Vec v = engine::velocity(*b->body_);
        bodies.push_back({{"name", o ? o->name : std::string()},
                          {"type", typeName(b->type_)},
                          {"x", px(p.x)},
                          {"y", px(p.y)},
                          {"rotation", degrees(engine::angle(*b->body_))},
                          {"vx", px(v.x)},
                          {"vy", px(v.y)}});
    }
    // Gravity is given in m/s², while the bodies' places and speeds are in content units.
    return {{"started", isStarted()}, {"running", isRunning()}, {"gravity", {gx_, gy_}}, {"bodies", bodies}};
}

}  // namespace platform::physics
