/*
 * Drives the ads object through its public calls and reads the outcome from two sides: the
 * requests logged for the ad adapters, and its own records of slots that are showing, hidden or
 * pending. A start reply has to be handled before slots can be shown; earlier requests wait and
 * are retried. From there a slot moves between showing and hidden as screens call hide and
 * display, and as popups open and close. Adapter events are fed in by hand through relay, and
 * advance moves time forward, so delays are checked just before and just after they end.
 */
#include "Plugin/ads/ads.hpp"
#include "Plugin/ads/tavikAds.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Module/globals.hpp"
#include "Module/multipart_fields.hpp"
#include "Module/network/network.hpp"
#include "support/platform_fixture.hpp"

using namespace kumori;
using nlohmann::json;

namespace {

class AdsTest : public PlatformTest {
protected:
    std::vector<Event> events;
    // The lambda writes into events, so events has to stay declared above this member: it is then
    // built first and destroyed last.
    Listener onEvent = makeListener([this](const Event& e) { events.push_back(e); });

    void SetUp() override {
        PlatformTest::SetUp();
        ads().addEventListener(onEvent);
    }
    // "service action slot" of every adapter request so far.
    static std::vector<std::string> calls() {
        std::vector<std::string> out;
        // The options passed to show are not part of the string, so tests that care about
        // positions compare showing_ads as well.
        for (const auto& c : ads().adapterCalls) out.push_back(c.service + " " + c.action + " " + c.slot);
        return out;
    }
    // Even an empty list counts as a reply and lets slots be shown: footer and header then go to
    // the webview adapter without an entry of their own.
    static void ready(const json& entries = json::array()) { ads().handleReply({{"ads", entries}}); }
};

TEST_F(AdsTest, InitAsksTheServerWithTheDeviceFields) {
    globals().H = 1386;
    ads().init();
    ASSERT_EQ(http->sent.size(), 1u);
    EXPECT_EQ(http->sent[0].url, globals().urlBase + "ads/init.php");
    auto fields = testing_support::multipartFields(http->sent[0]);
    EXPECT_EQ(fields["platform"], platform::systemInfo().platformName);
    EXPECT_EQ(fields["language"], platform::systemInfo().language);
    EXPECT_EQ(fields["height"], "1386");
    EXPECT_EQ(fields["ver"], "1");
    // The number may differ from run to run, so just its range is checked.
    const int loginNum = std::stoi(fields["login_num"]);
    EXPECT_GE(loginNum, 1);
    EXPECT_LE(loginNum, 100);
}

TEST_F(AdsTest, AnAnswerThatIsNoRecordLeavesAdsNotReady) {
    ads().init();
    // The status is a success, so it is the unreadable body alone that must keep ads from becoming
    // ready.
    ASSERT_TRUE(http->respond(200, "<html>oops</html>"));
    advance(20);
    EXPECT_FALSE(ads().ready);
    EXPECT_TRUE(events.empty());
}

TEST_F(AdsTest, TheStartReplyTellsTheHiddenWallAndTheShareData) {
    struct Case {
        const char* reply;
        // Kept as json rather than bool because the value is passed on with its type: a reply of 0
        // must arrive as the number 0, which does not equal false in a json comparison. A missing
        // or null value arrives as false.
        json result;
        json share;  // null: no share member in the event
    };
    const Case cases[] = {
        {R"({})", false, nullptr},
        {R"({"hidden_wall": null})", false, nullptr},
        {R"({"hidden_wall": true, "share": {"std": {"comment": "x"}}})", true, {{"std", {{"comment", "x"}}}}},
        {R"({"hidden_wall": 0, "share": null})", 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        // The same ads object takes all four replies and announces each one, so old events must go
        // before counting.
        events.clear();
        ads().handleReply(json::parse(c.reply));
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0]["name"], "hidden_wall");
        EXPECT_EQ(events[0]["result"], c.result);
        EXPECT_EQ(events[0].contains("share"), !c.share.is_null());
        if (!c.share.is_null()) {
            EXPECT_EQ(events[0]["share"], c.share);
        }
        EXPECT_TRUE(ads().ready);
    }
}

TEST_F(AdsTest, TheReplyKeepsItsNumbersAndDefaultsTheRest) {
    // A number is kept as it is, while text where a number belongs falls back to 0.
    ads().handleReply({{"ads_stage", 3}, {"interstitial_stage", "x"}, {"ads_switch", "icon"}});
    EXPECT_EQ(ads().ads_stage, 3);
    EXPECT_EQ(ads().interstitial_stage, 0);
    EXPECT_EQ(ads().switch_, "icon");
    // The member and the event treat a missing value differently: the event reports false, but the
    // member stays true until a reply carries a value.
    EXPECT_TRUE(ads().hidden_wall) << "no hidden_wall in the reply keeps the default";
    ads().handleReply({{"hidden_wall", false}});
    EXPECT_FALSE(ads().hidden_wall);
}

TEST_F(AdsTest, WithoutAStartReplyAShowRetriesTenTimesThenGivesUp) {
    ads().show("footer", {{"x", 0}});
    advance(500);
    // This must stop the test on failure, since indexing pending below would otherwise create the
    // missing entry.
    ASSERT_EQ(ads().pending.count("footer"), 1u);
    // Five tries within 500 ms put them about 100 ms apart at most, so ten tries are over well
    // before the 1200 ms reached below.
    EXPECT_GE(ads().pending["footer"].attempts, 5);
    advance(700);
    EXPECT_TRUE(ads().pending.empty());
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(ads().showing_ads.empty());
    // Nothing keeps retrying.
    ready();
    advance(1000);
    EXPECT_TRUE(calls().empty());
}

TEST_F(AdsTest, AShowAskedJustBeforeTheReplyIsShownOnceReady) {
    ads().show("footer", {{"y", 1036}});
    advance(250);
    ready();
    // The reply lands at 250 ms, between two tries. Another 120 ms is enough to reach the next
    // one, which finds ads ready and sends the request.
    advance(120);
    EXPECT_EQ(calls(), std::vector<std::string>{"webview show footer"});
    EXPECT_EQ(ads().showing_ads["footer"], (json{{"y", 1036}}));
    EXPECT_TRUE(ads().pending.empty());
    // A successful try must also end the retrying, or a second request would show up here.
    advance(1000);
    EXPECT_EQ(calls().size(), 1u);
}

TEST_F(AdsTest, TheReplyMovesSlotsToTheirService) {
    // Each service keeps its settings in a different place, and nend is served by the webview
    // adapter. The last two entries, one without a type and one that is not an object, must be
    // skipped without disturbing the others.
    ready(json::array({{{"type", "footer"}, {"service", "admob"}, {"appID", "ca-app-1"}, {"testMode", true}},
                       {{"type", "interstitial"}, {"service", "tavik"}, {"url", "http://h/ads.php?slot=i"}},
                       {{"type", "charge_header"}, {"service", "chartboost"}, {"appID", "cb"}, {"appSignature", "sig"}},
                       {{"type", "album_footer"}, {"service", "nend"}, {"url", "http://h/ads.php?slot=a"}},
                       {{"service", "admob"}},
                       "junk"}));
    EXPECT_EQ(ads().admobSlots["footer"], (json{{"appId", "ca-app-1"}, {"testMode", true}}));
    EXPECT_EQ(ads().houseUrls["interstitial"], "http://h/ads.php?slot=i");
    EXPECT_EQ(ads().webviewUrls["album_footer"], "http://h/ads.php?slot=a");
    EXPECT_EQ(ads().chartboostSignature, "sig");
    // The start order is fixed by the code and not by the reply, which names admob first and
    // chartboost third.
    EXPECT_EQ(ads().startedAdapters, (std::vector<std::string>{"chartboost", "admob", "webview", "tavik"}));

    ads().show("footer");
    ads().show("charge_header");
    ads().show("album_footer");
    ads().show("interstitial");
    // These three are requested inside show itself, without time passing; the interstitial is
    // still missing because its delay has just begun.
    EXPECT_EQ(calls(), (std::vector<std::string>{"admob show footer", "chartboost show charge_header",
                                                 "webview show album_footer"}));
    EXPECT_EQ(ads().showing_ads["footer"], json::object());
    advance(770);
    EXPECT_EQ(calls().size(), 3u) << "a house interstitial comes 800 ms after the request: " << calls().back();
    advance(40);
    // The count is left open because the removals of the other slots follow the show, but index 3
    // must exist before it is read.
    ASSERT_GT(calls().size(), 3u);
    EXPECT_EQ(calls()[3], "tavik show interstitial");
    // Up, it takes the other slots down.
    EXPECT_EQ(ads().showing_ads, (json{{"interstitial", json::object()}}));
}

TEST_F(AdsTest, ASlotWithoutServiceShowsNothingButCountsAsShowing) {
    ready();
    ads().show("icon_top_left", {{"x", 10}});
    EXPECT_TRUE(calls().empty());
    // It is recorded although no adapter was asked, so remove has an entry to clear.
    EXPECT_EQ(ads().showing_ads["icon_top_left"], (json{{"x", 10}}));
    ads().remove("icon_top_left");
    EXPECT_FALSE(ads().showing_ads.contains("icon_top_left"));
}

TEST_F(AdsTest, HideAndDisplayPutBackWhatWasShowing) {
    ready(json::array({{{"type", "rewardedVideo"}, {"service", "admob"}}}));
    ads().show("footer", {{"y", 1036}});
    ads().show("header", {{"y", 0}});
    ads().show("rewardedVideo");
    // The argument names the slot to spare. The others move to hidden together with their options,
    // which display needs to ask for them again.
    ads().hide("header");
    EXPECT_EQ(ads().showing_ads, (json{{"header", {{"y", 0}}}}));
    EXPECT_EQ(ads().hidden, (json{{"footer", {{"y", 1036}}}, {"rewardedVideo", json::object()}}));

    ads().adapterCalls.clear();
    // The header was never hidden, so it is not requested a second time. The rewarded video is
    // dropped from hidden without being replayed.
    ads().display("interstitial");
    EXPECT_EQ(calls(), std::vector<std::string>{"webview show footer"});
    EXPECT_EQ(ads().showing_ads["footer"], (json{{"y", 1036}}));
    EXPECT_FALSE(ads().showing_ads.contains("rewardedVideo"));
    EXPECT_TRUE(ads().hidden.empty());

    // display with nothing hidden, and hide-destroy-display, put back nothing.
    ads().adapterCalls.clear();
    ads().display();
    ads().hide();
    // Hiding has just stored footer and header. Destroy must forget them, or the display after it
    // would request both again.
    ads().destroy();
    ads().display();
    EXPECT_EQ(calls(), (std::vector<std::string>{"webview remove footer", "webview remove header"}));
    EXPECT_TRUE(ads().showing_ads.empty());
}

TEST_F(AdsTest, SlotsRemovedByTheirScreenAreNotBroughtBackOnTheNext) {
    json entries = json::array();
    for (const char* slot : {"charge_header", "charge_footer", "album_footer"})
        entries.push_back({{"type", slot}, {"service", "nend"}});
    ready(entries);
    // The charge screen hides its banners for the review prompt, then is left.
    ads().show("charge_header", {{"y", 140}});
    ads().show("charge_footer", {{"y", 946}});
    ads().hide("interstitial");
    // Both slots are already down, so remove has to erase them from hidden as well. Left there,
    // they would come up over the next screen at its first display.
    ads().remove("charge_header");
    ads().remove("charge_footer");
    EXPECT_TRUE(ads().hidden.empty());
    // The album shows its own slot; a display there puts back only what it hid.
    ads().show("album_footer", {{"y", 946}});
    ads().hide("interstitial");
    ads().adapterCalls.clear();
    ads().display("interstitial");
    EXPECT_EQ(calls(), std::vector<std::string>{"webview show album_footer"});
    EXPECT_EQ(ads().showing_ads, (json{{"album_footer", {{"y", 946}}}}));
}

TEST_F(AdsTest, RemoveCancelsAQueuedShow) {
    ads().show("footer");
    ads().remove("footer");
    ready();
    advance(1200);
    // The adapter is told to remove the slot even though it was never shown, and the wait is
    // longer than the whole retry period, so no late show can slip by.
    EXPECT_EQ(calls(), std::vector<std::string>{"webview remove footer"});
    EXPECT_TRUE(ads().showing_ads.empty());
}

TEST_F(AdsTest, AHouseInterstitialTakesTheOtherSlotsDownWhileItIsUp) {
    ready(json::array({{{"type", "interstitial"}, {"service", "tavik"}, {"url", "u"}}}));
    ads().show("footer", {{"y", 1}});
    ads().show("interstitial");
    // Just past the 800 ms delay of a house interstitial.
    advance(820);
    events.clear();
    const Event showed = {{"type", "tavikAds"}, {"phase", "showed"}, {"name", "interstitial"}};
    // The footer is already down by now. A repeated announcement must not overwrite its saved
    // options, since closing has to bring back y as 1.
    ads().relay(showed);
    EXPECT_EQ(ads().showing_ads, (json{{"interstitial", json::object()}}));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], showed);

    ads().relay({{"type", "tavikAds"}, {"phase", "closed"}, {"name", "interstitial"}});
    EXPECT_EQ(events.size(), 2u);
    // Back once the frame has faded out.
    EXPECT_TRUE(ads().showing_ads.empty());
    advance(TavikAds::kFadeMs + 20);
    EXPECT_EQ(ads().showing_ads, (json{{"footer", {{"y", 1}}}}));

    // The native slot takes nothing down.
    ads().relay({{"type", "tavikAds"}, {"phase", "showed"}, {"name", "native_ads"}});
    EXPECT_TRUE(ads().showing_ads.contains("footer"));
}

// Banners are drawn above everything: one that came back while a popup is
// still open would cover it, its close button too.
TEST_F(AdsTest, SlotsComeBackOnlyWhenTheLastOpenPopupCloses) {
    const Event showed = {{"type", "tavikAds"}, {"phase", "showed"}, {"name", "interstitial"}};
    const Event closed = {{"type", "tavikAds"}, {"phase", "closed"}, {"name", "interstitial"}};
    struct Case {
        const char* what;
        // The two popups overlap, so both closing orders are tried: whichever goes first, the
        // other one still holds the slots down.
        std::function<void()> first, second;  // the two popups closing
    };
    const Case cases[] = {
        {"the prompt closes first", [] { ads().uncover("review"); },
         [&] {
             ads().relay(closed);
             // A closed interstitial holds the slots down until its fade is over, so the step is
             // complete only after this wait.
             advance(TavikAds::kFadeMs + 20);
         }},
        {"the interstitial closes first",
         [&] {
             ads().relay(closed);
             advance(TavikAds::kFadeMs + 20);
         },
         [] { ads().uncover("review"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetAds();
        ready(json::array({{{"type", "interstitial"}, {"service", "tavik"}, {"url", "u"}},
                           {{"type", "charge_header"}, {"service", "nend"}}}));
        ads().show("charge_header", {{"y", 140}});
        ads().cover("review");
        // The event alone opens the second popup here; no interstitial was requested through show.
        ads().relay(showed);
        EXPECT_FALSE(ads().showing_ads.contains("charge_header"));
        c.first();
        // The screen's own display on the prompt's removal changes nothing either.
        ads().display("interstitial");
        EXPECT_FALSE(ads().showing_ads.contains("charge_header"));
        c.second();
        EXPECT_EQ(ads().showing_ads, (json{{"charge_header", {{"y", 140}}}}));
        EXPECT_TRUE(ads().openPopups().empty());
    }
}

TEST_F(AdsTest, WhileAPopupIsOpenAskedSlotsWaitAndAnInterstitialComesAfterIt) {
    ready(json::array({{{"type", "interstitial"}, {"service", "tavik"}, {"url", "u"}},
                       {{"type", "rewardedVideo"}, {"service", "admob"}}}));
    ads().cover("review");
    ads().show("footer", {{"y", 1036}});
    ads().show("interstitial");
    advance(1000);
    EXPECT_TRUE(calls().empty());
    // The footer waits in hidden, as if it had been taken down. The interstitial is held apart
    // from it, so a display cannot bring it up.
    EXPECT_EQ(ads().hidden, (json{{"footer", {{"y", 1036}}}}));
    // The player's own video is not held back.
    ads().show("rewardedVideo");
    EXPECT_EQ(calls(), std::vector<std::string>{"admob show rewardedVideo"});

    ads().adapterCalls.clear();
    ads().uncover("review");
    advance(1000);
    // Back first, then down again for the interstitial now up.
    EXPECT_EQ(calls(), (std::vector<std::string>{"webview show footer", "tavik show interstitial",
                                                 "webview remove footer", "admob remove rewardedVideo"}));
    // A popup opened by an interstitial is listed under the event type and the slot name joined by
    // a colon.
    EXPECT_EQ(ads().openPopups(), std::vector<std::string>{"tavikAds:interstitial"});
}

TEST_F(AdsTest, AHouseInterstitialWhoseDelayEndsUnderAPopupWaitsForIt) {
    ready(json::array({{{"type", "interstitial"}, {"service", "tavik"}, {"url", "u"}}}));
    ads().show("interstitial");
    advance(400);
    ads().cover("review");
    // The delay had 400 ms left when the popup opened, so it ends underneath it and the request is
    // held.
    advance(1000);
    EXPECT_TRUE(calls().empty());
    ads().uncover("review");
    // No time passes after uncover: the delay has been served already and must not start over.
    EXPECT_EQ(calls(), std::vector<std::string>{"tavik show interstitial"});
}

TEST_F(AdsTest, AnInterstitialTakenDownWhileItWaitsForAPopupNeverComes) {
    ready(json::array({{{"type", "interstitial"}, {"service", "tavik"}, {"url", "u"}}}));
    // The two orders leave the interstitial waiting in different ways, one in a running delay and
    // one behind the popup from the start, and remove has to cancel both.
    for (bool duringDelay : {false, true}) {
        SCOPED_TRACE(duringDelay ? "asked before the popup, still in its delay" : "asked while the popup is open");
        ads().adapterCalls.clear();
        if (duringDelay) ads().show("interstitial");
        ads().cover("review");
        if (!duringDelay) ads().show("interstitial");
        advance(1000);
        ads().remove("interstitial");
        ads().uncover("review");
        advance(1000);
        // Other requests, such as the removal itself, may be logged, so just the show is ruled
        // out.
        for (const auto& c : calls()) EXPECT_NE(c, "tavik show interstitial");
    }
}

TEST_F(AdsTest, APopupWhoseObjectIsGoneNoLongerKeepsTheSlotsDown) {
    ready();
    ads().show("footer");
    auto popup = platform::newGroup(nullptr);
    // Passing the object ties the popup to its lifetime, so a screen that is torn down without
    // calling uncover does not keep the slots down for good.
    ads().cover("overlay", popup);
    EXPECT_FALSE(ads().showing_ads.contains("footer"));
    EXPECT_TRUE(ads().covered());
    popup->removeSelf();  // taken away with its screen
    EXPECT_FALSE(ads().covered());
    // The footer is back without an uncover and without time passing.
    EXPECT_TRUE(ads().showing_ads.contains("footer"));
}

TEST_F(AdsTest, AnAdmobInterstitialOnIosHidesTheSlotsForHalfASecond) {
    for (const char* platformName : {"iPhone OS", "Android"}) {
        SCOPED_TRACE(platformName);
        resetAds();
        platform::systemInfo().platformName = platformName;
        ready();
        ads().show("footer");
        ads().relay({{"name", "adsRequest"}, {"provider", "admob"}, {"phase", "shown"}, {"isError", false}});
        const bool ios = std::string(platformName) == "iPhone OS";
        // On Android the same event leaves the footer up; on iOS it is down at once and returns
        // after 500 ms, hence the 520 below.
        EXPECT_EQ(ads().showing_ads.contains("footer"), !ios);
        advance(520);
        EXPECT_TRUE(ads().showing_ads.contains("footer"));
    }
    // An event in error takes nothing down.
    platform::systemInfo().platformName = "iPhone OS";
    ads().relay({{"name", "adsRequest"}, {"provider", "admob"}, {"phase", "shown"}, {"isError", true}});
    EXPECT_TRUE(ads().showing_ads.contains("footer"));
}

TEST_F(AdsTest, AShowWithoutSlotIsAProgrammingError) {
    // The failing call ends the process, so it runs in a child process. In this style the child
    // starts the test program afresh instead of continuing from a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The text is matched against what the child writes to its error output, so rewording the
    // message in the code breaks this test.
    EXPECT_DEATH(ads().show(""), "指定されたads_typeがありません");
}

}  // namespace
