/*
 * Runs the story screen from the player record to the prologue, the epilogue or the play scene. A
 * test writes the record first and then enters the scene, because the record decides the route.
 * Taps and simulated time turn the pages, and the checks compare the views, the music, the record
 * in memory and the copy saved on disk. The play scene is replaced by a stub that counts its
 * entries, so a route that is decided twice would show up as a second entry.
 */
#include "Controller/screen.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "Service/experience.hpp"
#include "Service/playerInfo.hpp"
#include "Service/sound.hpp"
#include "Service/strength.hpp"
#include "Model/story_model.hpp"
#include "Module/globals.hpp"
#include "Module/library.hpp"
#include "View/story_fixture.hpp"

using namespace kumori;
using nlohmann::json;

namespace {

// The counter is static because the scene manager creates the instances through a factory and the
// tests hold none of them. Only the Will phase is counted, so one entry adds one even if show is
// called for further phases. SetUp puts it back to 0.
struct CountingPlay : platform::Scene {
    static inline int shown = 0;
    void show(const platform::SceneEvent& e) override {
        if (e.phase == platform::SceneEvent::Phase::Will) ++shown;
    }
};

class ScreenTest : public StoryTest {
protected:
    // The scenes are registered after the base set-up and before any test enters one. The story
    // file gets a single entry.
    void SetUp() override {
        StoryTest::SetUp();
        CountingPlay::shown = 0;
        writeJson("story.json", R"([{"id":1,"action":"a","response":"r","res_title":"t","is_check":0}])");
        registerScreenScene();
        platform::Scenes::get().registerScene(Screen::kPlay, [] { return std::make_unique<CountingPlay>(); });
    }
    // The record must be in place before the scene change, since entering is what reads it to pick
    // a route.
    static void enter(const json& record) {
        playerInfo().setAll(record);
        platform::Scenes::get().gotoScene(Screen::kScene);
    }
    static std::string scene() { return platform::Scenes::get().current(); }
    // Both the path and the loop flag must match, so the same track played once does not count.
    static bool musicLoops() {
        for (const auto& p : platform::audio::Audio::get().playing())
            if (p.path == "Audio/tutorial.mp3" && p.loop) return true;
        return false;
    }
    // Reads the file and not the record in memory, which shows what a restart would find. Without
    // a file the result is a null json.
    static json savedRecord() {
        auto text = readText(PlayerInfo::kFile);
        return text ? json::parse(*text) : json();
    }
    // Searches the node itself and then its children, depth first. The type check must come before
    // the static_cast, which is valid only for groups.
    static bool findNamed(const platform::DisplayObject& o, const std::string& name) {
        if (o.name == name) return true;
        if (o.type != platform::NodeType::Group) return false;
        for (const auto& c : static_cast<const platform::Group&>(o).children())
            if (findNamed(*c, name)) return true;
        return false;
    }
    // The text of page n on screen, or "" when there is none.
    static std::string pageOnScreen(StoryPageView& v, int n) {
        // Uses find because indexing the map would insert an empty entry for a page that is not
        // there.
        auto it = v.text.find(n);
        return it == v.text.end() ? "" : spelled(*it->second);
    }
};

TEST_F(ScreenTest, TheRecordPicksTheRoute) {
    struct Case {
        json record;
        const char* route;
        const char* firstText;  // prologue and epilogue: page 1; nullptr: the closing picture at once
    };
    // The prologue goes first: a missing or zero "prologue" wins even when "epilogue" is 1. After
    // it, "epilogue" 1 picks the epilogue and 0 picks play. The cached level chooses the text: 15
    // has its own pages, no level gives the text "十三", and 17 has no page, so the closing picture
    // comes at once.
    const Case cases[] = {
        {json::object(), "prologue", "はじめ"},
        {{{"prologue", 0}, {"epilogue", 1}}, "prologue", "はじめ"},
        {{{"prologue", 1}, {"epilogue", 1}, {"cached_level", 15}}, "epilogue", "十五のはじめ"},
        {{{"prologue", 1}, {"epilogue", 1}}, "epilogue", "十三"},
        {{{"prologue", 1}, {"epilogue", 1}, {"cached_level", 17}}, "epilogue", nullptr},
        {{{"prologue", 1}, {"epilogue", 0}}, "play", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record.dump());
        // Tears the fixture down and sets it up again by hand, so no view, scene or record of one
        // case reaches the next.
        TearDown();
        SetUp();
        enter(c.record);
        advance(1000);
        // The play route leaves shownRoute empty, as no story view belongs to it.
        EXPECT_EQ(screen().shownRoute, std::string(c.route) == "play" ? "" : c.route);
        EXPECT_EQ(scene(), std::string(c.route) == "play" ? Screen::kPlay : Screen::kScene);
        if (std::string(c.route) == "prologue") {
            EXPECT_EQ(pageOnScreen(prologue_view(), 1), c.firstText);
        }
        if (std::string(c.route) == "epilogue") {
            if (c.firstText) {
                EXPECT_EQ(pageOnScreen(epilogue_view(), 1), c.firstText);
            }
            EXPECT_EQ(epilogue_view().closing != nullptr, c.firstText == nullptr);
        }
        EXPECT_EQ(musicLoops(), std::string(c.route) != "play");
    }
}

TEST_F(ScreenTest, ThePlayRouteInitialisesTheCountersAndEntersPlayOnce) {
    // A first run's record without counters: their initialisation announces
    // the record again, and the decision runs again.
    enter({{"prologue", 1}, {"epilogue", 0}});
    EXPECT_EQ(scene(), Screen::kPlay);
    // The record is announced again while play is being entered, yet the count has to stay at 1.
    EXPECT_EQ(CountingPlay::shown, 1);
    EXPECT_EQ(playerInfoData()["strength"], 100);
    EXPECT_EQ(playerInfoData()["experience"], 0);
}

TEST_F(ScreenTest, LeavingStopsFollowingTheRecord) {
    platform::Scenes::get().registerScene("Other", [] { return std::make_unique<platform::Scene>(); });
    enter(json::object());
    platform::Scenes::get().gotoScene("Other");
    EXPECT_FALSE(prologue_view().exists());
    // Reloading after the scene was left must not bring the prologue back, and both listener
    // tables below must be empty.
    playerInfo().reload();
    EXPECT_FALSE(prologue_view().exists());
    EXPECT_EQ(screen().shownRoute, "");
    EXPECT_TRUE(prologue_view().listnersTable().empty());
    EXPECT_TRUE(epilogue_view().listnersTable().empty());
}

TEST_F(ScreenTest, FirstStartReadsTheProloguePageByPageThenPlays) {
    enter(json::object());
    EXPECT_EQ(playerInfoData()["tutorial"], 0);
    advance(1000);
    const char* pages[] = {"はじめ", "つぎのページ", "おわり"};
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(screen().page, n);
        EXPECT_EQ(pageOnScreen(prologue_view(), n), pages[n - 1]);
        // The second 1000 ms let the page finish typing and the button reach full alpha before it
        // is tapped.
        advance(1000);
        EXPECT_EQ(prologue_view().nextButton->alpha, 1);
        // Killed here, the game would show the prologue again.
        EXPECT_EQ(savedRecord()["prologue"], 0);
        tapNext();
        if (n == 1) playerInfo().set("tutorial", 1);  // a record change while the pages run changes nothing
    }
    EXPECT_EQ(scene(), Screen::kPlay);
    EXPECT_EQ(CountingPlay::shown, 1);
    EXPECT_EQ(playerInfoData()["prologue"], 1);
    // The 1 written after page 1 is 0 again once the last page has been turned, both in memory and
    // on disk.
    EXPECT_EQ(playerInfoData()["tutorial"], 0);
    EXPECT_EQ(savedRecord()["prologue"], 1);
    EXPECT_EQ(savedRecord()["tutorial"], 0);
    EXPECT_EQ(playerInfoData()["strength"], 100);
    EXPECT_FALSE(musicLoops());
    EXPECT_FALSE(prologue_view().exists());
}

TEST_F(ScreenTest, ANextWhilePageTypesMovesOnAtOnce) {
    enter(json::object());
    // 50 ms after the time at which the other tests find page 1 on screen, so its text is still
    // being typed when the tap comes.
    advance(1050);
    tapNext();
    EXPECT_EQ(screen().page, 2);
    EXPECT_EQ(pageOnScreen(prologue_view(), 2), "つぎのページ");
    EXPECT_EQ(pageOnScreen(prologue_view(), 1), "");
}

TEST_F(ScreenTest, TappingTheBackgroundRevealsThePageAndBringsTheButton) {
    enter(json::object());
    tapBackground();  // before page 1: nothing to reveal
    advance(1050);
    tapNext();
    auto& page2 = *prologue_view().text.at(2);
    // Guards the test: if page 2 were already complete, the tap below would prove nothing.
    ASSERT_FALSE(fullyShown(page2));
    tapBackground();
    EXPECT_TRUE(fullyShown(page2));
    EXPECT_EQ(screen().page, 2) << "the background does not turn the page";
    // 250 ms are enough for the button here, because the tap has ended the typing early.
    advance(250);
    EXPECT_EQ(prologue_view().nextButton->alpha, 1);
}

TEST_F(ScreenTest, AnEmptyPrologueGoesStraightToPlay) {
    // An empty list has no page to wait for, so the prologue counts as read and play starts
    // without a tap.
    writePrologue("[]");
    enter(json::object());
    advance(1000);
    EXPECT_EQ(scene(), Screen::kPlay);
    EXPECT_EQ(playerInfoData()["prologue"], 1);
}

TEST_F(ScreenTest, TheEpilogueOfLook15AndTheRestartAfterIt) {
    writeText("avatar_data.txt", R"([{"id":13,"unlock":1}])");
    // The values differ from those of a restart, so each field shows whether it was reset or kept.
    enter({{"prologue", 1},
           {"epilogue", 1},
           {"cached_level", 15},
           {"level", 15},
           {"storyPhase", 14},
           {"experience", 100},
           {"lap", 2},
           {"strength", 450},
           {"tutorial", 1}});
    advance(1000);
    auto* bg = dynamic_cast<platform::ImageObject*>(epilogue_view().background.get());
    ASSERT_NE(bg, nullptr);
    EXPECT_EQ(bg->path, "Images/story/epilogue/15.jpg");
    EXPECT_EQ(pageOnScreen(epilogue_view(), 1), "十五のはじめ");
    tapNext();
    EXPECT_EQ(pageOnScreen(epilogue_view(), 2), "十五のつぎ");
    // Page 2 is the last one, so this tap brings the closing picture instead of a page. The scene
    // then waits, music still looping, until the picture is tapped.
    tapNext();
    ASSERT_TRUE(epilogue_view().closing);
    EXPECT_TRUE(findNamed(*platform::Stage::get().root(), "epilogue_closing"));
    EXPECT_TRUE(musicLoops());
    EXPECT_EQ(scene(), Screen::kScene);

    platform::Stage::get().tap(320, 568);  // the closing picture
    EXPECT_EQ(scene(), Screen::kPlay);
    EXPECT_FALSE(epilogue_view().exists());
    EXPECT_FALSE(musicLoops());
    // The restart takes storyPhase from 14 to 1, level from 15 to 1, experience from 100 to 0 and
    // epilogue from 1 to 0, and drops cached_level. Lap, strength, tutorial and prologue keep
    // their values.
    const json& d = playerInfoData();
    EXPECT_EQ(d["storyPhase"], 1);
    EXPECT_EQ(d["level"], 1);
    EXPECT_EQ(d["epilogue"], 0);
    EXPECT_EQ(d["experience"], 0);
    EXPECT_FALSE(d.contains("cached_level"));
    EXPECT_EQ(d["lap"], 2);
    EXPECT_EQ(d["strength"], 450);
    EXPECT_EQ(d["tutorial"], 1);
    EXPECT_EQ(d["prologue"], 1);
    EXPECT_EQ(savedRecord()["storyPhase"], 1);
    // The avatar file must be the same text as written at the start, so the restart leaves
    // unlocked avatars alone.
    EXPECT_EQ(*readText("avatar_data.txt"), R"([{"id":13,"unlock":1}])");
    // Nothing of the story screen is left on the play screen.
    EXPECT_FALSE(findNamed(*platform::Stage::get().root(), "epilogue_closing"));
    EXPECT_FALSE(findNamed(*platform::Stage::get().root(), "epilogue_view"));
}

}  // namespace
