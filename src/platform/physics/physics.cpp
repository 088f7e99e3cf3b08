#include "platform/physics/physics.hpp"

#include <box2d/box2d.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace platform::physics {

namespace {

constexpr double kDegPerRad = 180.0 / std::numbers::pi;
constexpr float kMinHalf = 0.01f;   // metres; Box2D cannot take a flat shape

float m(double contentUnits) { return static_cast<float>(contentUnits / kPixelsPerMetre); }
double px(float metres) { return static_cast<double>(metres) * kPixelsPerMetre; }

b2BodyType toB2(BodyType t) {
    switch (t) {
    case BodyType::Static: return b2_staticBody;
    case BodyType::Kinematic: return b2_kinematicBody;
    case BodyType::Dynamic: break;
    }
    return b2_dynamicBody;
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

}  // namespace

// ---- Body ----

DisplayObject* Body::object() const {
    auto o = obj_.lock();
    return o && !o->removed() ? o.get() : nullptr;
}

void Body::applyForce(double fx, double fy, double x, double y) {
    body_->ApplyForce(b2Vec2(static_cast<float>(fx), static_cast<float>(fy)), b2Vec2(m(x), m(y)), true);
}
void Body::applyForce(double fx, double fy) {
    body_->ApplyForceToCenter(b2Vec2(static_cast<float>(fx), static_cast<float>(fy)), true);
}
void Body::applyLinearImpulse(double ix, double iy, double x, double y) {
    body_->ApplyLinearImpulse(b2Vec2(static_cast<float>(ix), static_cast<float>(iy)), b2Vec2(m(x), m(y)), true);
}
void Body::applyLinearImpulse(double ix, double iy) {
    body_->ApplyLinearImpulseToCenter(b2Vec2(static_cast<float>(ix), static_cast<float>(iy)), true);
}
void Body::applyTorque(double t) { body_->ApplyTorque(static_cast<float>(t), true); }
void Body::setLinearVelocity(double vx, double vy) { body_->SetLinearVelocity(b2Vec2(m(vx), m(vy))); }
std::pair<double, double> Body::getLinearVelocity() const {
    b2Vec2 v = body_->GetLinearVelocity();
    return {px(v.x), px(v.y)};
}
void Body::setAngularVelocity(double degreesPerSecond) {
    body_->SetAngularVelocity(static_cast<float>(degreesPerSecond / kDegPerRad));
}
double Body::getAngularVelocity() const { return body_->GetAngularVelocity() * kDegPerRad; }
void Body::setFixedRotation(bool on) { body_->SetFixedRotation(on); }
bool Body::isFixedRotation() const { return body_->IsFixedRotation(); }
void Body::setLinearDamping(double d) { body_->SetLinearDamping(static_cast<float>(d)); }
double Body::linearDamping() const { return body_->GetLinearDamping(); }
void Body::setAwake(bool on) { body_->SetAwake(on); }
double Body::mass() const { return body_->GetMass(); }

void Body::setTransform(double x, double y, double rotationDegrees) {
    body_->SetTransform(b2Vec2(m(x), m(y)), static_cast<float>(rotationDegrees / kDegPerRad));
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
    if (!world_) {
        world_ = std::make_unique<b2World>(b2Vec2(static_cast<float>(gx_), static_cast<float>(gy_)));
    }
    running_ = true;
    // Added afresh each time: a runtime reset drops hooks without telling us.
    if (hook_ != 0) Runtime::get().removePhaseHook(hook_);
    {
        hook_ = Runtime::get().addPhaseHook(FramePhase::Physics, [this](const FrameEvent&) {
            if (running_) step(kTimeStep);
        });
    }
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
    if (world_) world_->SetGravity(b2Vec2(static_cast<float>(gx), static_cast<float>(gy)));
}

Body* World::addBody(const ObjectPtr& obj, const BodyParams& p) {
    if (!world_ || !obj || obj->removed()) return nullptr;
    removeBody(obj.get());

    b2BodyDef def;
    def.type = toB2(p.type);
    def.position.Set(m(obj->x), m(obj->y));
    def.angle = static_cast<float>(obj->rotation / kDegPerRad);
    def.fixedRotation = p.isFixedRotation;
    def.linearDamping = static_cast<float>(p.linearDamping);
    def.angularDamping = static_cast<float>(p.angularDamping);
    def.bullet = p.isBullet;

    auto b = std::make_unique<Body>();
    b->body_ = world_->CreateBody(&def);
    b->obj_ = obj;
    b->type_ = p.type;
    b->lastX_ = obj->x;
    b->lastY_ = obj->y;
    b->lastRot_ = obj->rotation;

    Shape s = p.shape ? *p.shape : defaultShape(*obj);
    b2PolygonShape box;
    b2CircleShape circle;
    b2FixtureDef fd;
    if (s.kind == Shape::Kind::Circle) {
        circle.m_radius = std::max(m(s.radius), kMinHalf);
        circle.m_p.Set(m(s.x), m(s.y));
        fd.shape = &circle;
    } else {
        box.SetAsBox(std::max(m(s.halfWidth), kMinHalf), std::max(m(s.halfHeight), kMinHalf),
                     b2Vec2(m(s.x), m(s.y)), static_cast<float>(s.angle / kDegPerRad));
        fd.shape = &box;
    }
    fd.density = static_cast<float>(p.density);
    fd.friction = static_cast<float>(p.friction);
    fd.restitution = static_cast<float>(p.bounce);
    // Box2D drops the bounce of slow contacts; a fully elastic body keeps
    // bouncing at any speed (the pair takes the lower threshold).
    if (p.bounce >= 1) fd.restitutionThreshold = 0;
    fd.isSensor = p.isSensor;
    b->body_->CreateFixture(&fd);

    bodies_.push_back(std::move(b));
    return bodies_.back().get();
}

void World::destroy(Body& b) {
    if (world_ && b.body_) world_->DestroyBody(b.body_);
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
            b.body_->SetTransform(b2Vec2(m(o->x), m(o->y)), static_cast<float>(o->rotation / kDegPerRad));
            b.body_->SetAwake(true);
        }
    }
    world_->Step(static_cast<float>(dt), 8, 3);
    sync();
}

void World::sync() {
    for (auto& b : bodies_) {
        DisplayObject* o = b->object();
        if (!o) continue;
        const b2Vec2& p = b->body_->GetPosition();
        o->x = b->lastX_ = px(p.x);
        o->y = b->lastY_ = px(p.y);
        o->rotation = b->lastRot_ = b->body_->GetAngle() * kDegPerRad;
    }
}

nlohmann::json World::state() const {
    nlohmann::json bodies = nlohmann::json::array();
    for (const auto& b : bodies_) {
        DisplayObject* o = b->object();
        b2Vec2 v = b->body_->GetLinearVelocity();
        bodies.push_back({{"name", o ? o->name : std::string()},
                          {"type", typeName(b->type_)},
                          {"x", px(b->body_->GetPosition().x)},
                          {"y", px(b->body_->GetPosition().y)},
                          {"rotation", b->body_->GetAngle() * kDegPerRad},
                          {"vx", px(v.x)},
                          {"vy", px(v.y)}});
    }
    return {{"started", isStarted()}, {"running", isRunning()}, {"gravity", {gx_, gy_}}, {"bodies", bodies}};
}

}  // namespace platform::physics
