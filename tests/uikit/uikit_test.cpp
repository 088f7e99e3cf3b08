// The UI kit's scene on the real renderer, with the generated game assets and
// a remote picture fetched through libcurl from a loopback server.
#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Module/sentence.hpp"
#include "platform/files.hpp"
#include "platform/http.hpp"
#include "platform/media/capture.hpp"
#include "platform/media/fonts.hpp"
#include "platform/media/output.hpp"
#include "platform/net/curl_transport.hpp"
#include "support/platform_fixture.hpp"
#include "uikit_scene.hpp"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Size of the served picture in pixels. The test expects the same size in content units on the
// stage.
constexpr int kRemoteW = 200, kRemoteH = 150;
constexpr Uint8 kRemoteColour[3] = {250, 182, 200};

struct Rgb {
    int r, g, b;
};

// A soft pink card with a white frame, as PNG bytes.
std::string remotePicture(const fs::path& dir) {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, kRemoteW, kRemoteH, 32, SDL_PIXELFORMAT_RGBA32);
    if (!s) return "";
    SDL_FillRect(s, nullptr, SDL_MapRGBA(s->format, 255, 255, 255, 255));
    // Inset by 8 pixels on each side: 200 - 16 = 184 wide and 150 - 16 = 134 high.
    SDL_Rect inner{8, 8, kRemoteW - 16, kRemoteH - 16};
    SDL_FillRect(s, &inner, SDL_MapRGBA(s->format, kRemoteColour[0], kRemoteColour[1], kRemoteColour[2], 255));
    const std::string path = (dir / "served.png").string();
    const bool ok = IMG_SavePNG(s, path.c_str()) == 0;
    // Freed before the result is looked at, so a failed save does not leak the surface. An empty
    // string tells the caller of a failure.
    SDL_FreeSurface(s);
    if (!ok) return "";
    return readFile(path).value_or("");
}

class UiKitTest : public PlatformTest {
protected:
    httplib::Server server;
    std::thread serverThread;
    int port = 0;
    // Atomic because the server's thread counts up while the test's thread reads.
    std::atomic<int> pictureRequests{0};
    // Filled before the server thread starts and left alone afterwards, so the handler can read it
    // without a lock.
    std::string picture;
    std::shared_ptr<net::CurlTransport> curl;
    media::HeadlessScreen screen;

    void SetUp() override {
        PlatformTest::SetUp();
        ASSERT_TRUE(media::initFonts());
        media::installMeasureHooks();
        // The generated game assets, not the fixture's empty folder.
        Files::get().setDirectory(BaseDir::Resource, KUMORI_RESOURCE_DIR);
        // Stops here with a clear failure when the assets have not been generated, before the
        // server thread exists.
        ASSERT_TRUE(fs::exists(fs::path(KUMORI_RESOURCE_DIR) / "Images/number/0.png"));

        // Written to the parent folder, outside the download cache, so that a card.png found in
        // temporaryDir later can only come from the download.
        picture = remotePicture(temporaryDir.parent_path());
        ASSERT_FALSE(picture.empty());
        server.Get("/side/velmora/assets/card.png", [this](const httplib::Request&, httplib::Response& res) {
            ++pictureRequests;
            res.set_content(picture, "image/png");
        });
        // The port is bound before the thread starts, so it is known to pictureUrl() and
        // connections can queue even if the listening loop has not begun yet.
        port = server.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port, 0);
        serverThread = std::thread([this] { server.listen_after_bind(); });

        curl = std::make_shared<net::CurlTransport>();
        Http::get().setTransport(curl);
        media::setActiveOutput(&screen);
    }

    void TearDown() override {
        media::setActiveOutput(nullptr);
        // Dropping the transport closes kept-alive connections, so the server stops at once.
        Http::get().setTransport(std::make_shared<FakeHttpTransport>());
        curl.reset();
        server.stop();
        if (serverThread.joinable()) serverThread.join();
        PlatformTest::TearDown();
    }

    std::string pictureUrl() const {
        return "http://127.0.0.1:" + std::to_string(port) + "/side/velmora/assets/card.png";
    }

    // Frames in real time until `done` holds or 10 s have passed.
    bool pumpUntil(const std::function<bool()>& done) {
        // A steady clock, so a change of the system time neither cuts the wait short nor stretches
        // it.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < until) {
            // Gives the network real time to move, then steps the app by 16 ms so that finished
            // transfers can reach the scene.
            curl->wait(20);
            advance(16);
        }
        // Asked once more, so a condition met by the very last frame still counts.
        return done();
    }

    Rgb pixel(int x, int y) {
        SDL_Surface* s = screen.surface();
        Uint8 r, g, b, a;
        // The pitch is in bytes and may include padding, so it is divided by 4 to step over rows
        // of 32-bit pixels. x and y must lie inside the surface.
        SDL_GetRGBA(static_cast<Uint32*>(s->pixels)[y * (s->pitch / 4) + x], s->format, &r, &g, &b, &a);
        return {r, g, b};
    }

    // Accepts both shapes the remote object can take: an image itself, or a group whose one child
    // is an image. A group with any other content counts as still waiting.
    static bool hasPicture(const ObjectPtr& remote) {
        if (!remote) return false;
        if (remote->type == NodeType::Image) return true;
        const auto& g = static_cast<const Group&>(*remote);
        return g.numChildren() == 1 && g.children()[0]->type == NodeType::Image;
    }

    static std::vector<std::string> digitPaths(const Group& row) {
        std::vector<const ImageObject*> pictures;
        for (const auto& c : row.children())
            if (c->type == NodeType::Image) pictures.push_back(static_cast<const ImageObject*>(c.get()));
        // Ordered by x, so the paths read from left to right whatever order the digits were added
        // in.
        std::sort(pictures.begin(), pictures.end(), [](auto* a, auto* b) { return a->x < b->x; });
        std::vector<std::string> paths;
        for (auto* p : pictures) paths.push_back(p->path);
        return paths;
    }

    // The frame as PNG in the test's folder, and where KUMORI_UIKIT_SCREENSHOT says, to look at.
    void screenshot(const std::string& name) {
        const std::string path = (temporaryDir.parent_path() / name).string();
        ASSERT_TRUE(media::screenshotPng(path));
        auto bytes = readFile(path);
        ASSERT_TRUE(bytes && bytes->compare(0, 4, "\x89PNG") == 0);
        // An empty variable counts as unset. A value of "out/a" gives "out/a-uikit.png".
        if (const char* keep = std::getenv("KUMORI_UIKIT_SCREENSHOT"); keep && *keep) {
            ASSERT_TRUE(media::screenshotPng(std::string(keep) + "-" + name));
        }
    }
};

TEST_F(UiKitTest, TheSceneShowsEveryPartAndTheRemotePictureIsFetchedOnce) {
    auto scene = uikit::build(pictureUrl());
    const size_t characters = kumori::sentence::splitUtf8(uikit::kLine).size();
    ASSERT_EQ(scene->sentence->characters().size(), characters);

    // The line is revealed one character after another.
    advance(uikit::kLineCharMs * 5 + 8);
    const auto& chars = scene->sentence->characters();
    EXPECT_GT(chars.front()->alpha, 0.99);
    EXPECT_EQ(chars.back()->alpha, 0);
    EXPECT_FALSE(scene->sentence->finished());

    // The remote picture arrives through the real transport and lands in the download cache.
    ASSERT_TRUE(pumpUntil([&] { return hasPicture(scene->remote); })) << "no picture from " << pictureUrl();
    EXPECT_EQ(pictureRequests.load(), 1);
    EXPECT_TRUE(fs::exists(temporaryDir / "card.png"));

    advance(uikit::kLineCharMs * static_cast<double>(characters) + 200);
    EXPECT_TRUE(scene->sentence->finished());
    EXPECT_TRUE(scene->lineShown);
    for (size_t i = 0; i < chars.size(); ++i) EXPECT_DOUBLE_EQ(chars[i]->alpha, 1) << "character " << i;

    // Each digit of the value, in order, from its folder.
    EXPECT_EQ(digitPaths(*scene->books), (std::vector<std::string>{"Images/number/1.png", "Images/number/2.png",
                                                                   "Images/number/3.png", "Images/number/0.png"}));
    EXPECT_EQ(digitPaths(*scene->badge), (std::vector<std::string>{"Images/badge/2.png", "Images/badge/7.png"}));

    Stage::get().tap(uikit::kButtonX, uikit::kButtonY);
    EXPECT_EQ(scene->presses, 1);
    advance(500);  // the pressed tint wears off

    ASSERT_TRUE(screen.renderFrame());
    screenshot("uikit.png");
    const Bounds shown = scene->remote->contentBounds();
    EXPECT_NEAR(shown.xMin, uikit::kRemoteX, 1);
    EXPECT_NEAR(shown.yMin, uikit::kRemoteY, 1);
    EXPECT_NEAR(shown.width(), kRemoteW, 1);
    EXPECT_NEAR(shown.height(), kRemoteH, 1);
    const Rgb centre =
        pixel(static_cast<int>(uikit::kRemoteX + kRemoteW / 2), static_cast<int>(uikit::kRemoteY + kRemoteH / 2));
    EXPECT_NEAR(centre.r, kRemoteColour[0], 2);
    EXPECT_NEAR(centre.g, kRemoteColour[1], 2);
    EXPECT_NEAR(centre.b, kRemoteColour[2], 2);

    // Built again: the picture is drawn at once from the cache, with no request.
    scene.reset();
    auto again = uikit::build(pictureUrl());
    ASSERT_TRUE(again->remote);
    EXPECT_EQ(again->remote->type, NodeType::Image);
    advance(100);
    EXPECT_EQ(pictureRequests.load(), 1);
    ASSERT_TRUE(screen.renderFrame());
    const Rgb cached =
        pixel(static_cast<int>(uikit::kRemoteX + kRemoteW / 2), static_cast<int>(uikit::kRemoteY + kRemoteH / 2));
    EXPECT_NEAR(cached.r, kRemoteColour[0], 2);
    EXPECT_NEAR(cached.g, kRemoteColour[1], 2);
    EXPECT_NEAR(cached.b, kRemoteColour[2], 2);
}

}  // namespace
