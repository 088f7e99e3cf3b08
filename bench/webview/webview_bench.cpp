// Frame cost of the frame benchmark's scene with the play screen's two web
// views on it (the footer banner and the native ad, the server's own house-ad
// pages) against the same scene without them.
//   webview_bench RESOURCE_DIR views|none
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../frame/bench_scene.hpp"
#include "config.hpp"
#include "game_server.hpp"
#include "platform/display.hpp"
#include "platform/driver/app.hpp"
#include "platform/driver/settings.hpp"
#include "platform/http.hpp"
#include "platform/media/output.hpp"
#include "platform/runtime.hpp"
#include "platform/services/web_view.hpp"

using namespace platform;
using Clk = std::chrono::steady_clock;

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string res = argv[1];
    const bool views = std::string(argv[2]) == "views";
    std::string dir = (std::filesystem::temp_directory_path() / "kumori-webview-XXXXXX").string();
    if (!mkdtemp(dir.data())) return 1;
    if (!benchscene::writePictures(dir)) return 1;
    driver::Settings& s = driver::settings();
    s.headless = true;
    s.documentsDir = dir + "/docs";
    s.resourceDir = dir;
    if (!driver::setUpPlatform()) return 1;

    Group* root = Stage::get().root().get();
    auto bg = newImage(root, "bg.png");
    bg->x = benchscene::kWidth / 2.0;
    bg->y = benchscene::kHeight / 2.0;
    std::vector<std::shared_ptr<ImageObject>> sprites;
    for (int i = 0; i < benchscene::kSprites; ++i) sprites.push_back(newImage(root, "sprite.png"));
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

    // The pages answer at once, as a local server would between two frames.
    auto http = std::make_shared<FakeHttpTransport>();
    services::WebViews::get().setTransport(http);
    kumori::server::Config config;
    config.other_apps.push_back({"ねこ町ポスト", "ねこの郵便屋さんになって、町じゅうに手紙を届けるパズル。", "",
                                 res + "/Images/house/post_icon.png"});
    if (views) {
        services::WebViews::get().open(320, 996, 640, 100)->request("http://127.0.0.1/ads.php?slot=footer");
        services::WebViews::get().open(130, 270, 180, 150)->request("http://127.0.0.1/ads.php?slot=native_ads");
        while (!http->pending().empty()) {
            const std::string url = http->pending().front().req.url;
            HttpResponse r;
            r.status = 200;
            r.contentType = "text/html; charset=utf-8";
            r.body = kumori::server::ad_page(config, url.substr(url.find("slot=") + 5));
            http->respondWith(r);
        }
    }

    int frame = 0;
    auto move = [&] {
        for (int i = 0; i < benchscene::kSprites; ++i)
            benchscene::spriteAt(i, frame, sprites[i]->x, sprites[i]->y, sprites[i]->rotation);
    };
    move();
    media::HeadlessScreen screen;
    Runtime::get().addEnterFrame([&](const FrameEvent&) { ++frame; move(); });
    Runtime::get().addPhaseHook(FramePhase::Render, [&](const FrameEvent&) { screen.renderFrame(); });
    for (int i = 0; i < benchscene::kWarmupFrames; ++i) Runtime::get().step();
    const uint64_t uploads = screen.renderer()->stats().pictureLoads;
    const auto t0 = Clk::now();
    for (int i = 0; i < benchscene::kFrames; ++i) Runtime::get().step();
    const auto t1 = Clk::now();
    std::printf("frame_ms %.4f\n", std::chrono::duration<double, std::milli>(t1 - t0).count() / benchscene::kFrames);
    std::printf("pages_painted_again %llu\n",
                static_cast<unsigned long long>(screen.renderer()->stats().pictureLoads - uploads));
    std::printf("views %zu\n", services::WebViews::get().openViews().size());
    services::WebViews::get().reset();
    std::filesystem::remove_all(dir);
    return 0;
}
