#pragma once
// The frame loop. Each frame: poll input and HTTP completions (phase Input),
// fire due timers, step physics (phase Physics), run per-frame listeners,
// advance transitions, render (phase Render).
#include <cstdint>
#include <functional>

#include "platform/callback_list.hpp"

namespace platform {

constexpr int kFramesPerSecond = 60;

struct FrameEvent {
    uint64_t frame = 0;  // frame number, from 1
    double time = 0;     // monotonic ms at this frame
};

enum class FramePhase { Input, Physics, Render };

class Runtime {
public:
    static Runtime& get();

    // Per-frame listeners ("enterFrame"), run after timers and physics, in the
    // order added. Removing inside a callback is safe.
    ListenerId addEnterFrame(std::function<void(const FrameEvent&)> fn);
    void removeEnterFrame(ListenerId id);

    // Layers below the app (input, HTTP, physics, renderer) hook into the step.
    ListenerId addPhaseHook(FramePhase phase, std::function<void(const FrameEvent&)> fn);
    void removePhaseHook(ListenerId id);

    // Run one frame. In virtual mode the clock first moves to the next frame's
    // time (frame n is at n * 1000 / 60 ms, no drift).
    void step();
    // Virtual mode: run whole frames until the clock has advanced by at least ms.
    void advance(double ms);

    uint64_t frameCount() const { return frame_; }
    void reset();  // tests: drop every listener and hook, frame count 0

private:
    Runtime() = default;
    using FrameFn = std::function<void(const FrameEvent&)>;
    uint64_t frame_ = 0;
    double frameBaseMs_ = 0;  // clock time of frame 0 (virtual mode)
    ListenerId nextId_ = 1;
    CallbackList<FrameFn> enterFrame_;
    CallbackList<FrameFn> hooks_[3];  // by FramePhase
};

}  // namespace platform
