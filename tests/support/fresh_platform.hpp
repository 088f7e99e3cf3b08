#pragma once
// The platform core back to a fresh start, for test fixtures and fuzz targets.
#include <cstdint>

#include "platform/alert.hpp"
#include "platform/clock.hpp"
#include "platform/content.hpp"
#include "platform/display.hpp"
#include "platform/random.hpp"
#include "platform/runtime.hpp"
#include "platform/scene.hpp"
#include "platform/system.hpp"
#include "platform/timer.hpp"
#include "platform/transition.hpp"

namespace fresh_platform {

// No scenes, transitions, timers, frame listeners, stage objects, alerts,
// lifecycle listeners or opened URLs. Scenes first: their destroy notices may
// cancel timers and transitions.
inline void empty() {
    using namespace platform;
    Scenes::get().reset();
    Transitions::get().cancelAll();
    Timers::get().cancelAll();
    Runtime::get().reset();
    Stage::get().reset();
    Alerts::get().reset();
    Lifecycle::get().reset();
    UrlOpener::get().reset();
}

// A virtual clock at `wallEpoch`, Random seeded with 1, an empty platform,
// default system info and measuring, a 640x1136 Android screen.
inline void start(int64_t wallEpoch) {
    using namespace platform;
    Clock::get().reset(true);
    Clock::get().setWall(wallEpoch);
    Random::get().seed(1);
    empty();
    measureHooks() = {};
    systemInfo() = {};
    Content::get().configure(640, 1136, "Android");
}

}  // namespace fresh_platform
