// Frame cost of the frame benchmark's scene with the play screen's two web
// views on it (the footer banner and the native ad, the server's own house-ad
// pages) against the same scene without them.
//   webview_bench RESOURCE_DIR views|none
#include <chrono>
#include <cstdio>
#include <string>

#include "../frame/platform_scene.hpp"
#include "config.hpp"
#include "game_server.hpp"
#include "platform/display.hpp"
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
    benchscene::PlatformScene scene;
    if (!scene.prepare() || !scene.start()) return 1;
    scene.build();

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
    media::HeadlessScreen screen;
    Runtime::get().addEnterFrame([&](const FrameEvent&) { scene.move(++frame); });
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
    return 0;
}
