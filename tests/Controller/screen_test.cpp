#include "Controller/screen.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "Controller/experience.hpp"
#include "Controller/playerInfo.hpp"
#include "Controller/sound.hpp"
#include "Controller/strength.hpp"
#include "Model/story_model.hpp"
#include "Module/globals.hpp"
#include "support/platform_fixture.hpp"

using namespace kumori;
using nlohmann::json;

namespace {

struct CountingPlay : platform::Scene {
    static inline int shown = 0;
    void show(const platform::SceneEvent& e) override {
        if (e.phase == platform::SceneEvent::Phase::Will) ++shown;
    }
};

class ScreenTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        resetGlobals();
        resetAll();
        CountingPlay::shown = 0;
        std::filesystem::create_directories(resourceDir / "Json");
        std::ofstream(resourceDir / "Json" / "prologue.json")
            << R"([[1,"prologue",0,"はじめのページ"],[2,"prologue",0,"つぎ"]])";
        std::ofstream(resourceDir / "Json" / "epilogue.json")
            << R"([[1,"epilogue",13,"十三"],[2,"epilogue","15","十五のはじめ"],[3,"epilogue",15,"十五のつぎ"]])";
        registerScreenScene();
    }
    void TearDown() override {
        platform::Scenes::get().reset();
        resetAll();
        PlatformTest::TearDown();
    }
    static void resetAll() {
        resetScreen();
        resetPlayerInfo();
        resetStrength();
        resetExperience();
        resetStoryModel();
        resetSound();
    }
    static void enter(const json& record) {
        playerInfo().setAll(record);
        platform::Scenes::get().gotoScene(Screen::kScene);
    }
    // The texts of the page on screen.
    static std::vector<std::string> pageTexts() {
        std::vector<std::string> out;
        if (!screen().page) return out;
        for (const auto& c : screen().page->children())
            if (auto* t = dynamic_cast<platform::TextObject*>(c.get())) out.push_back(t->text());
        return out;
    }
};

TEST_F(ScreenTest, TheRecordPicksTheRoute) {
    struct Case {
        json record;
        const char* route;
        const char* firstText;
    };
    const Case cases[] = {
        {json::object(), "prologue", "はじめのページ"},
        {{{"prologue", 0}, {"epilogue", 1}}, "prologue", "はじめのページ"},
        {{{"prologue", 1}, {"epilogue", 1}, {"cached_level", 15}}, "epilogue", "十五のはじめ"},
        {{{"prologue", 1}, {"epilogue", 1}}, "epilogue", "十三"},
        {{{"prologue", 1}, {"epilogue", 1}, {"cached_level", 17}}, "epilogue", "sample"},
        {{{"prologue", 1}, {"epilogue", 0}}, "play", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record.dump());
        TearDown();
        SetUp();
        enter(c.record);
        EXPECT_EQ(platform::Scenes::get().current(), Screen::kScene);
        EXPECT_EQ(screen().shownRoute, c.route);
        if (c.firstText) {
            ASSERT_FALSE(pageTexts().empty());
            EXPECT_EQ(pageTexts()[0], c.firstText);
        }
    }
}

TEST_F(ScreenTest, ThePlayRouteInitialisesTheCountersAndEntersPlayOnce) {
    platform::Scenes::get().registerScene(Screen::kPlay, [] { return std::make_unique<CountingPlay>(); });
    // A first run's record without counters: their initialisation announces
    // the record again, and the decision runs again.
    enter({{"prologue", 1}, {"epilogue", 0}});
    EXPECT_EQ(platform::Scenes::get().current(), Screen::kPlay);
    EXPECT_EQ(CountingPlay::shown, 1);
    EXPECT_EQ(playerInfoData()["strength"], 100);
    EXPECT_EQ(playerInfoData()["experience"], 0);
}

TEST_F(ScreenTest, LeavingStopsFollowingTheRecord) {
    platform::Scenes::get().registerScene("Other", [] { return std::make_unique<platform::Scene>(); });
    enter(json::object());
    platform::Scenes::get().gotoScene("Other");
    EXPECT_FALSE(screen().page);
    playerInfo().reload();
    EXPECT_FALSE(screen().page);
    EXPECT_EQ(screen().shownRoute, "");
}

}  // namespace
