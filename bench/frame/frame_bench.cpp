// Frame cost of the whole platform (runtime step + renderer) on the headless
// software screen, and the time from start to the first rendered frame.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "platform_scene.hpp"
#include "platform/display.hpp"
#include "platform/driver/app.hpp"
#include "platform/driver/settings.hpp"
#include "platform/files.hpp"
#include "platform/media/output.hpp"
#include "platform/runtime.hpp"

using namespace platform;
using Clk = std::chrono::steady_clock;

int main() {
    benchscene::PlatformScene scene;
    // The benchmark's own pictures are written before the clock starts.
    if (!scene.prepare()) return 1;
    const auto start = Clk::now();
    if (!scene.start()) return 1;
    scene.build();
    int frame = 0;
    media::HeadlessScreen screen;
    screen.renderFrame();
    const auto first = Clk::now();

    Runtime::get().addEnterFrame([&](const FrameEvent&) { scene.move(++frame); });
    Runtime::get().addPhaseHook(FramePhase::Render, [&](const FrameEvent&) { screen.renderFrame(); });
    for (int i = 0; i < benchscene::kWarmupFrames; ++i) Runtime::get().step();
    const uint64_t textsBefore = screen.renderer()->stats().textRenders;
    const auto t0 = Clk::now();
    for (int i = 0; i < benchscene::kFrames; ++i) Runtime::get().step();
    const auto t1 = Clk::now();
    const uint64_t rerendered = screen.renderer()->stats().textRenders - textsBefore;

    auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
    std::printf("frame_ms %.4f\n", ms(t1 - t0) / benchscene::kFrames);
    std::printf("first_frame_ms %.2f\n", ms(first - start));
    std::printf("texts_rerendered %llu\n", static_cast<unsigned long long>(rerendered));
    return 0;
}
