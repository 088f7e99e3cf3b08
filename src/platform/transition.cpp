/*
 * Animates numeric properties of display objects over time. to() and from() build a Tween through
 * add(), and update() moves each live one along its easing curve, writes the properties and runs
 * onComplete at the end. tweens_ stays in id order, which find() relies on, and owned_ lists the
 * tween ids of each object so that cancelObject() need not scan everything. stop() just marks a
 * tween dead; its slot is erased later, and not while updating_ is above 0, because update() walks
 * the vector by position.
 */
#include "platform/transition.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "platform/clock.hpp"

namespace platform {
namespace {

// With this value inBack and outBack overshoot by about 10%: outBack peaks near 1.10 at t = 0.58.
constexpr double kBack = 1.70158;
constexpr double kPi = std::numbers::pi;

// Easings map progress 0..1 to a share of the way, 0 at the start and 1 at the end; continuousLoop
// ends at 0 instead. The back and elastic ones leave that range in between.
double linear(double t) { return t; }
double inQuad(double t) { return t * t; }
double outQuad(double t) { return t * (2 - t); }
double inOutQuad(double t) { return t < 0.5 ? 2 * t * t : -1 + (4 - 2 * t) * t; }
double inCubic(double t) { return t * t * t; }
double outCubic(double t) {
    const double u = t - 1;
    return u * u * u + 1;
}
double inOutCubic(double t) {
    if (t < 0.5) return 4 * t * t * t;
    const double u = 2 * t - 2;
    return 0.5 * u * u * u + 1;
}
double inQuart(double t) { return t * t * t * t; }
double outQuart(double t) {
    const double u = t - 1;
    return 1 - u * u * u * u;
}
double inOutQuart(double t) {
    if (t < 0.5) return 8 * t * t * t * t;
    const double u = t - 1;
    return 1 - 8 * u * u * u * u;
}
double inExpo(double t) { return t <= 0 ? 0 : std::pow(2, 10 * (t - 1)); }
double outExpo(double t) { return t >= 1 ? 1 : 1 - std::pow(2, -10 * t); }
double inOutExpo(double t) {
    if (t <= 0) return 0;
    if (t >= 1) return 1;
    return t < 0.5 ? 0.5 * std::pow(2, 20 * t - 10) : 1 - 0.5 * std::pow(2, -20 * t + 10);
}
// cos(kPi / 2) is not exactly 0 in floating point, so the end is returned as a plain 1, which
// lerp() needs to hit the target exactly.
double inSine(double t) { return t >= 1 ? 1 : 1 - std::cos(t * kPi / 2); }
double outSine(double t) { return t >= 1 ? 1 : std::sin(t * kPi / 2); }
double inOutSine(double t) { return t >= 1 ? 1 : -0.5 * (std::cos(kPi * t) - 1); }
double inBack(double t) { return t * t * ((kBack + 1) * t - kBack); }
double outBack(double t) {
    const double u = t - 1;
    return u * u * ((kBack + 1) * u + kBack) + 1;
}
double inOutBack(double t) {
    // Each half is scaled by 0.5, which would halve the overshoot; the larger s brings it back to
    // about 10%.
    const double s = kBack * 1.525;
    if (t < 0.5) {
        const double u = 2 * t;
        return 0.5 * (u * u * ((s + 1) * u - s));
    }
    const double u = 2 * t - 2;
    return 0.5 * (u * u * ((s + 1) * u + s) + 2);
}
double inElastic(double t) {
    if (t <= 0) return 0;
    if (t >= 1) return 1;
    const double p = 0.3, s = p / 4;
    return -std::pow(2, 10 * (t - 1)) * std::sin((t - 1 - s) * 2 * kPi / p);
}
double outElastic(double t) {
    if (t <= 0) return 0;
    if (t >= 1) return 1;
    // s is a quarter period, so the sine starts at -1 and the curve at -1 + 1 = 0. At t = 0.15 it
    // is at 1 + 2^-1.5, about 1.35.
    const double p = 0.3, s = p / 4;
    return std::pow(2, -10 * t) * std::sin((t - s) * 2 * kPi / p) + 1;
}
double outBounce(double t) {
    // Four parabolas, each ending at 1. n equals d * d, so the first gets there at t = 1 / d; the
    // later ones dip to 0.75, 0.9375 and 0.984375. For example, t = 0.5 gives 0.765625.
    const double n = 7.5625, d = 2.75;
    if (t < 1 / d) return n * t * t;
    if (t < 2 / d) {
        t -= 1.5 / d;
        return n * t * t + 0.75;
    }
    if (t < 2.5 / d) {
        t -= 2.25 / d;
        return n * t * t + 0.9375;
    }
    t -= 2.625 / d;
    return n * t * t + 0.984375;
}
double inBounce(double t) { return 1 - outBounce(1 - t); }
// There and back: the value returns to where it started.
double continuousLoop(double t) { return t < 0.5 ? 2 * t : 2 - 2 * t; }

struct Named {
    const char* name;
    double (*fn)(double);
};
constexpr Named kEasings[] = {
    {"linear", linear},         {"inQuad", inQuad},       {"outQuad", outQuad},
    {"inOutQuad", inOutQuad},   {"inCubic", inCubic},     {"outCubic", outCubic},
    {"inOutCubic", inOutCubic}, {"inQuart", inQuart},     {"outQuart", outQuart},
    {"inOutQuart", inOutQuart}, {"inExpo", inExpo},       {"outExpo", outExpo},
    {"inOutExpo", inOutExpo},   {"inSine", inSine},       {"outSine", outSine},
    {"inOutSine", inOutSine},   {"inBack", inBack},       {"outBack", outBack},
    {"inOutBack", inOutBack},   {"inElastic", inElastic}, {"outElastic", outElastic},
    {"inBounce", inBounce},     {"outBounce", outBounce}, {"continuousLoop", continuousLoop},
};

double (*easingFn(const std::string& name))(double) {
    for (const auto& e : kEasings)
        if (name == e.name) return e.fn;
    return linear;
}

// The index is shared with the given array in add() and with the bits of the tween's mask, so a
// new property must take the same position in all three.
double* field(DisplayObject& o, int prop) {
    switch (prop) {
        case 0:
            return &o.x;
        case 1:
            return &o.y;
        case 2:
            return &o.xScale;
        case 3:
            return &o.yScale;
        case 4:
            return &o.rotation;
        case 5:
            return &o.alpha;
        case 6:
            return &o.width;
        default:
            return &o.height;
    }
}

// Exact at both ends so a finished tween sits on its target.
double lerp(double a, double b, double e) {
    if (e == 0) return a;
    if (e == 1) return b;
    return a + (b - a) * e;
}

}  // namespace

Easing easingByName(const std::string& name) { return Easing(easingFn(name)); }

Transitions& Transitions::get() {
    static Transitions* t = new Transitions;  // never destroyed, see Timers::get()
    return *t;
}

TransitionId Transitions::to(const ObjectPtr& obj, const TweenParams& p) { return add(obj, p, false); }
TransitionId Transitions::from(const ObjectPtr& obj, const TweenParams& p) { return add(obj, p, true); }

TransitionId Transitions::add(const ObjectPtr& obj, const TweenParams& p, bool isFrom) {
    if (!obj || obj->removed()) return 0;
    Tween t{};
    t.id = next_++;
    t.live = true;
    t.obj = obj;
    t.start = Clock::get().monotonicMs();
    t.delay = std::max(0.0, p.delay);
    t.time = std::max(0.0, p.time);
    t.ease = easingFn(p.easing);
    t.tag = p.tag;
    t.onComplete = p.onComplete;
    const std::optional<double>* given[kProps] = {&p.x,        &p.y,     &p.xScale, &p.yScale,
                                                  &p.rotation, &p.alpha, &p.width,  &p.height};
    for (int i = 0; i < kProps; ++i) {
        if (!given[i]->has_value()) continue;
        t.mask |= uint8_t(1u << i);
        t.to[i] = **given[i];
    }
    if (isFrom) {
        // Jump to the given values now; animate back to the current ones.
        for (int i = 0; i < kProps; ++i) {
            if (!(t.mask & (1u << i))) continue;
            double* f = field(*obj, i);
            // For alpha 1 now and 0 given, from becomes 0, to becomes 1 and the object shows 0 at
            // once, even during a delay. begun is set afterwards so that update() does not read
            // the start values again.
            t.from[i] = t.to[i];
            t.to[i] = *f;
            *f = t.from[i];
        }
        t.begun = true;
    }
    Owned& own = owned_[obj.get()];
    ++own.live;
    // Ids of ended tweens pile up on an object that keeps one running.
    if (own.ids.size() > 2 * own.live + 8)
        std::erase_if(own.ids, [this](TransitionId id) { return find(id) == nullptr; });
    // Added after the pruning: find() cannot see the new tween until it is in tweens_, so its id
    // would be dropped.
    own.ids.push_back(t.id);
    tweens_.push_back(std::move(t));
    ++live_;
    return tweens_.back().id;
}

Transitions::Tween* Transitions::find(TransitionId id) {
    if (id == 0) return nullptr;
    auto it =
        std::lower_bound(tweens_.begin(), tweens_.end(), id, [](const Tween& t, TransitionId v) { return t.id < v; });
    return it != tweens_.end() && it->id == id && it->live ? &*it : nullptr;
}

// During an update obj and onComplete are kept, since update() still uses both after this call.
void Transitions::stop(Tween& t) {
    if (!t.live) return;
    t.live = false;
    --live_;
    auto own = owned_.find(t.obj.get());
    if (own != owned_.end() && --own->second.live == 0) owned_.erase(own);
    // Outside an update nothing else looks at it: let its object go now.
    if (!updating_) {
        t.obj.reset();
        t.onComplete = nullptr;
    }
}

// With 10 tweens running, up to 26 ended ones stay; the 27th triggers the erase, which keeps the
// id order.
void Transitions::compact() {
    if (updating_) return;
    // Ended tweens stay until they outnumber the running ones, so that taking
    // down many objects costs time in proportion to their number.
    if (tweens_.size() - live_ <= live_ + 16) return;
    std::erase_if(tweens_, [](const Tween& w) { return !w.live; });
}

bool Transitions::cancel(TransitionId id) {
    Tween* t = find(id);
    if (!t) return false;
    stop(*t);
    compact();
    return true;
}

void Transitions::cancelTag(const std::string& tag) {
    for (auto& t : tweens_)
        if (t.live && t.tag == tag) stop(t);
    compact();
}

void Transitions::cancelObject(DisplayObject* obj) {
    auto own = owned_.find(obj);
    if (own == owned_.end()) return;  // every removeSelf() asks; usually nothing runs
    // Taken out first, because stop() erases the owned_ entry along with the last live tween.
    const std::vector<TransitionId> ids = std::move(own->second.ids);
    for (TransitionId id : ids)
        if (Tween* t = find(id)) stop(*t);
    owned_.erase(obj);
    compact();
}

void Transitions::cancelAll() {
    for (auto& t : tweens_) t.live = false;
    live_ = 0;
    owned_.clear();
    if (!updating_) tweens_.clear();
}

bool Transitions::isActive(TransitionId id) const { return const_cast<Transitions*>(this)->find(id) != nullptr; }

size_t Transitions::active() const { return live_; }

void Transitions::update(double nowMs) {
    if (tweens_.empty()) return;
    ++updating_;
    // Tweens added by a completion wait for the next update.
    const size_t n = tweens_.size();
    for (size_t i = 0; i < n; ++i) {
        Tween& t = tweens_[i];
        if (!t.live) continue;
        DisplayObject& o = *t.obj;
        if (o.removed()) {  // its object is gone: stop without completing
            stop(t);
            continue;
        }
        const double elapsed = nowMs - t.start - t.delay;
        if (elapsed < 0) continue;
        // The start values are read when the delay is over, so the tween begins from wherever the
        // object is by then.
        if (!t.begun) {
            for (int p = 0; p < kProps; ++p)
                if (t.mask & (1u << p)) t.from[p] = *field(o, p);
            t.begun = true;
        }
        // A time of 0 finishes on the first step and avoids dividing by zero. With start 1000,
        // delay 200 and time 400, nowMs 1300 gives 100 / 400 = 0.25.
        const bool done = t.time <= 0 || elapsed >= t.time;
        const double e = done ? t.ease(1.0) : t.ease(elapsed / t.time);
        for (int p = 0; p < kProps; ++p)
            if (t.mask & (1u << p)) *field(o, p) = lerp(t.from[p], t.to[p], e);
        if (!done) continue;
        // Stopped before the callback, which therefore finds the tween inactive and can start
        // another on the same object.
        stop(t);
        if (t.onComplete) {
            // The callback may add tweens (moving the list): take what it needs first.
            auto fn = std::move(t.onComplete);
            ObjectPtr keep = t.obj;
            fn(keep.get());
        }
    }
    // A nested update leaves the erase to the outermost one, whose loop still counts on the
    // positions.
    if (--updating_ == 0) std::erase_if(tweens_, [](const Tween& w) { return !w.live; });
}

TransitionId popIn(const ObjectPtr& obj, double timeMs, std::function<void(DisplayObject*)> onComplete,
                   double fromScale) {
    TweenParams p;
    p.time = timeMs;
    p.easing = "outBack";
    // from() takes the current scale as the target, so going from 0 to 1 the object swells to
    // about 1.1 before settling.
    p.xScale = p.yScale = fromScale;
    p.onComplete = std::move(onComplete);
    return Transitions::get().from(obj, p);
}

}  // namespace platform
