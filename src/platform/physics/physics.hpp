#pragma once
// A physics world whose bodies follow display objects (Box2D on the desktop,
// its port planck in the browser: physics/engine.hpp). Content units map to
// metres at a fixed scale (kPixelsPerMetre); y grows downwards, rotation is in
// degrees clockwise like the display tree. Velocities are content units per
// second; forces (N) and impulses (N*s) are Box2D's own units; points of
// application are content coordinates.
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "platform/display.hpp"
#include "platform/runtime.hpp"

namespace platform::physics {

namespace engine {
struct World;
struct Body;
}  // namespace engine

constexpr double kPixelsPerMetre = 30;
constexpr double kTimeStep = 1.0 / 60.0;

enum class BodyType { Static, Dynamic, Kinematic };

struct Shape {
    enum class Kind { Box, Circle } kind = Kind::Box;
    // Box: half extents and the centre offset from the object's position
    // (content units), angle in degrees. Circle: radius and the same offset.
    double halfWidth = 0, halfHeight = 0;
    double radius = 0;
    double x = 0, y = 0;
    double angle = 0;
};

struct BodyParams {
    BodyType type = BodyType::Dynamic;
    double density = 1;
    double friction = 0.3;
    double bounce = 0;  // restitution
    bool isSensor = false;
    // Default: a box of the object's (scaled) size, or a circle's radius.
    std::optional<Shape> shape;
    bool isFixedRotation = false;
    double linearDamping = 0;
    double angularDamping = 0;
    bool isBullet = false;
};

class Body {
public:
    DisplayObject* object() const;  // nullptr once the object is gone
    BodyType type() const { return type_; }

    void applyForce(double fx, double fy, double px, double py);  // at a content point
    void applyForce(double fx, double fy);                        // at the centre of mass
    void applyLinearImpulse(double ix, double iy, double px, double py);
    void applyLinearImpulse(double ix, double iy);
    void applyTorque(double t);
    void setLinearVelocity(double vx, double vy);  // content units / s
    std::pair<double, double> getLinearVelocity() const;
    void setAngularVelocity(double degreesPerSecond);
    double getAngularVelocity() const;
    void setFixedRotation(bool on);
    bool isFixedRotation() const;
    void setLinearDamping(double d);
    double linearDamping() const;
    void setAwake(bool on);
    double mass() const;  // kg
    // Moves the body (and its object) to a content position / rotation.
    void setTransform(double x, double y, double rotationDegrees);

    engine::Body* native() const { return body_; }

private:
    friend class World;
    bool follows(const DisplayObject* o) const { return key_ == o && !obj_.expired(); }
    engine::Body* body_ = nullptr;
    std::weak_ptr<DisplayObject> obj_;
    const DisplayObject* key_ = nullptr;  // obj_'s address: found without taking a lock on every body
    BodyType type_ = BodyType::Dynamic;
    double lastX_ = 0, lastY_ = 0, lastRot_ = 0;  // what the last sync wrote
};

class World {
public:
    static World& get();

    // start: creates the world if needed and steps it every frame (Physics
    // phase). pause: keeps the bodies, stops stepping. stop: removes every
    // body and the world (display objects stay).
    void start();
    void pause();
    void stop();
    bool isStarted() const { return world_ != nullptr; }
    bool isRunning() const { return world_ && running_; }

    void setGravity(double gx, double gy);  // m/s^2, default (0, 9.8)
    std::pair<double, double> gravity() const { return {gx_, gy_}; }

    // Gives the object a body at its position and rotation; replaces a body
    // the object already has. nullptr before start() or for a null object.
    Body* addBody(const ObjectPtr& obj, const BodyParams& params = {});
    // Removes the object's body (the object stays). False when it had none.
    bool removeBody(DisplayObject* obj);
    Body* body(DisplayObject* obj) const;
    size_t bodyCount() const { return bodies_.size(); }

    // One step of dt seconds and the sync of the objects. The frame loop calls
    // it with kTimeStep; tests may call it directly.
    void step(double dt = kTimeStep);

    nlohmann::json state() const;
    void reset();  // tests: stop, default gravity, drop the frame hook

private:
    World() = default;
    void sync();
    void destroy(Body& b);
    engine::World* world_ = nullptr;
    std::vector<std::unique_ptr<Body>> bodies_;
    bool running_ = false;
    double gx_ = 0, gy_ = 9.8;
    ListenerId hook_ = 0;
};

}  // namespace platform::physics
