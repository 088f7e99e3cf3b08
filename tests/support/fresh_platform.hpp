#pragma once
// The platform core back to a fresh start, for test fixtures and fuzz targets.
#include <cstdint>

#include "platform/clock.hpp"
#include "platform/content.hpp"
#include "platform/display.hpp"
#include "platform/modules.hpp"
#include "platform/random.hpp"
#include "platform/system.hpp"

namespace fresh_platform {

// Every program-wide module back to a fresh start, the game's with the
// platform's (platform::Modules): no scenes, transitions, timers, frame
// listeners, stage objects, alerts, lifecycle listeners or opened URLs.
inline void empty() { platform::Modules::get().resetAll(); }

// A virtual clock at `wallEpoch`, Random seeded with 1, default system info
// and measuring, a 640x1136 Android screen, and every module fresh.
inline void start(int64_t wallEpoch) {
    using namespace platform;
    Clock::get().reset(true);
    Clock::get().setWall(wallEpoch);
    Random::get().seed(1);
    measureHooks() = {};
    systemInfo() = {};
    Content::get().configure(640, 1136, "Android");
    empty();
}

}  // namespace fresh_platform
