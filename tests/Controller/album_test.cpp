// The album scene: entering and leaving, the taps on its cells and rows, the
// tabs, the footer, and the review reward.
#include "Controller/album.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Controller/album_fixture.hpp"
#include "Model/charge_model.hpp"
#include "View/charge_view.hpp"
#include "platform/physics/physics.hpp"

using namespace kumori;
using nlohmann::json;

namespace {

// Plays the scene through stage taps, view events and lifecycle notices, then reads the results
// from the models and the platform's own records (alerts, opened addresses, playing audio).
// Several tests loop over a table of cases inside one fixture, so each round has to clear what the
// next one would otherwise see.
class AlbumSceneTest : public AlbumTest {
protected:
    // Moves only the wall clock between suspend and resume and runs no frames, so the scene has
    // just the two notices and the clock to measure the absence by.
    static void away(int seconds) {
        platform::Lifecycle::get().notify({platform::LifecycleType::Suspend, ""});
        platform::Clock::get().jumpWall(seconds);
        platform::Lifecycle::get().notify({platform::LifecycleType::Resume, ""});
    }
    // Looping clips alone count as music, so a one-shot sound still playing does not upset the
    // comparison.
    static std::vector<std::string> music() {
        std::vector<std::string> out;
        for (const auto& p : platform::audio::Audio::get().playing())
            if (p.loop) out.push_back(p.path);
        return out;
    }
};

TEST_F(AlbumSceneTest, EnteringOpensTheGrowthTabWithItsMusicAndSlot) {
    // Two looks are unlocked but three are counted below: one is open before anything is unlocked,
    // as the tab test also shows with 2 of 18.
    unlockLooks({3, 14});
    // Another loop is already playing, so the music check below also proves that entering replaces
    // it.
    sound().loopPlay("home");
    enter();
    EXPECT_EQ(platform::Scenes::get().current(), Album::kScene);
    EXPECT_EQ(album().type, "growth");
    ASSERT_TRUE(album_view().isShown());
    EXPECT_EQ(album_view().list->content()->numChildren(), 18u);
    EXPECT_EQ(album_view().rate->text(), "16.7");  // 3 of 18
    EXPECT_TRUE(album_view().growthSelected->isVisible);
    // Entering reports the screen once, and the growth tab adds a second event carrying its type.
    // The story test below sees the first one only.
    EXPECT_EQ(analyticsNames(), (std::vector<std::string>{"album", "album"}));
    EXPECT_EQ(platform::services::Analytics::get().events().back().params, (json{{"type", "growth"}}));
    EXPECT_EQ(music(), std::vector<std::string>{"Audio/quotations.mp3"});
    EXPECT_TRUE(ads().showing_ads.contains("album_footer"));
}

TEST_F(AlbumSceneTest, TheStoryParameterOpensTheStoryTab) {
    enter({{"type", "story"}});
    EXPECT_EQ(album().type, "story");
    EXPECT_EQ(album_view().panelImage, "album/story/popup.png");
    EXPECT_EQ(album_view().list->content()->numChildren(), 4u);
    // Three of the four comebacks are readable: 1, 3 and 4. Number 3 has its mark as the text "1",
    // so this also covers marks that are not numbers.
    EXPECT_EQ(album_view().rate->text(), "75.0");
    EXPECT_EQ(analyticsNames(), std::vector<std::string>{"album"});
}

TEST_F(AlbumSceneTest, TheAdSlotFollowsTheAdTypeAndPlatform) {
    struct Case {
        const char* platformName;
        const char* adsType;
        const char* slot;
        double x, y, height;
    } cases[] = {
        {"Android", "banner", "album_footer", 0, 1136 - 190, 100},
        {"iPhone OS", "banner", "album_footer", 0, 1136 - 190 - 5, 100},
        {"Android", "icon", "album_icon_home", 0, 1136 - 190, 135},
        {"iPhone OS", "icon", "album_icon_home", -10, 1136 - 190 - 20, 135},
    };
    // Android expects y 946 in both types. The iPhone rows sit higher, the banner at 941 and the
    // icons at 926, the icons also shifted 10 to the left.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.platformName) + " " + c.adsType);
        platform::systemInfo().platformName = c.platformName;
        userInfoData()["ads_type"] = c.adsType;
        playerInfo().set("storyPhase", 1);  // at every phase
        enter();
        const json& up = ads().showing_ads;
        // Exactly one slot, so a banner is not left beside the icons when the type changes between
        // cases.
        ASSERT_EQ(up.size(), 1u);
        ASSERT_TRUE(up.contains(c.slot));
        EXPECT_EQ(up[c.slot],
                  (json{{"service", "nend"}, {"x", c.x}, {"y", c.y}, {"width", 640}, {"height", c.height}}));
        // Leaving takes the slot down, which the next case relies on: it must place its own rather
        // than find this one.
        platform::Scenes::get().gotoScene("Controller.play");
        advance(20);
        EXPECT_TRUE(ads().showing_ads.empty());
    }
}

TEST_F(AlbumSceneTest, LockedItemsAnswerWithAnAlertAndOpenOnesWithTheirOverlay) {
    enter();
    struct Case {
        const char* value;
        json params;
        const char* alert;
        const char* overlay;
    } cases[] = {
        {"lock-album", {{"id", 5}, {"unlock", 0}}, "カノジョをポジティブにすると変化します", ""},
        {"lock", storyList()[1], "このネガティブ語録は見れません", ""},
        {"unlock-album", {{"id", 1}, {"unlock", 1}}, nullptr, "Controller.chara"},
        {"unlock", storyList()[0], nullptr, "Controller.quotations"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // Sent as the view's event, so the case tests the scene's answer and not where the cell
        // lies on the screen.
        viewTap(c.value, c.params);
        advance(20);
        if (c.alert) {
            EXPECT_EQ(alertMessage(), c.alert);
            EXPECT_EQ(alertNow()->title, "");
            EXPECT_EQ(alertNow()->buttons, std::vector<std::string>{"OK"});
            // An alert left open would fail the next open item, which expects none.
            platform::Alerts::get().press(1);
        } else {
            EXPECT_EQ(alertNow(), nullptr);
        }
        EXPECT_EQ(platform::Scenes::get().overlay(), c.overlay);
        // Runs for the locked cases too, where no overlay is up. The 400 ms let a closing card
        // finish before the next one opens.
        platform::Scenes::get().hideOverlay();
        advance(400);
    }
    // The id of the tapped look has reached the card, and the quotations case after it did not
    // change it.
    EXPECT_EQ(chara().id, 1);
}

TEST_F(AlbumSceneTest, SwitchingTabsReleasesTheOtherAndRebuildsListAndRate) {
    unlockLooks({2});
    enter();
    // The tabs are centred 155 to each side of the middle, at x 475 and 165. Real taps are used
    // here, so the buttons' own hit areas are tested as well.
    platform::Stage::get().tap(320 + 155, 180);
    EXPECT_EQ(album().type, "story");
    EXPECT_TRUE(album_view().growthNormal->isVisible);
    EXPECT_EQ(album_view().panelImage, "album/story/popup.png");
    EXPECT_EQ(album_view().list->content()->numChildren(), 4u);
    EXPECT_EQ(album_view().rate->text(), "75.0");
    platform::Stage::get().tap(320 - 155, 180);
    EXPECT_EQ(album().type, "growth");
    EXPECT_TRUE(album_view().storyNormal->isVisible);
    EXPECT_EQ(album_view().list->content()->numChildren(), 18u);
    // 2 of 18: look 2 and the one open from the start.
    EXPECT_EQ(album_view().rate->text(), "11.1");
}

TEST_F(AlbumSceneTest, FooterGoesHomeOrToChargeAndItsStoryButtonStaysHere) {
    struct Case {
        const char* value;
        bool restricted;
        const char* scene;
        const char* url;
        int interstitials;
    } cases[] = {
        {"story", false, "Controller.album", "", 0},   {"ads", false, "Controller.album", "store.php", 0},
        {"ads", true, "Controller.album", "", 1},      {"home", false, "Controller.play", "", 0},
        {"charge", false, "Controller.charge", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.value) + (c.restricted ? " restricted" : ""));
        globals().isDeveloped = c.restricted;
        enter();
        // Cleared after entering, so that only what the footer tap causes is counted.
        platform::UrlOpener::get().reset();
        ads().adapterCalls.clear();
        footer().dispatchEvent({{"name", "footer-tapEventListener"}, {"value", c.value}});
        advance(20);
        EXPECT_EQ(platform::Scenes::get().current(), c.scene);
        EXPECT_EQ(lastUrl(), *c.url ? globals().urlBase + c.url : "");
        int shown = 0;
        for (const auto& call : ads().adapterCalls) shown += call.slot == "interstitial" && call.action == "show";
        // An interstitial counts either as a show call to the adapter or as an entry among the
        // showing slots; one of the two is enough.
        EXPECT_EQ(shown > 0 || ads().showing_ads.contains("interstitial"), c.interstitials > 0);
        platform::Scenes::get().gotoScene("Controller.play");
        advance(20);
        // Left in place it would count for the "home" case, which expects none.
        ads().remove("interstitial");
    }
}

TEST_F(AlbumSceneTest, ReviewButtonShowsThePromptOnlyWhileItIsOpen) {
    struct Case {
        bool restricted;
        double review;
        bool prompt;
    } cases[] = {
        {false, 0, true},
        {false, -3, true},
        {false, 1, false},
        {true, 0, false},
    };
    // Zero and negative values both bring the prompt. A value of 1, or the restricted mode, skips
    // it and opens the page directly.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.review) + (c.restricted ? " restricted" : ""));
        globals().isDeveloped = c.restricted;
        playerInfo().set("review", c.review);
        enter();
        platform::UrlOpener::get().reset();
        viewTap("review");
        EXPECT_EQ(review().isShown(), c.prompt);
        EXPECT_EQ(lastUrl(), c.prompt ? "" : globals().urlBase + "sc.php");
        EXPECT_FALSE(album().reviewPending);  // only the prompt's own button counts
        platform::Scenes::get().gotoScene("Controller.play");
        advance(400);
        EXPECT_FALSE(review().isShown());  // not left behind for a screen that does not answer it
    }
}

TEST_F(AlbumSceneTest, ClosingThePromptRemembersThePhase) {
    playerInfo().set("storyPhase", 4);
    enter();
    viewTap("review");
    review().dispatchEvent({{"name", "review-tapEventListener"}, {"value", "close"}});
    // The phase is stored negated: phase 4 gives -4. By the table above a negative value still
    // lets the button show the prompt.
    EXPECT_EQ(playerInfo().number("review"), -4);
    EXPECT_FALSE(album().reviewPending);
}

TEST_F(AlbumSceneTest, AReviewVisitOfMoreThanTenSecondsRaisesTheCap) {
    enter();
    viewTap("review");
    ASSERT_TRUE(review().isShown());
    review().dispatchEvent({{"name", "review-tapEventListener"}, {"value", "review"}});
    EXPECT_EQ(lastUrl(), globals().urlBase + "sc.php");
    EXPECT_TRUE(album().reviewPending);

    away(10);  // exactly ten: nothing
    EXPECT_EQ(alertNow(), nullptr);
    EXPECT_EQ(playerInfo().number("potionLimit"), 20);
    // Too short a visit does not use up the chance; the flag stays set for a longer one.
    EXPECT_TRUE(album().reviewPending);
    away(11);
    EXPECT_EQ(alertMessage(), "本の上限が増えました");
    // The cap goes from 20 to 25, and review becomes 1, the value with which the button no longer
    // prompts.
    EXPECT_EQ(playerInfo().number("potionLimit"), 25);
    EXPECT_EQ(playerInfo().number("review"), 1);
    EXPECT_FALSE(album().reviewPending);
    platform::Alerts::get().press(1);
    // The flag was cleared with the reward, so even a long absence now raises nothing.
    away(60);  // once only
    EXPECT_EQ(alertNow(), nullptr);

    // The charge screen then starts with the cap of 25 and no review cap button.
    charge_model().init();
    EXPECT_EQ(charge_model().potionLimit, 25);
    ASSERT_TRUE(charge_view().create());
    EXPECT_FALSE(charge_view().reviewCapButton->isVisible);
}

TEST_F(AlbumSceneTest, AReviewStartedHereIsRewardedOnlyBackOnTheAlbum) {
    enter();
    viewTap("review");
    review().dispatchEvent({{"name", "review-tapEventListener"}, {"value", "review"}});
    platform::Scenes::get().gotoScene("Controller.play");
    advance(20);
    away(30);  // away from another screen: not this scene's to reward
    EXPECT_EQ(playerInfo().number("potionLimit"), 20);
    // The pending visit outlives the scene, which is what lets the absence after re-entering earn
    // the reward.
    EXPECT_TRUE(album().reviewPending);
    enter();
    away(30);
    EXPECT_EQ(playerInfo().number("potionLimit"), 25);
}

TEST_F(AlbumSceneTest, LeavingTakesEverythingDownAndStopsListening) {
    enter();
    // Holds the group itself, because the view lets go of it on leaving and removed() could not be
    // asked afterwards.
    auto screen = album_view().group;
    platform::Scenes::get().gotoScene("Controller.play");
    advance(20);
    EXPECT_TRUE(screen->removed());
    EXPECT_FALSE(album_view().isShown());
    EXPECT_TRUE(music().empty());
    EXPECT_TRUE(ads().showing_ads.empty());
    // Both events would show at once if a listener were still attached: the first as an alert, the
    // second as a change to the charge scene.
    viewTap("lock");
    footer().dispatchEvent({{"name", "footer-tapEventListener"}, {"value", "charge"}});
    advance(20);
    EXPECT_EQ(alertNow(), nullptr);
    EXPECT_EQ(platform::Scenes::get().current(), "Controller.play");
}

}  // namespace
