#pragma once
// Tweened transitions (transition.to / transition.from) advanced once per frame.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/display.hpp"

namespace platform {

using Easing = std::function<double(double t)>;  // t in [0,1] -> progress
// By name: linear, inQuad, outQuad, inOutQuad, inCubic, outCubic, inOutCubic,
// inQuart, outQuart, inOutQuart, inExpo, outExpo, inOutExpo, inSine, outSine,
// inOutSine, inBack, outBack, inOutBack, inElastic, outElastic, inBounce,
// outBounce, continuousLoop. Unknown names give linear.
Easing easingByName(const std::string& name);

using TransitionId = uint64_t;  // 0 is never valid

struct TweenParams {
    double time = 500;  // ms
    double delay = 0;   // ms
    std::string easing = "linear";
    std::string tag;
    std::optional<double> x, y, xScale, yScale, rotation, alpha, width, height;
    std::function<void(DisplayObject*)> onComplete;
};

class Transitions {
public:
    static Transitions& get();
    // Animates from the current values to the given ones.
    TransitionId to(const ObjectPtr& obj, const TweenParams& p);
    // Jumps to the given values and animates back to the current ones.
    TransitionId from(const ObjectPtr& obj, const TweenParams& p);
    bool cancel(TransitionId id);  // no completion callback
    void cancelTag(const std::string& tag);
    void cancelObject(DisplayObject* obj);  // every transition of that object
    void cancelAll();
    bool isActive(TransitionId id) const;
    size_t active() const;

    // Frame loop. A transition that reaches its end lands exactly on its target
    // values and completes once.
    void update(double nowMs);

private:
    Transitions() = default;
    using EaseFn = double (*)(double);
    enum Prop { X, Y, XScale, YScale, Rotation, Alpha, Width, Height, kProps };
    struct Tween {
        TransitionId id;  // ascending along tweens_
        bool live;        // false once cancelled or finished
        ObjectPtr obj;
        double start;  // monotonic ms when asked
        double delay, time;
        EaseFn ease;
        uint8_t mask;  // which props move
        bool begun;    // start values read (after the delay)
        double from[kProps], to[kProps];
        std::string tag;
        std::function<void(DisplayObject*)> onComplete;
    };
    // The transitions of one object: how many still run, and their ids (some
    // of them may have ended since).
    struct Owned {
        size_t live = 0;
        std::vector<TransitionId> ids;
    };
    TransitionId add(const ObjectPtr& obj, const TweenParams& p, bool isFrom);
    Tween* find(TransitionId id);
    void stop(Tween& t);  // marks it ended; the list drops it later
    void compact();       // drops ended tweens when that pays
    std::vector<Tween> tweens_;
    std::unordered_map<const DisplayObject*, Owned> owned_;
    TransitionId next_ = 1;
    size_t live_ = 0;
    int updating_ = 0;
};

// The pop-in of popups and bubbles: the scale jumps to `fromScale` and grows
// back to the current one with an ease that overshoots and settles.
TransitionId popIn(const ObjectPtr& obj, double timeMs, std::function<void(DisplayObject*)> onComplete = nullptr,
                   double fromScale = 0.2);

}  // namespace platform
