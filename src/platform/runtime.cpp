/*
 * Runs one frame in a fixed order and, in virtual mode, sets the clock for it. The parts rely on
 * that order: frame listeners see the frame's timers and physics already done, and scene changes
 * are checked after the transitions that drive them and before rendering. Listeners and phase
 * hooks draw their ids from one counter, and advance just repeats step.
 */
#include "platform/runtime.hpp"

#include <cmath>

#include "platform/clock.hpp"
#include "platform/http.hpp"
#include "platform/scene.hpp"
#include "platform/timer.hpp"
#include "platform/transition.hpp"

namespace platform {

Runtime& Runtime::get() {
    static Runtime* r = new Runtime;  // never destroyed, see Timers::get()
    return *r;
}

ListenerId Runtime::addEnterFrame(std::function<void(const FrameEvent&)> fn) {
    if (!fn) return 0;
    const ListenerId id = nextId_++;
    enterFrame_.add(id, std::move(fn));
    return id;
}

void Runtime::removeEnterFrame(ListenerId id) { enterFrame_.remove(id); }

ListenerId Runtime::addPhaseHook(FramePhase phase, std::function<void(const FrameEvent&)> fn) {
    if (!fn) return 0;
    const ListenerId id = nextId_++;
    hooks_[static_cast<int>(phase)].add(id, std::move(fn));
    return id;
}

void Runtime::removePhaseHook(ListenerId id) {
    for (auto& list : hooks_)
        if (list.remove(id)) return;
}

void Runtime::step() {
    Clock& clock = Clock::get();
    if (clock.isVirtual()) {
        if (frame_ == 0) frameBaseMs_ = clock.monotonicMs();
        // Frame n sits at base + n * 1000 / 60, computed afresh so nothing drifts.
        const double target = frameBaseMs_ + static_cast<double>(frame_ + 1) * 1000.0 / kFramesPerSecond;
        // Example: with base 0 and the clock at 500 before frame 2, the base becomes 466.7, so
        // frame 2 runs at 500 and frame 3 at 516.7.
        if (clock.monotonicMs() <= target) {
            clock.advanceTo(target);
        } else {
            // The clock was moved past this frame by hand: frames continue from there.
            frameBaseMs_ = clock.monotonicMs() - static_cast<double>(frame_ + 1) * 1000.0 / kFramesPerSecond;
        }
    }
    ++frame_;
    const FrameEvent ev{frame_, clock.monotonicMs()};

    hooks_[static_cast<int>(FramePhase::Input)].call(ev);
    Http::get().transport().poll();
    Timers::get().update(clock.monotonicMs());
    hooks_[static_cast<int>(FramePhase::Physics)].call(ev);
    enterFrame_.call(ev);
    Transitions::get().update(clock.monotonicMs());
    Scenes::get().update();
    hooks_[static_cast<int>(FramePhase::Render)].call(ev);
}

void Runtime::advance(double ms) {
    if (!(ms > 0)) return;
    Clock& clock = Clock::get();
    if (!clock.isVirtual()) {
        // 100 ms gives 6 frames and 101 ms gives 7; the small subtraction keeps rounding noise
        // above a whole number from adding a frame.
        const auto frames = static_cast<uint64_t>(std::ceil(ms * kFramesPerSecond / 1000.0 - 1e-9));
        for (uint64_t i = 0; i < frames; ++i) step();
        return;
    }
    const double end = clock.monotonicMs() + ms;
    // Tolerance: a frame time a rounding step short of the end counts as there.
    while (clock.monotonicMs() < end - 1e-6) step();
}

// nextId_ runs on, so an id from before the reset cannot remove a later listener.
void Runtime::reset() {
    frame_ = 0;
    frameBaseMs_ = 0;
    enterFrame_.clear();
    for (auto& list : hooks_) list.clear();
}

}  // namespace platform
