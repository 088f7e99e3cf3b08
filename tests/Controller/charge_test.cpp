/*
 * Runs the charge screen against a simulated platform: a test enters the scene, answers its HTTP
 * requests by hand, sends the events a tap or touch would send, then reads the saved record, the
 * model, the view, the open alert and the request log. The services, models and views are shared
 * singletons, so a test that loops over a table of cases goes back to Controller.play and clears
 * leftover alerts before it enters again. Two clocks matter: advance() lets timers and fades run,
 * while jumpWall() moves the wall time that the saved stamps are compared with.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Controller/charge.hpp"
#include "Controller/play.hpp"
#include "Controller/director.hpp"
#include "Widget/footer.hpp"
#include "Widget/header.hpp"
#include "Service/playerInfo.hpp"
#include "Controller/review.hpp"
#include "Service/sound.hpp"
#include "Service/strength.hpp"
#include "Model/charge_model.hpp"
#include "Model/shop_model.hpp"
#include "Model/user_model.hpp"
#include "Module/globals.hpp"
#include "Module/network/network.hpp"
#include "Module/veil.hpp"
#include "Widget/remote_popup.hpp"
#include "Plugin/ads/ads.hpp"
#include "Plugin/notification/notification.hpp"
#include "Plugin/share/share.hpp"
#include "View/charge_view.hpp"
#include "View/tutorial_view.hpp"
#include "platform/audio/audio.hpp"
#include "platform/files.hpp"
#include "platform/physics/physics.hpp"
#include "platform/services/analytics.hpp"
#include "platform/services/notifications.hpp"
#include "support/platform_fixture.hpp"

using namespace kumori;
using nlohmann::json;

namespace {

class ChargeSceneTest : public PlatformTest {
protected:
    // The base SetUp has to be called by hand, because the test framework calls just the most
    // derived override. The player built here is at storyPhase 1 with ads_stage 0, which is past
    // the ads stage, and holds no items; tests change single values before calling enter().
    void SetUp() override {
        PlatformTest::SetUp();
        platform::Files::get().setDirectory(platform::BaseDir::Resource, KUMORI_RESOURCE_DIR);
        platform::audio::Audio::get().open(true);
        globals().isDeveloped = false;
        globals().urlBase = "http://127.0.0.1:9/side/velmora/";
        ads().ready = true;
        playerInfo().init();
        strength().init();
        playerInfo().set("storyPhase", 1);
        userInfoData() = {{"id", 12}, {"token", "tok"}, {"item", 0}, {"ads_stage", 0}, {"ads_type", "banner"}};
        registerChargeScene();
        // Empty scenes stand under these two names so that a test can leave the charge screen, and
        // the footer can switch scenes, without building the real play and album screens.
        for (const char* other : {"Controller.play", "Controller.album"})
            platform::Scenes::get().registerScene(other, [] { return std::make_unique<platform::Scene>(); });
    }

    // Enters the screen and answers the item state request.
    void enter(const json& itemReply = {
                   {"result", "success"}, {"my_item", 0}, {"consume_count", 4}, {"deal_token", "dt-1"}}) {
        // The 20 ms let the scene change take place and the request go out before it is answered.
        // Passing null skips the answer, which leaves the request pending and lets the caller look
        // at the screen while it waits.
        platform::Scenes::get().gotoScene(Charge::kScene);
        advance(20);
        if (!itemReply.is_null()) answer(itemReply);
    }
    // Answers the pending request with status 200 and the given body. A failed ASSERT in a helper
    // returns from the helper alone, so the test body would carry on after it.
    void answer(const json& body) {
        ASSERT_FALSE(http->pending().empty());
        http->respond(200, body.dump());
        advance(250);  // the veil's fade
    }
    // Gives the whole URL of the newest request, so callers look for a path inside it instead of
    // comparing for equality.
    std::string lastPath() const { return http->sent.empty() ? "" : http->sent.back().url; }
    const platform::Alert* alertNow() const { return platform::Alerts::get().current(); }
    std::string alertMessage() const { return alertNow() ? alertNow()->message : "(none)"; }
    // Presses button n of the open alert; false when none is open.
    bool press(int n) { return platform::Alerts::get().press(n); }
    // Collects one waiting potion the way a touch on it does.
    void collectOne() {
        // Picks the first picture that is still a child of the potions group; an entry of the map
        // whose picture has moved elsewhere is passed over. The return straight after the event
        // matters too, as handling a touch may change the map this loop walks.
        ASSERT_FALSE(charge_view().potion.empty());
        for (const auto& [key, pic] : charge_view().potion)
            if (pic->parent() == charge_view().potions.get()) {
                charge_view().dispatchEvent({{"name", "charge_view-touchEventListener"}, {"value", key}});
                return;
            }
        FAIL() << "no waiting potion";
    }
    void tapButton(const std::string& value) {
        charge_view().dispatchEvent({{"name", "charge_view-tapEventListener"}, {"value", value}});
    }
    // Counts the pictures on screen, not the number held by the model, so comparing both shows
    // whether view and model agree. Before the group exists the count is 0.
    size_t waiting() const { return charge_view().potions ? charge_view().potions->numChildren() : 0; }
    std::vector<std::string> analyticsNames() const {
        std::vector<std::string> out;
        for (const auto& e : platform::services::Analytics::get().events()) out.push_back(e.name);
        return out;
    }
};

// The reply is held back at first so that the veil, the request and the filled box can be checked
// while the screen is waiting; the second half then answers and checks what was stored from the
// reply.
TEST_F(ChargeSceneTest, EnteringFillsTheScreenAndAsksForTheItemStateBehindTheVeil) {
    playerInfo().set("potion", 7);
    sound().loopPlay("home");  // the music of the screen before
    enter(nullptr);
    EXPECT_EQ(platform::Scenes::get().current(), Charge::kScene);
    EXPECT_EQ(waiting(), 7u);
    EXPECT_TRUE(modalShown());
    EXPECT_NE(lastPath().find("item/get_item.php"), std::string::npos);
    EXPECT_EQ(playerInfo().number("ispush"), 1);
    EXPECT_EQ(analyticsNames(), std::vector<std::string>{"charge"});
    // Comparing the whole list, not just looking for the charge track, also proves that the home
    // music started above has stopped.
    std::vector<std::string> music;
    for (const auto& p : platform::audio::Audio::get().playing()) music.push_back(p.path);
    EXPECT_EQ(music, std::vector<std::string>{"Audio/charge.mp3"});
    answer({{"result", "success"}, {"my_item", 3}, {"consume_count", 4}, {"deal_token", "dt-1"}});
    EXPECT_FALSE(modalShown());
    EXPECT_EQ(charge().consumeCount, 4);
    EXPECT_EQ(charge().dealToken, "dt-1");
    EXPECT_TRUE(charge_model().isTimerRunning());
}

// Ads show when storyPhase is greater than ads_stage: 1 over 0 and 3 over 2 do, while 2 over 2
// does not, so equality counts as not yet past. The type then decides which slot sits at the
// bottom.
TEST_F(ChargeSceneTest, AdSlotsOnlyPastTheAdsStageAndAllTakenDownOnLeaving) {
    struct Case {
        double phase, adsStage;
        std::string adsType;
        bool shown;
        const char* bottomSlot;
    } cases[] = {
        {1, 0, "banner", true, "charge_footer"},
        {3, 2, "icon", true, "charge_icon_home"},
        {2, 2, "banner", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phase);
        playerInfo().set("storyPhase", c.phase);
        userInfoData()["ads_stage"] = c.adsStage;
        userInfoData()["ads_type"] = c.adsType;
        enter();
        const auto& up = ads().showing_ads;
        EXPECT_EQ(up.size(), c.shown ? 11u : 0u);
        if (c.shown) {
            EXPECT_TRUE(up.contains(c.bottomSlot));
            EXPECT_EQ(up["icon_top_right"]["x"], globals().W - 135);  // Android: no shift
            EXPECT_EQ(up["charge_header"]["service"], "nend");
        }
        platform::Scenes::get().gotoScene("Controller.play");
        advance(20);
        // Checked after each case, the one without ads included, so that no slot leaks into the
        // next entry.
        EXPECT_TRUE(ads().showing_ads.empty());
    }
}

// Starts from a full box of 20, so one touch must move the model and the saved record to 19
// together and add one book to the strength.
TEST_F(ChargeSceneTest, CollectingAPotionIsABookAndStampsTheRecord) {
    playerInfo().set("potion", 20);
    enter();
    const double books = *strength().get();
    // Moves the wall clock away from the time of entry, so a recoveryTime stamped on entering
    // would not match the one expected from the collection.
    platform::Clock::get().jumpWall(50);
    collectOne();
    EXPECT_EQ(*strength().get(), books + 1);
    EXPECT_EQ(charge_model().potionNum, 19);
    EXPECT_EQ(playerInfo().number("potion"), 19);
    EXPECT_EQ(playerInfo().number("recoveryTime"), platform::Clock::get().wallSeconds());
    EXPECT_TRUE(charge_model().isTimerRunning());
    // A potion comes back every 8 s, so 8100 ms is just past one step and takes the box from 19 to
    // 20 again.
    advance(8100);
    EXPECT_EQ(charge_model().potionNum, 20);
}

// Taking the last potion opens an offer with three choices. Button 1 leads on to a second alert
// that depends on the items held: with 0 it says there are none, with 2 it asks for confirmation.
// Button 2 opens the store page and button 3 just closes the offer.
TEST_F(ChargeSceneTest, TheLastPotionOpensTheWaitingOffer) {
    struct Case {
        const char* what;
        double items;
        int button;
        std::string next;  // message of the alert that follows, "" for none
    } cases[] = {
        {"no item", 0, 1, "チャージ回復のぷよぷよはありません。チャージ回復のぷよぷよを使うと本が全回復します"},
        {"items held", 2, 1, "チャージ回復のぷよぷよを消費して本を全回復しますか？"},
        {"pass the time", 0, 2, ""},
        {"not now", 0, 3, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        playerInfo().set("potion", 1);
        userInfoData()["item"] = c.items;
        enter({{"result", "success"}, {"my_item", c.items}, {"consume_count", 1}, {"deal_token", "d"}});
        collectOne();
        ASSERT_EQ(alertMessage(), "チャージ回復のぷよぷよを使うとすぐに本が集まります！");
        EXPECT_EQ(alertNow()->title, "待ち時間におすすめ");
        ASSERT_TRUE(press(c.button));
        if (c.next.empty()) {
            EXPECT_EQ(alertNow(), nullptr);
        } else {
            EXPECT_EQ(alertMessage(), c.next);
            if (c.items == 0) {
                // With no item there is nothing to confirm, so cancel is the sole button.
                EXPECT_EQ(alertNow()->buttons, std::vector<std::string>{"キャンセル"});
            }
        }
        if (c.button == 2) {
            EXPECT_EQ(platform::UrlOpener::get().opened().back(), globals().urlBase + "store.php");
        }
        // Cases with a second alert leave it open. It has to go, or the next case would read it as
        // the current one.
        platform::Alerts::get().reset();
        platform::Scenes::get().gotoScene("Controller.play");
        advance(20);
    }
}

TEST_F(ChargeSceneTest, EveryTwentiethCollectionSinceEntryShowsAnInterstitial) {
    // A box of 30 leaves 10 potions after the 20 touches below, so the offer for the last potion
    // does not come in between.
    playerInfo().set("potionLimit", 30);
    playerInfo().set("potion", 30);
    playerInfo().set("storyPhase", 2);
    userInfoData()["ads_stage"] = 1;
    enter();
    auto interstitials = [] {
        int n = 0;
        // The comparison adds 1 or 0, so popup calls with another argument are not counted.
        for (const auto& c : popupCalls()) n += c.argument == "interstitial";
        return n;
    };
    // One touch short of the twentieth: nothing may show yet, and the single touch after the loop
    // has to bring exactly one.
    for (int i = 0; i < 19; ++i) collectOne();
    EXPECT_EQ(interstitials(), 0);
    collectOne();
    EXPECT_EQ(interstitials(), 1);
    // The count restarts on the next entry.
    platform::Scenes::get().gotoScene("Controller.play");
    advance(20);
    playerInfo().set("potion", 30);
    enter();
    for (int i = 0; i < 10; ++i) collectOne();
    EXPECT_EQ(interstitials(), 1);
}

// The button picks one of three answers: a refill at once in restricted mode, the share offer, or
// the video offer. The share offer needs recover_type "share" and at least 3600 s since the last
// share: at 3600 it is open, at 3599 the player gets the video offer instead.
TEST_F(ChargeSceneTest, RecoveryButtonOffersWhatIsOpen) {
    struct Case {
        const char* what;
        bool restricted;
        const char* recoverType;
        double lastShareAgo;  // seconds before now; 1e9 = never
        std::string message;
    } cases[] = {
        {"share refill open", false, "share", 1e9, "SNSにシェアすると回復できます"},
        {"share refill open at exactly charge_diff", false, "share", 3600, "SNSにシェアすると回復できます"},
        {"within charge_diff", false, "share", 3599, "動画を見て回復しませんか？"},
        {"server wants videos", false, "reward", 1e9, "動画を見て回復しませんか？"},
        {"restricted: at once", true, "share", 1e9, "回復しました"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        globals().isDeveloped = c.restricted;
        userInfoData()["recover_type"] = c.recoverType;
        const double now = static_cast<double>(platform::Clock::get().wallSeconds());
        // A stored 0 stands for a player who has not shared yet; the 1e9 in the table is just the
        // mark for that and is not subtracted from the time.
        playerInfo().set("chargeShare", c.lastShareAgo >= 1e9 ? 0 : now - c.lastShareAgo);
        // Two potions leave room to see the refill: in the restricted case the model has to go
        // from 2 to 20.
        playerInfo().set("potion", 2);
        enter();
        tapButton("charge");
        EXPECT_EQ(alertMessage(), c.message);
        if (c.restricted) {
            EXPECT_EQ(charge_model().potionNum, 20);
        }
        platform::Alerts::get().reset();
        platform::Scenes::get().gotoScene("Controller.play");
        advance(20);
    }
}

// Follows one share refill from the offer to the full box. The same listener gets a cancelled post
// first and a sent one after it, so the cancel must neither stamp chargeShare nor use up the
// chance to refill.
TEST_F(ChargeSceneTest, ShareRefillStampsTheTimeAndFillsTheBox) {
    playerInfo().set("potion", 3);
    enter();
    tapButton("charge");
    ASSERT_TRUE(press(1));
    EXPECT_EQ(share().current(), nullptr);
    // The share sheet opens about half a second after the button press, which is why it is still
    // null right before this wait.
    advance(520);
    ASSERT_NE(share().current(), nullptr);
    // The type tells this refill share from the one that raises the cap, which is sent as
    // "charge".
    EXPECT_EQ(share().current()->type, "recover");
    // A cancelled post refills nothing; the posted one does.
    share().current()->listener({{"name", "popup"}, {"type", "social"}, {"action", "cancelled"}});
    EXPECT_EQ(playerInfo().number("chargeShare"), 0);
    EXPECT_EQ(waiting(), 3u);
    share().current()->listener({{"name", "popup"}, {"type", "social"}, {"action", "sent"}});
    EXPECT_EQ(playerInfo().number("chargeShare"), platform::Clock::get().wallSeconds());
    EXPECT_EQ(waiting(), 20u);
    // The SNS picker the test went round is still open; the refill comes after it.
    ASSERT_EQ(alertMessage(), "シェアするSNSを選んで下さい");
    // Alerts queue up: the refill message opened behind the picker and becomes the current one
    // when the picker is closed.
    platform::Alerts::get().cancel(platform::Alerts::get().current()->id);
    EXPECT_EQ(alertMessage(), "回復しました");
}

TEST_F(ChargeSceneTest, VideoOfferShowsTheRewardedVideoAndItsRewardRefills) {
    // The server's choice wins here: although no share is on record and the share refill would be
    // open, "reward" leads to the video offer.
    userInfoData()["recover_type"] = "reward";
    playerInfo().set("potion", 0);
    enter();
    tapButton("charge");
    ASSERT_TRUE(press(1));
    EXPECT_TRUE(ads().showing_ads.contains("rewardedVideo"));
    // Stands in for the ad service reporting a watched video; the refill hangs on this event, not
    // on the video being shown.
    ads().relay({{"name", "reward"}});
    EXPECT_EQ(charge_model().potionNum, 20);
    EXPECT_EQ(waiting(), 20u);
}

// The cap goes up in two steps, 20 to 25 for the review and 25 to 30 for the share. The review
// button has to give way to the share button after the first step, and both are gone after the
// second.
TEST_F(ChargeSceneTest, CapRewardsComeInTurnReviewThenShare) {
    playerInfo().set("storyPhase", 1);
    enter();
    // The review prompt from the cap button.
    tapButton("review");
    ASSERT_TRUE(review().isShown());
    review().dispatchEvent({{"name", "review-tapEventListener"}, {"value", "review"}});
    EXPECT_EQ(platform::UrlOpener::get().opened().back(), globals().urlBase + "sc.php");
    EXPECT_TRUE(charge().reviewPending);

    // Plays a trip to the review page: the wall clock must jump between Suspend and Resume, since
    // the time spent away is what decides the reward.
    auto away = [&](int seconds) {
        platform::Lifecycle::get().notify({platform::LifecycleType::Suspend, ""});
        platform::Clock::get().jumpWall(seconds);
        platform::Lifecycle::get().notify({platform::LifecycleType::Resume, ""});
    };
    // After 10 s away the cap stays at 20 and the review stays pending, so a later trip can still
    // earn the reward; the 11 s trip below does.
    away(10);  // not long enough
    EXPECT_EQ(playerInfo().number("potionLimit"), 20);
    EXPECT_TRUE(charge().reviewPending);
    away(11);
    EXPECT_EQ(playerInfo().number("potionLimit"), 25);
    EXPECT_EQ(playerInfo().number("review"), 1);
    EXPECT_FALSE(charge().reviewPending);
    EXPECT_EQ(alertMessage(), "本の上限が増えました");
    EXPECT_EQ(charge_model().potionLimit, 25);
    EXPECT_FALSE(charge_view().reviewCapButton->isVisible);
    EXPECT_TRUE(charge_view().shareCapButton->isVisible);
    platform::Alerts::get().reset();

    // Then sharing raises it to 30 and the button is gone.
    tapButton("share");
    EXPECT_EQ(alertMessage(), "SNSへシェアして本の上限を増やしませんか？");
    ASSERT_TRUE(press(1));
    advance(520);
    ASSERT_NE(share().current(), nullptr);
    EXPECT_EQ(share().current()->type, "charge");
    share().current()->listener({{"name", "popup"}, {"type", "social"}, {"action", "cancelled"}});
    // Waits as long as a sent post needs for its reward, so a raise wrongly scheduled by the
    // cancel would show up in the next check.
    advance(520);
    EXPECT_EQ(playerInfo().number("potionLimit"), 25) << "a cancelled post raises nothing";
    share().current()->listener({{"name", "popup"}, {"type", "social"}, {"action", "sent"}});
    EXPECT_EQ(playerInfo().number("potionLimit"), 25);  // 500 ms later
    advance(520);
    EXPECT_EQ(playerInfo().number("potionLimit"), 30);
    EXPECT_EQ(playerInfo().number("twitter"), 1);
    EXPECT_FALSE(charge_view().shareCapButton->isVisible);
    EXPECT_EQ(charge_model().potionLimit, 30);
}

// In restricted mode neither the review prompt nor the share sheet is used: each tap raises the
// cap and sets its flag directly.
TEST_F(ChargeSceneTest, RestrictedModeGrantsCapRewardsAtOnce) {
    globals().isDeveloped = true;
    // At one potion per 8 s, 1000 s are worth 125 potions, far above either cap. The box is
    // therefore held back by the cap alone, and 30 at the end shows that the raised cap was taken
    // into account.
    playerInfo().set("recoveryTime", platform::Clock::get().wallSeconds() - 1000);
    enter();
    tapButton("review");
    EXPECT_FALSE(review().isShown());
    EXPECT_EQ(playerInfo().number("potionLimit"), 25);
    EXPECT_EQ(playerInfo().number("review"), 1);
    tapButton("share");
    EXPECT_EQ(playerInfo().number("potionLimit"), 30);
    EXPECT_EQ(playerInfo().number("twitter"), 1);
    EXPECT_EQ(charge_model().potionNum, 30);  // the time since the last collection, up to the new cap
}

// The review value holds the state: 1 means done, a negative value is the phase at which the
// prompt was closed, and 0 means not asked so far. Closed at phase 3 (-3), it stays away at 3 and
// returns at 4; with 0 it waits until phase 2; with 1 it stays away even at 9.
TEST_F(ChargeSceneTest, ThePromptReturnsOncePastThePhaseItWasClosedAt) {
    struct Case {
        double review, phase;
        bool prompt;
    } cases[] = {
        {0, 1, false}, {0, 2, true}, {-3, 3, false}, {-3, 4, true}, {1, 9, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.review) + " at " + std::to_string(c.phase));
        playerInfo().set("review", c.review);
        playerInfo().set("storyPhase", c.phase);
        enter();
        // The prompt comes up a moment after entry, so the cases that expect none must wait just
        // as long to mean anything.
        advance(320);
        EXPECT_EQ(review().isShown(), c.prompt);
        if (c.prompt) {
            review().dispatchEvent({{"name", "review-tapEventListener"}, {"value", "close"}});
            // Closing stores the negated phase, for instance -2 at phase 2, which is the form the
            // next entry compares with.
            EXPECT_EQ(playerInfo().number("review"), -c.phase);
        }
        platform::Scenes::get().gotoScene("Controller.play");
        advance(300);
        EXPECT_FALSE(review().isShown());
    }
}

// Each case runs one consume from confirmation to reply. Success fills the box from 4 to 20 and
// replaces the deal token with the one in the reply, or with null if the reply has none, so a
// spent token is not sent again. The failures leave both the box and "dt-1" as they were, and some
// of them tell the player nothing.
TEST_F(ChargeSceneTest, ConsumingAnItem) {
    struct Case {
        const char* what;
        json reply;
        std::vector<std::string> alerts;  // in the order they open
        int potions;
        json dealToken;  // the token the next consume sends
    } cases[] = {
        {"success",
         {{"result", "success"}, {"my_item", 1}, {"next_deal_token", "dt-2"}},
         {"チャージ回復のぷよぷよを使いました", "回復しました"},
         20,
         "dt-2"},
        {"success without a next token",
         {{"result", "success"}, {"my_item", 1}},
         {"チャージ回復のぷよぷよを使いました", "回復しました"},
         20,
         nullptr},
        {"not enough",
         {{"result", "failure"}, {"reason", "Fatal error item is not enough"}},
         {"チャージ回復のぷよぷよが足りません"},
         4,
         "dt-1"},
        {"already purchased",
         {{"result", "failure"}, {"reason", "Fatal error already purchased"}},
         {"チャージ回復のぷよぷよ消費に失敗しました"},
         4,
         "dt-1"},
        {"other reason", {{"result", "failure"}, {"reason", "maintenance"}}, {}, 4, "dt-1"},
        {"no answer body", json::object(), {}, 4, "dt-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        playerInfo().set("potion", 4);
        userInfoData()["item"] = 2;
        enter({{"result", "success"}, {"my_item", 2}, {"consume_count", 4}, {"deal_token", "dt-1"}});
        tapButton("consume");
        ASSERT_EQ(alertMessage(), "チャージ回復のぷよぷよを消費して本を全回復しますか？");
        ASSERT_TRUE(press(1));
        // The veil has to cover the screen while the request is under way, and come down again
        // after a failure or a reply without content as well.
        EXPECT_TRUE(modalShown());
        EXPECT_NE(lastPath().find("item/consume_unmanaged.php"), std::string::npos);
        const std::string body = http->sent.back().body;
        EXPECT_NE(body.find("dt-1"), std::string::npos);
        answer(c.reply);
        EXPECT_FALSE(modalShown());
        std::vector<std::string> seen;
        // Only one alert is current at a time, so pressing a button brings up the next one; the
        // loop collects them in order and ends when none is left.
        while (alertNow()) {
            seen.push_back(alertNow()->message);  // shown in the order opened
            press(1);
        }
        EXPECT_EQ(seen, c.alerts);
        EXPECT_EQ(waiting(), static_cast<size_t>(c.potions));
        EXPECT_EQ(charge().dealToken, c.dealToken);
        platform::Scenes::get().gotoScene("Controller.play");
        advance(20);
    }
    // Looks at the event of the last case, whose reply has neither a result nor a reason: the
    // event is still logged and carries both keys.
    const auto& events = platform::services::Analytics::get().events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().name, "consumeUnmanaged");
    EXPECT_EQ(events.back().params, (json{{"result", ""}, {"reason", ""}}));
}

// Two guards are tested in turn. The button finds no items and shows its own alert, while
// consume(), called directly, checks the count again and gives a different message.
TEST_F(ChargeSceneTest, ConsumeWithoutItemsOrItemStateSendsNothing) {
    userInfoData()["item"] = 0;
    enter();
    tapButton("consume");
    EXPECT_EQ(alertMessage(),
              "チャージ回復のぷよぷよはありません。チャージ回復のぷよぷよを消費すると、本が全回復します");
    EXPECT_EQ(alertNow()->buttons, std::vector<std::string>{"キャンセル"});
    platform::Alerts::get().reset();
    charge().consume();
    EXPECT_EQ(alertMessage(), "チャージ回復のぷよぷよが足りません");
    platform::Alerts::get().reset();

    // Items, but the item state never came: it is asked for again, nothing is spent.
    userInfoData()["item"] = 1;
    // Null in both fields puts the screen in the state it has before an item reply arrives,
    // although the player holds an item.
    charge().consumeCount = nullptr;
    charge().dealToken = nullptr;
    const size_t sent = http->sent.size();
    charge().consume();
    // Exactly one more request, and it is the one for the item state, so no consume went out next
    // to it.
    ASSERT_EQ(http->sent.size(), sent + 1);
    EXPECT_NE(lastPath().find("item/get_item.php"), std::string::npos);
}

// The item count in the consume reply has to reach the shared user info: my_item 0 must make the
// next tap behave as for a player without items.
TEST_F(ChargeSceneTest, SpendingTheLastItemLeavesTheScreenKnowingNone) {
    userInfoData()["item"] = 1;
    enter({{"result", "success"}, {"my_item", 1}, {"consume_count", 4}, {"deal_token", "dt-1"}});
    tapButton("consume");
    ASSERT_TRUE(press(1));
    answer({{"result", "success"}, {"my_item", 0}, {"next_deal_token", "dt-2"}});
    while (alertNow()) press(1);
    EXPECT_EQ(UserInfo::item(), 0);
    // The next tap is answered here, without asking the server.
    const size_t sent = http->sent.size();
    tapButton("consume");
    EXPECT_EQ(alertMessage(),
              "チャージ回復のぷよぷよはありません。チャージ回復のぷよぷよを消費すると、本が全回復します");
    EXPECT_EQ(http->sent.size(), sent);
}

// With no token at hand, confirming the consume first asks for the item state and spends only once
// a token has arrived. If the state brings no token, shows no items or does not come at all, the
// consume is dropped and the veil taken down.
TEST_F(ChargeSceneTest, AConsumeWithoutADealTokenFetchesTheStateThenSpends) {
    struct Case {
        const char* what;
        json state;        // the item state answer; null: none ever comes
        const char* next;  // the path asked next, or "" for none
        const char* told;  // the alert then, or "(none)"
    };
    const Case cases[] = {
        {"a state with a token",
         {{"result", "success"}, {"my_item", 2}, {"consume_count", 5}, {"deal_token", "dt-9"}},
         "item/consume_unmanaged.php",
         "(none)"},
        {"a state without a token",
         {{"result", "failure"}, {"my_item", 2}},
         "",
         "チャージ回復のぷよぷよ消費に失敗しました"},
        {"no items left after all",
         {{"result", "success"}, {"my_item", 0}, {"consume_count", 5}, {"deal_token", "dt-9"}},
         "",
         "チャージ回復のぷよぷよが足りません"},
        {"no answer", nullptr, "", "(none)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        userInfoData()["item"] = 2;
        // A failed state reply leaves the token null while the item count set above stays at 2, so
        // the button still offers the consume.
        enter({{"result", "failure"}, {"reason", "maintenance"}});  // no token yet
        ASSERT_TRUE(charge().dealToken.is_null());
        tapButton("consume");
        ASSERT_TRUE(press(1));
        EXPECT_TRUE(modalShown());
        ASSERT_NE(lastPath().find("item/get_item.php"), std::string::npos);
        // Counted after the state request has gone out, so one more request later on is the
        // consume itself.
        const size_t sent = http->sent.size();
        if (c.state.is_null()) {
            // The request client gives up on it: the veil comes down, nothing is spent later.
            for (int i = 1; i <= 10; ++i) {
                // One pending request per round shows that a retry starts after the attempt before
                // it has failed. Each round waits 6.1 s to get past the pause between attempts,
                // and the tenth failure is the last.
                ASSERT_EQ(http->pending().size(), 1u) << "attempt " << i;
                http->respond(500);
                advance(6100);
            }
            advance(300);
            platform::Alerts::get().reset();
        } else {
            answer(c.state);
        }
        if (*c.next) {
            ASSERT_EQ(http->sent.size(), sent + 1);
            EXPECT_NE(lastPath().find(c.next), std::string::npos);
            EXPECT_NE(http->sent.back().body.find("dt-9"), std::string::npos);
            // answer() has already waited out the fade, so a veil seen here belongs to the consume
            // that followed the state reply.
            EXPECT_TRUE(modalShown());
            answer({{"result", "success"}, {"my_item", 1}, {"next_deal_token", "dt-10"}});
            EXPECT_EQ(alertMessage(), "チャージ回復のぷよぷよを使いました");  // in the order opened
            ASSERT_TRUE(press(1));
            EXPECT_EQ(alertMessage(), "回復しました");
            EXPECT_EQ(charge().dealToken, "dt-10");
        } else {
            EXPECT_EQ(lastPath().find("item/consume_unmanaged.php"), std::string::npos);
            EXPECT_EQ(alertMessage(), c.told);
            EXPECT_FALSE(modalShown());
        }
        platform::Alerts::get().reset();
        // The waiting mark must be cleared in each outcome; left set, an item state arriving on a
        // later entry could spend an item nobody asked to spend.
        EXPECT_FALSE(charge().consumeAwaitsState);
        platform::Scenes::get().gotoScene("Controller.play");
        advance(20);
    }
}

// charge() outlives the scene, so the token of the first entry is still stored when the second one
// begins. A state reply without a token has to clear it, or the consume would go out with the
// stale "dt-1".
TEST_F(ChargeSceneTest, AnItemStateWithoutATokenDropsTheOneOfAnEarlierEntry) {
    userInfoData()["item"] = 1;
    enter();  // consume count 4, deal token "dt-1"
    platform::Scenes::get().gotoScene("Controller.play");
    advance(20);
    enter({{"result", "failure"}, {"reason", "maintenance"}});
    EXPECT_TRUE(charge().dealToken.is_null());
    tapButton("consume");
    ASSERT_TRUE(press(1));
    EXPECT_NE(lastPath().find("item/get_item.php"), std::string::npos);
    EXPECT_EQ(http->sent.back().body.find("dt-1"), std::string::npos);
}

TEST_F(ChargeSceneTest, TransactionIdIsAHexDigestOrMinusOneWithoutAUser) {
    enter();
    const std::string a = charge().transactionId();
    // 64 hex digits at 4 bits each make a 256-bit digest.
    EXPECT_EQ(a.size(), 64u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(charge().transactionId(), a);  // a fresh random part each time
    userInfoData().erase("id");
    EXPECT_EQ(charge().transactionId(), "-1");
}

// The wait is the number of missing potions times 8 s: 20 for 20/0 gives 160 s, 22 for 30/8 gives
// 176 s and 23 for 30/7 gives 184 s. Only the last gets a reminder, so the limit lies between 176
// and 184 s.
TEST_F(ChargeSceneTest, LeavingSchedulesTheReminderForALongWait) {
    notification().is_recovery_push = true;
    struct Case {
        int limit, potion;
        bool reminder;
    } cases[] = {{20, 0, false}, {30, 8, false}, {30, 7, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.limit) + "/" + std::to_string(c.potion));
        // Both the schedule and the notification log are emptied, so the count below belongs to
        // this case alone.
        platform::services::LocalNotifications::get().reset();
        notification().notify_log.clear();
        playerInfo().set("potionLimit", c.limit);
        playerInfo().set("potion", c.potion);
        enter();
        EXPECT_TRUE(charge_model().isTimerRunning());
        platform::Scenes::get().gotoScene("Controller.play");
        advance(20);
        EXPECT_FALSE(charge_model().isTimerRunning());
        const auto due = platform::services::LocalNotifications::get().scheduled();
        ASSERT_EQ(due.size(), c.reminder ? 1u : 0u);
        if (c.reminder) {
            EXPECT_EQ(due[0].due, platform::Clock::get().wallSeconds() + (c.limit - c.potion) * 8);
            EXPECT_EQ(due[0].options.custom["name"], "charge");
        }
    }
}

TEST_F(ChargeSceneTest, AboutToExitSchedulesTheReminderToo) {
    notification().is_recovery_push = true;
    playerInfo().set("potionLimit", 30);
    playerInfo().set("potion", 0);
    enter();
    // The app closes without a scene change, so the reminder has to hang on this event too. An
    // empty box of 30 needs 30 * 8 = 240 s.
    platform::Lifecycle::get().notify({platform::LifecycleType::Exit, ""});
    const auto due = platform::services::LocalNotifications::get().scheduled();
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].due, platform::Clock::get().wallSeconds() + 240);
}

// The reply reaches whichever screen is showing: the play scene's request is sent while the charge
// screen is up, and the charge screen has to tell the result and lower the veil.
TEST_F(ChargeSceneTest, AShareRewardReplyStartedElsewhereIsAnswered) {
    enter();
    struct Case {
        std::string body;
        const char* message;
    } cases[] = {
        {R"({"result":"success","my_item":4})", "チャージ回復のぷよぷよをGETしました"},
        {R"({"result":"failure"})", "既にシェア済です"},
        {"garbage", "(none)"},  // no answer to tell; the veil still comes down
    };
    for (const auto& c : cases) {
        // An incentive request the play scene sent before the player came here.
        play().incentiveGuard = false;
        ASSERT_TRUE(play().sendIncentive("login_share20260101"));
        EXPECT_TRUE(modalShown());
        // Answered directly, not through answer(), so that the message and the falling veil can be
        // checked as separate steps.
        ASSERT_TRUE(http->respond(200, c.body));
        EXPECT_EQ(alertMessage(), c.message);
        advance(250);
        EXPECT_FALSE(modalShown());
        // Told once, by one screen.
        if (alertNow()) platform::Alerts::get().press(1);
        // A second alert would come up here if another screen had handled the same reply as well.
        EXPECT_EQ(alertNow(), nullptr);
        platform::Alerts::get().reset();
    }
    // play() is shared with other tests, and this one has changed its state.
    resetPlay();
}

// Home and story must close the charge screen and hide its view, whereas the charge entry leads to
// the screen already showing and has to leave it there.
TEST_F(ChargeSceneTest, FooterLeavesForPlayAndAlbum) {
    struct Case {
        const char* value;
        const char* scene;
    } cases[] = {{"home", "Controller.play"}, {"story", "Controller.album"}, {"charge", Charge::kScene}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        enter();
        footer().dispatchEvent({{"name", "footer-tapEventListener"}, {"value", c.value}});
        advance(20);
        EXPECT_EQ(platform::Scenes::get().current(), c.scene);
        if (std::string(c.value) != "charge") {
            EXPECT_FALSE(charge().shown);
            EXPECT_FALSE(charge_view().isShown());
        }
        // Needed above all after the charge case, which is still on the screen; leaving first
        // makes the next enter() a real entry.
        platform::Scenes::get().gotoScene("Controller.play");
        advance(20);
    }
}

}  // namespace
