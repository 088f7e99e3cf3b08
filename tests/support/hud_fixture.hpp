#pragma once
// The game's real pictures, fonts and sounds on the headless screen, with the
// record, the counters and the profile fresh for each test. Set KUMORI_SHOTS
// to a folder to keep the screenshots the tests take.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Widget/avatar.hpp"
#include "Service/experience.hpp"
#include "Widget/footer.hpp"
#include "Widget/header.hpp"
#include "Service/playerInfo.hpp"
#include "Service/sound.hpp"
#include "Service/strength.hpp"
#include "Model/avatar_model.hpp"
#include "Model/user_model.hpp"
#include "Module/globals.hpp"
#include "platform/audio/audio.hpp"
#include "platform/media/capture.hpp"
#include "platform/media/fonts.hpp"
#include "platform/media/output.hpp"
#include "platform/modules.hpp"
#include "support/platform_fixture.hpp"
#include "support/shipped_resources.hpp"

class HudTest : public PlatformTest {
protected:
    platform::media::HeadlessScreen screen;

    void SetUp() override {
        PlatformTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(useShippedResources());
        platform::media::setActiveOutput(&screen);
        platform::audio::Audio::get().open(true);
        // Every module fresh again, now on the shipped resources.
        platform::Modules::get().resetAll();
        kumori::globals().isDeveloped = false;
        kumori::playerInfo().init();
        kumori::strength().init();
        kumori::experience().init();
        kumori::sound().init();
    }

    void TearDown() override {
        platform::Modules::get().resetAll();
        platform::media::setActiveOutput(nullptr);
        PlatformTest::TearDown();
    }

    // Renders the frame; keeps it as NAME.png when KUMORI_SHOTS is set.
    void shot(const std::string& name) {
        ASSERT_TRUE(screen.renderFrame());
        if (const char* dir = std::getenv("KUMORI_SHOTS")) {
            std::filesystem::create_directories(dir);
            EXPECT_TRUE(platform::media::screenshotPng((std::filesystem::path(dir) / (name + ".png")).string()));
        }
    }

    struct Rgb {
        int r, g, b;
    };
    Rgb pixel(int x, int y) {
        SDL_Surface* s = screen.surface();
        Uint8 r, g, b, a;
        SDL_GetRGBA(static_cast<Uint32*>(s->pixels)[y * (s->pitch / 4) + x], s->format, &r, &g, &b, &a);
        return {r, g, b};
    }

    // Paths of every sound played so far.
    std::vector<std::string> played() const {
        std::vector<std::string> out;
        for (const auto& p : platform::audio::Audio::get().history()) out.push_back(p.path);
        return out;
    }

    // Picture paths below a group, depth first.
    static void picturesOf(const platform::DisplayObject& o, std::vector<std::string>& out) {
        if (o.type == platform::NodeType::Image) out.push_back(static_cast<const platform::ImageObject&>(o).path);
        if (o.type == platform::NodeType::Group)
            for (const auto& c : static_cast<const platform::Group&>(o).children()) picturesOf(*c, out);
    }
    static std::vector<std::string> picturesOf(const platform::DisplayObject& o) {
        std::vector<std::string> out;
        picturesOf(o, out);
        return out;
    }
};
