// Frame cost of the whole platform (runtime step + renderer) on the headless
// software screen, and the time from start to the first rendered frame.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "bench_scene.hpp"
#include "platform/display.hpp"
#include "platform/driver/app.hpp"
#include "platform/driver/settings.hpp"
#include "platform/files.hpp"
#include "platform/media/output.hpp"
#include "platform/runtime.hpp"

using namespace platform;
using Clk = std::chrono::steady_clock;

int main() {
    std::string dir = (std::filesystem::temp_directory_path() / "kumori-frame-XXXXXX").string();
    if (!mkdtemp(dir.data())) return 1;
    // The benchmark's own pictures are written before the clock starts.
    if (!benchscene::writePictures(dir)) return 1;
    const auto start = Clk::now();
    driver::Settings& s = driver::settings();
    s.headless = true;
    s.documentsDir = dir + "/docs";
    s.resourceDir = dir;
    if (!driver::setUpPlatform()) return 1;

    Group* root = Stage::get().root().get();
    auto photo = newImage(root, "photo.jpg");
    photo->x = benchscene::kWidth / 2.0;
    photo->y = benchscene::kHeight / 2.0;
    auto bg = newImage(root, "bg.png");
    bg->x = benchscene::kWidth / 2.0;
    bg->y = benchscene::kHeight / 2.0;
    std::vector<std::shared_ptr<ImageObject>> sprites;
    for (int i = 0; i < benchscene::kSprites; ++i) sprites.push_back(newImage(root, "sprite.png"));
    for (int i = 0; i < benchscene::kRoundedRects; ++i) {
        auto r = newRoundedRect(root, 320, 200 + i * 240, 560, 80, 24);
        r->fill = {255, 255, 255, 160};
    }
    for (int i = 0; i < benchscene::kTexts; ++i) {
        TextOptions o;
        o.text = benchscene::textOf(i);
        o.fontSize = benchscene::kTextSize;
        o.width = benchscene::kTextWrap;
        auto t = newText(root, o);
        t->anchorX = t->anchorY = 0;
        benchscene::textAt(i, t->x, t->y);
        t->fill = {60, 60, 80, 255};
    }
    int frame = 0;
    auto move = [&] {
        for (int i = 0; i < benchscene::kSprites; ++i)
            benchscene::spriteAt(i, frame, sprites[i]->x, sprites[i]->y, sprites[i]->rotation);
    };
    move();
    media::HeadlessScreen screen;
    screen.renderFrame();
    const auto first = Clk::now();

    Runtime::get().addEnterFrame([&](const FrameEvent&) { ++frame; move(); });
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
    std::filesystem::remove_all(dir);
    return 0;
}
