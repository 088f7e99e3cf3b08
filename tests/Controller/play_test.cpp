/*
 * Drives the play scene through its public events and checks what a player would see or keep: the
 * current scene, popups and alerts, counters, ads on show, requests sent and the saved record.
 * Tests write a player record, enter the scene, dispatch the events that the views, header, footer
 * or services would send, and advance a controlled clock through the waits. The outcome of a reply
 * is set by filling the director's draws with 1 or 0 before the judgement. The scene, player info,
 * ads, director and timers are shared objects, so a test that loops over cases leaves the scene
 * and, where the state would carry over, resets it between cases.
 */
#include "Controller/play.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "Controller/director.hpp"
#include "Controller/start.hpp"
#include "Model/avatar_model.hpp"
#include "Model/shop_model.hpp"
#include "Model/story_model.hpp"
#include "Module/assets.hpp"
#include "Module/veil.hpp"
#include "Widget/remote_popup.hpp"
#include "Plugin/ads/ads.hpp"
#include "Plugin/share/share.hpp"
#include "View/play_view.hpp"
#include "View/tutorial_view.hpp"
#include "Module/library.hpp"
#include "support/hud_fixture.hpp"
#include "platform/files.hpp"
#include "platform/services/share_popup.hpp"

using namespace kumori;
using nlohmann::json;

namespace {

// Stands for the scenes the play scene leaves for.
struct Elsewhere : platform::Scene {};

// Fixture that builds the play scene on top of the HUD fixture and supplies short forms for player
// actions. The usual order is to set user data, call enter, adjust the restricted-mode flag or the
// draws, and then act, because enter replaces the player record and restarts the counters.
class PlayTest : public HudTest {
protected:
    // Ends in a slash because endpoint paths are appended to it directly, as in sentTo and the
    // store.php check.
    static constexpr const char* kBase = "http://game.test/side/velmora/";

    void SetUp() override {
        // The base fixture comes first, since the lines below write to the globals and the scene
        // registry that the tests go on to use.
        HudTest::SetUp();
        globals().urlBase = kBase;
        auto& scenes = platform::Scenes::get();
        registerPlayScene();
        // The neighbouring scene names lead to empty scenes, so a test can see where the player
        // went through current() without the behaviour of a real screen mixing in.
        // Controller.elsewhere is an extra neutral place for leaving the play scene between cases.
        for (const char* name : {Play::kCharge, Play::kAlbum, Play::kScreen, "Controller.elsewhere"})
            scenes.registerScene(name, [] { return std::make_unique<Elsewhere>(); });
        // Draws that always land unless a test says otherwise.
        director().storyRate.fill(1);
    }

    // The record, the counters and the story list as the story screen leaves
    // them, then the play scene. The tutorial is done unless the record says.
    void enter(json record, const std::string& from = Play::kScreen) {
        // The default is added just when the key is absent, so a test that passes tutorial 0 keeps
        // it and gets the how-to-play pages. Without these two defaults a plain record would not
        // say that the tutorial and the prologue are done.
        if (!record.contains("tutorial")) record["tutorial"] = 1;
        if (!record.contains("prologue")) record["prologue"] = 1;
        // The record has to be in place before the counters are initialised and the scene is
        // entered, because both start from it: a record with strength 60 must give
        // strength().point 60 when the scene opens.
        playerInfo().setAll(record);
        strength().init();
        experience().init();
        story_model().init();
        auto& scenes = platform::Scenes::get();
        // Visiting the given scene first makes it the one the play scene is entered from, which
        // decides for example whether an interstitial comes up. The step is skipped when that
        // scene is already current.
        if (from != scenes.current()) scenes.gotoScene(from);
        scenes.gotoScene(Play::kScene);
    }

    static std::string current() { return platform::Scenes::get().current(); }
    static double wall() { return static_cast<double>(platform::Clock::get().wallSeconds()); }
    // Runs frames until the wall clock has just turned to `epoch`.
    void untilWall(double epoch) {
        // Covers most of the distance in one call and stops about two seconds short, then creeps
        // on by single milliseconds so that the return falls right after the second changes. With
        // 100 seconds to go it advances 98000 ms first. A time already reached returns at once.
        if (epoch - wall() > 2) advance((epoch - wall() - 2) * 1000.0);
        while (wall() < epoch) advance(1);
    }
    // The fallback of -99 is a value the tests do not expect, so an absent key fails a comparison
    // with 0 instead of passing for it.
    static double field(const char* key) { return playerInfo().number(key, -99); }
    static std::string alertTitle() {
        auto* a = platform::Alerts::get().current();
        return a ? a->title : "<none>";
    }
    static std::string alertMessage() {
        auto* a = platform::Alerts::get().current();
        return a ? a->message : "<none>";
    }
    // Fails the test when the alert layer reports that the press was not taken. A fatal assertion
    // in a helper returns from the helper alone, so the calling test still runs its next lines.
    static void press(int n) { ASSERT_TRUE(platform::Alerts::get().press(n)); }
    static void dispatch(EventEmitter& source, const json& e) { source.dispatchEvent(e); }

    // A tap on reply button 1 or 2, as the view reports it.
    static void tapReply(int side = 1) {
        // Takes the entry from the pair the view is holding at this moment, so the tap carries the
        // same data as the button on screen. A tap after a new pair has been drawn therefore
        // reports the new entry.
        const json entry = side == 1 ? play_view().params1 : play_view().params2;
        dispatch(play_view(), {{"name", "play_view-tapEventListener"},
                               {"value", "select"},
                               {"params", entry},
                               {"target", {{"type", side == 1 ? "select1" : "select2"}, {"params", entry}}}});
    }
    static void confirm(const std::string& type) {
        json e{{"name", "play_view-confirmBtnListener-tap"}, {"type", type}};
        // The confirmation carries the first reply's entry whichever side was tapped. Tests that
        // go on to a judgement tap side 1; those that tap side 2 end in the alert or answer no.
        if (type == "yes") e["value"] = play_view().params1;
        dispatch(play_view(), e);
    }
    static void closeBtn(const std::string& value, const json& data = nullptr) {
        json e{{"name", "play_view-closeBtn-tap"}, {"value", value}};
        // The data key is left out altogether when there is none, so the receiver sees an event
        // without the key and not one with a null in it.
        if (!data.is_null()) e["data"] = data;
        dispatch(play_view(), e);
    }
    // A reply tapped, confirmed and judged after the four-second wait.
    void reply() {
        tapReply(1);
        confirm("yes");
        // The extra 100 ms carries the clock past the end of the loading wait, so the outcome is
        // in place on return. Tests that measure time from the judgement have to count those 100
        // ms.
        advance(PlayView::kLoadingMs + 100);
    }
    // Sets the whole of storyRate to 0, so it is not limited to a single reply: later judgements
    // use the same draws until storyRate is filled again.
    void failNext() { director().storyRate.fill(0); }

    // Requests sent to an endpoint of the game server.
    size_t sentTo(const std::string& path) const {
        // Counts requests over the whole test by exact address, so loops that send more than once
        // compare with an earlier count. A request with a query string added would not match.
        size_t n = 0;
        for (const auto& r : http->sent)
            if (r.url == kBase + path) ++n;
        return n;
    }
    // The ad mediation's start reply with these slots.
    static void adsReady(const std::vector<std::pair<const char*, const char*>>& slots) {
        // Hands the reply straight to the ads object in the shape of a server answer, a list of
        // slot and service pairs, so no request has to be answered first.
        json list = json::array();
        for (const auto& [slot, service] : slots) list.push_back({{"type", slot}, {"service", service}});
        ads().handleReply(json{{"ads", list}});
    }
    static void lifecycle(platform::LifecycleType t) { platform::Lifecycle::get().notify({t, ""}); }
    // Completes the open share popup as posted.
    static void completeShare() { ASSERT_TRUE(platform::services::SharePopup::get().press("sent")); }
    static void cancelShare() { ASSERT_TRUE(platform::services::SharePopup::get().press("cancelled")); }
    // The player away from the app for `seconds` (a LINE visit).
    static void awayFor(int seconds) {
        lifecycle(platform::LifecycleType::Suspend);
        // The wall clock jumps between suspend and resume, so the time away is what the resume
        // handler can measure. A LINE share is counted from this gap, and swapping the steps would
        // leave it at zero.
        platform::Clock::get().jumpWall(seconds);
        lifecycle(platform::LifecycleType::Resume);
    }
    static bool shareOpen() { return platform::services::SharePopup::get().isOpen(); }
    // A registered player entering on a new day, the daily offer's share taken: the share service's picker is up.
    void openLoginSharePicker() {
        // User data with the incentive flag and the old login_time together make the daily offer
        // due. The ads are marked ready and restricted mode is off before the profile event, since
        // that event is what triggers the offer.
        userInfoData() = {{"is_incentive", true}, {"id", 7}, {"token", "tk"}};
        enter({{"strength", 100}, {"login_time", 20000101}});
        globals().isDeveloped = false;
        ads().ready = true;
        dispatch(user_model(), {{"name", "user_model-initListener"}, {"type", "init"}});
        press(1);
        // A share starts 500 ms after its alert is accepted, so 600 ms is enough for the picker to
        // be up.
        advance(600);
    }
};

// A reply costs 30 books, and having exactly 30 is enough: 29 gives the alert and stays 29, 30
// opens the confirmation and ends at 0, 100 ends at 70. The books are taken at the judgement, so
// both the counter and the record are compared after the wait.
TEST_F(PlayTest, BooksDecideBetweenTheConfirmationAndTheAlert) {
    struct Case {
        double books;
        bool confirmation;
        double left;
    };
    for (const Case c : {Case{29, false, 29}, Case{30, true, 0}, Case{100, true, 70}}) {
        SCOPED_TRACE(c.books);
        enter({{"strength", c.books}, {"storyPhase", 1}, {"level", 1}});
        tapReply(1);
        EXPECT_EQ(play_view().confirmPopup != nullptr, c.confirmation);
        EXPECT_EQ(alertTitle(), c.confirmation ? "<none>" : "本がたりません");
        if (c.confirmation) {
            confirm("yes");
            ASSERT_TRUE(play_view().loadingModal);
            EXPECT_EQ(strength().point, c.books);  // nothing spent before the judgement
            advance(PlayView::kLoadingMs + 100);
            EXPECT_FALSE(play_view().loadingModal);
            EXPECT_TRUE(play_view().successPopup);
        } else {
            press(3);
        }
        EXPECT_EQ(strength().point, c.left);
        EXPECT_EQ(field("strength"), c.left);
        // Leaves the play scene before the next enter, which replaces the record before it changes
        // scene. Otherwise the old scene would still be running while its record is swapped.
        platform::Scenes::get().gotoScene("Controller.elsewhere");
    }
}

// Button 1 leads to the charge screen and button 3 just closes the alert. Button 2 depends on
// restricted mode: it opens the store page when the mode is off and shows an interstitial when it
// is on, staying on the play scene both times.
TEST_F(PlayTest, NotEnoughBooksAlertButtons) {
    struct Case {
        int button;
        bool restrictedMode;
        const char* scene;
        bool storeOpened;
        bool interstitial;
    };
    const Case cases[] = {
        {1, false, Play::kCharge, false, false},
        {2, false, Play::kScene, true, false},
        {2, true, Play::kScene, false, true},
        {3, false, Play::kScene, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        // The opener and the ads keep what earlier cases did, so both are reset. Otherwise a store
        // page opened by the second case would still be the last address in the third.
        platform::UrlOpener::get().reset();
        resetAds();
        adsReady({{"interstitial", "chartboost"}});
        enter({{"strength", 0}});
        globals().isDeveloped = c.restrictedMode;
        tapReply(2);
        ASSERT_EQ(alertTitle(), "本がたりません");
        EXPECT_EQ(alertMessage(),
                  "チャージページで本を貯めましょう！\n\nチャージ回復のぷよぷよを使うとすぐに本が集まります！");
        press(c.button);
        EXPECT_EQ(current(), c.scene);
        const auto& opened = platform::UrlOpener::get().opened();
        // The emptiness check comes first because back() on an empty list is undefined, and in
        // most of these cases no page is opened.
        EXPECT_EQ(!opened.empty() && opened.back() == std::string(kBase) + "store.php", c.storeOpened);
        EXPECT_EQ(ads().showing_ads.contains("interstitial"), c.interstitial);
        platform::Scenes::get().gotoScene("Controller.elsewhere");
    }
}

// Declining costs nothing, but the avatar's remark cycle, which stops at the tap, is not restarted
// by the answer. The clock runs past the loading time to show that no judgement was started behind
// the closed confirmation.
TEST_F(PlayTest, ConfirmingNoKeepsTheBooksAndTheRemarksOff) {
    enter({{"strength", 60}});
    EXPECT_TRUE(avatar().cycleRunning());
    tapReply(2);
    EXPECT_FALSE(avatar().cycleRunning());
    confirm("no");
    advance(PlayView::kLoadingMs + 100);
    EXPECT_FALSE(play_view().loadingModal);
    EXPECT_EQ(strength().point, 60);
    EXPECT_FALSE(avatar().cycleRunning());
}

// Covers how the look moves. Below 12 a success adds one: 11 becomes 12. From 12 a success draws a
// look from 13 to 18 and stores it as cached_level, and later successes return to that one, so 12
// with 16 cached gives 16. A failure above 12 drops to 12 and keeps the cache, so 15 gives 12.
// From 12 down a failure takes one off, with 1 as the floor.
TEST_F(PlayTest, LookAfterEachOutcome) {
    struct Case {
        double level;
        json cached;  // null: none
        bool success;
        double lowest, highest;
        bool cachedAfter;
    };
    // The lowest and highest values differ just in the second case, where the look is drawn at
    // random. In the others they are equal and pin the result to one number.
    const Case cases[] = {
        {11, nullptr, true, 12, 12, false}, {12, nullptr, true, 13, 18, true}, {12, 16, true, 16, 16, true},
        {17, 17, true, 17, 17, true},       {15, 15, false, 12, 12, true},     {12, nullptr, false, 11, 11, false},
        {1, nullptr, false, 1, 1, false},   {0, nullptr, false, 1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.level << (c.success ? " success" : " failure"));
        json record{{"strength", 30}, {"storyPhase", 3}, {"level", c.level}, {"experience", 2}};
        if (!c.cached.is_null()) record["cached_level"] = c.cached;
        enter(record);
        director().storyRate.fill(c.success ? 1 : 0);
        reply();
        const double level = field("level");
        EXPECT_GE(level, c.lowest);
        EXPECT_LE(level, c.highest);
        EXPECT_EQ(playerInfo().optNumber("cached_level").has_value(), c.cachedAfter);
        if (c.cachedAfter) {
            // With no cached look before, the cache must hold the look just drawn, so it is
            // compared with the level read from the record. With one before, its old value must
            // have survived, as 15 does when a failure lowers the level to 12.
            EXPECT_EQ(field("cached_level"), c.cached.is_null() ? level : c.cached.get<double>());
        }
        // A look reached by a success is collected in the catalogue.
        if (c.success) {
            EXPECT_EQ(look_entry::unlock(avatar_model().get(level)), 1);
        }
        // The record starts at experience 2, so a success gives 3 and a failure gives 1.
        EXPECT_EQ(experience().point, c.success ? 3 : 1);
        EXPECT_EQ(c.success ? play_view().successPopup != nullptr : play_view().failurePopup != nullptr, true);
        EXPECT_FALSE(play_view().selectShown());
        // The saved file holds the new look too.
        playerInfo().load();
        EXPECT_EQ(field("level"), level);
        platform::Scenes::get().gotoScene("Controller.elsewhere");
    }
}

// A reply's outcome moves the phase, the books, the experience and the look
// together: at no moment does the file hold some of them new and others old,
// so a kill in between cannot leave her look behind her story.
TEST_F(PlayTest, AnOutcomeReachesTheSavedRecordAsOneWrite) {
    // Reads the four values that must move together straight from the file. An absent or
    // unreadable file gives the string "no record", which equals neither the old nor the new array
    // and so counts as a failure.
    auto progress = [] {
        auto text = readText(PlayerInfo::kFile);
        auto r = text ? platform::parseJson(*text) : std::nullopt;
        if (!r || !r->is_object()) return json("no record");
        return json{r->value("storyPhase", json()), r->value("strength", json()), r->value("experience", json()),
                    r->value("level", json())};
    };
    for (bool success : {true, false}) {
        SCOPED_TRACE(success ? "success" : "failure");
        enter({{"strength", 60}, {"storyPhase", 3}, {"level", 5}, {"experience", 2}});
        director().storyRate.fill(success ? 1 : 0);
        const json before = progress();
        ASSERT_EQ(before, (json{3, 60, 2, 5}));
        std::vector<json> seen;
        // Samples the file at each player info event, which is when a partly updated record would
        // be visible. It is attached after enter, so the writes made while setting up are not
        // sampled.
        Listener watch = makeListener([&](const Event&) { seen.push_back(progress()); });
        playerInfo().addEventListener(watch);
        reply();
        // Detached before the case ends because the listener holds references to seen and
        // progress, which are local variables.
        playerInfo().removeEventListener(watch);
        const json after = progress();
        // From phase 3, 60 books, experience 2 and look 5, a success gives 4, 30, 3 and 6, and a
        // failure gives 2, 30, 1 and 4. The books fall by 30 either way.
        const json expected = success ? json{4, 30, 3, 6} : json{2, 30, 1, 4};
        EXPECT_EQ(after, expected);
        // Without this check the loop that follows would pass on an empty list, and the test would
        // prove nothing if no event arrived.
        EXPECT_FALSE(seen.empty());
        for (const json& s : seen) EXPECT_TRUE(s == before || s == after) << "a torn record on disk: " << s;
        platform::Scenes::get().gotoScene("Controller.elsewhere");
    }
}

TEST_F(PlayTest, TheFailedCommentIsCollectedAndSaved) {
    enter({{"strength", 90}, {"storyPhase", 2}, {"level", 4}, {"experience", 0}});
    failNext();
    // The entry is copied before the reply, so the test follows the comment that was actually
    // judged even if the view takes up other entries later.
    const json entry = play_view().params1;
    const int id = story_entry::id(entry);
    // Story ids start at 1 while the saved array starts at 0, which is why the file is read at id
    // - 1. An id of 0 would turn that into an index before the array.
    ASSERT_GT(id, 0);
    EXPECT_EQ(story_entry::is_check(story_model().get(id)), 0);
    reply();
    EXPECT_EQ(story_entry::is_check(story_model().get(id)), 1);
    auto saved = platform::parseJson(*readText(StoryModel::kFile));
    ASSERT_TRUE(saved);
    EXPECT_EQ(story_entry::is_check((*saved)[id - 1]), 1);
    // No experience below 0, the phase falls to 1, the girl shows look 3.
    EXPECT_EQ(experience().point, 0);
    EXPECT_EQ(field("storyPhase"), 1);
    EXPECT_EQ(avatar().image, globals().ImgDir + Avatar::imagePath(3));
    EXPECT_TRUE(play_view().failurePopup);
}

// A failure is closed by its own button, and that one event must undo what the tap and the wait
// put away: the replies, the footer ad and the avatar's remarks all come back.
TEST_F(PlayTest, ClosingAResultBringsANewPair) {
    enter({{"strength", 90}, {"storyPhase", 3}, {"level", 3}});
    adsReady({{"footer", "nend"}, {"native_ads", "tavik"}});
    // The footer is put up by hand, so its disappearance during the wait and its return at the
    // close do not depend on the rules for opening ads on entry.
    ads().show("footer");
    failNext();
    tapReply(1);
    confirm("yes");
    EXPECT_FALSE(ads().showing_ads.contains("footer"));  // put away for the wait
    advance(PlayView::kLoadingMs + 100);
    ASSERT_TRUE(play_view().failurePopup);
    closeBtn("failure");
    EXPECT_FALSE(play_view().failurePopup);
    EXPECT_TRUE(play_view().selectShown());
    EXPECT_TRUE(ads().showing_ads.contains("footer"));
    EXPECT_TRUE(avatar().cycleRunning());
}

// The confirmation's foot lies where the bottom banner is on short screens.
TEST_F(PlayTest, TheBannersStayDownFromTheConfirmationToTheResultsClose) {
    enter({{"strength", 90}, {"storyPhase", 3}, {"level", 3}});
    adsReady({{"footer", "nend"}, {"native_ads", "tavik"}});
    ads().show("footer");
    tapReply(1);
    ASSERT_TRUE(play_view().confirmPopup);
    EXPECT_FALSE(ads().showing_ads.contains("footer"));
    // Declining ends the sequence early, so the footer comes back at once. The second half of the
    // test goes the long way, through the judgement and the result.
    confirm("no");
    EXPECT_TRUE(ads().showing_ads.contains("footer"));

    // A success that brings no new look goes straight back to the replies.
    tapReply(1);
    confirm("yes");
    advance(PlayView::kLoadingMs + 100);
    ASSERT_TRUE(play_view().successPopup);
    EXPECT_FALSE(ads().showing_ads.contains("footer"));
    // Sends the avatar's finish event directly, with evolution false, in place of closing the
    // popup and playing the animation. This is the path on which no level-up popup follows and the
    // banner has to return from this event.
    dispatch(avatar(), {{"name", "avatar-evolutionAvatar-finish"}, {"evolution", false}});
    EXPECT_TRUE(ads().showing_ads.contains("footer"));
}

// Follows the chain after a success from look 5: closing the result starts the evolution, the end
// of the animation opens the level-up popup for look 6, and closing that brings the replies back.
// A broken link would leave the player without buttons.
TEST_F(PlayTest, SuccessPopupLeadsThroughTheEvolutionToTheLevelUp) {
    enter({{"strength", 90}, {"storyPhase", 3}, {"level", 5}});
    reply();
    ASSERT_TRUE(play_view().successPopup);
    closeBtn("success");
    EXPECT_FALSE(play_view().successPopup);
    EXPECT_TRUE(avatar().evolutionGroup);
    advance(9000);  // the animation lasts about 7.2 s
    EXPECT_FALSE(avatar().evolutionGroup);
    ASSERT_TRUE(play_view().levelUpPopup);
    EXPECT_EQ(avatar().image, globals().ImgDir + Avatar::imagePath(6));
    // The popup shows the look reached, named from the catalogue.
    const auto shown = picturesOf(*play_view().levelUpPopup);
    EXPECT_NE(std::find(shown.begin(), shown.end(), globals().ImgDir + assets::levelUpLookImage(6)), shown.end());
    // Looks for a child called name whose text equals look 6 in the catalogue. The name is
    // compared before the cast, so the cast to a text object is applied to the matching child and
    // not to pictures.
    EXPECT_NE(std::find_if(play_view().levelUpPopup->children().begin(), play_view().levelUpPopup->children().end(),
                           [](const platform::ObjectPtr& c) {
                               return c->name == "name" && static_cast<platform::TextObject&>(*c).text() ==
                                                               avatar_model().get(6)["name"].get<std::string>();
                           }),
              play_view().levelUpPopup->children().end());
    closeBtn("change");
    EXPECT_FALSE(play_view().levelUpPopup);
    EXPECT_TRUE(play_view().selectShown());
}

TEST_F(PlayTest, WithoutAnAnimationTheRepliesComeBackAtOnce) {
    // From look 1 there is no animation (the girl stays at 1 after a failure,
    // so the finish event without `evolution` is what the avatar reports).
    enter({{"strength", 90}, {"storyPhase", 3}, {"level", 2}});
    reply();
    // The buttons are hidden explicitly, so seeing them afterwards shows that the finish event
    // brought them back.
    play_view().hideSelectBtn();
    dispatch(avatar(), {{"name", "avatar-evolutionAvatar-finish"}});
    EXPECT_FALSE(play_view().levelUpPopup);
    EXPECT_TRUE(play_view().selectShown());
}

// Experience 12 plus one success makes 13, the value that leads to the epilogue. The level and its
// cached look are both 14, so the success leaves the look where it is, and it must still be 14
// after the scene change.
TEST_F(PlayTest, ThirteenthNetSuccessLeavesForTheEpilogueASecondLater) {
    enter({{"strength", 300}, {"storyPhase", 13}, {"level", 14}, {"cached_level", 14}, {"experience", 12}});
    reply();
    EXPECT_EQ(experience().point, 13);
    EXPECT_EQ(field("storyPhase"), 14);
    // The reply helper has already run 100 ms past the judgement, so this makes about 900 ms,
    // still short of the second. The next 300 ms bring it to about 1200 ms and the scene has
    // changed.
    advance(800);
    EXPECT_EQ(current(), Play::kScene);
    advance(300);
    EXPECT_EQ(current(), Play::kScreen);
    EXPECT_EQ(playerInfoData()["epilogue"], 1);
    EXPECT_EQ(field("level"), 14);
    EXPECT_FALSE(play_view().group);  // the view is gone with the scene
}

TEST_F(PlayTest, TheBannersGoDownAsTheFirstHowToPlayPageComes) {
    // Even with an empty list in the reply, the footer is recorded as showing on entry. That gives
    // the test something to see go down when the first page arrives.
    ads().handleReply({{"ads", json::array()}});
    enter({{"strength", 100}, {"tutorial", 0}});
    EXPECT_TRUE(ads().showing_ads.contains("footer"));
    // Runs just past the delay before the first page, so the footer is seen up before the page and
    // down once it is there.
    advance(Play::kTutorialDelayMs + 20);
    ASSERT_EQ(tutorial_view().pageNumber, 1);
    EXPECT_FALSE(ads().showing_ads.contains("footer"));
    EXPECT_FALSE(ads().showing_ads.contains("native_ads"));
}

// The order is four numbered pages, then the reply, charge and dislike layers, with one finish
// event for each step. The record keeps tutorial at 0 until the last layer is closed, so a player
// who quits halfway sees the pages again.
TEST_F(PlayTest, TutorialPagesFollowEachOtherAndAreShownOnce) {
    enter({{"strength", 100}, {"tutorial", 0}});
    EXPECT_EQ(tutorial_view().pageNumber, 0);
    EXPECT_FALSE(avatar().cycleRunning());
    advance(600);
    ASSERT_EQ(tutorial_view().pageNumber, 1);
    const char* statuses[] = {"tutorial1", "tutorial2", "tutorial3"};
    for (int i = 0; i < 3; ++i) {
        dispatch(tutorial_view(), {{"name", "tutorial_view-tap-finish"}, {"status", statuses[i]}});
        // Finishing tutorial1 is index 0 and leads to page 2, tutorial2 leads to page 3 and
        // tutorial3 to page 4.
        EXPECT_EQ(tutorial_view().pageNumber, i + 2);
    }
    dispatch(tutorial_view(), {{"name", "tutorial_view-tap-finish"}, {"status", "tutorial4"}});
    EXPECT_FALSE(tutorial_view().page);
    EXPECT_TRUE(tutorial_view().selectLayer);
    dispatch(tutorial_view(), {{"name", "tutorial_view-tap-finish"}, {"status", "select"}});
    EXPECT_FALSE(tutorial_view().selectLayer);
    EXPECT_TRUE(tutorial_view().chargeLayer);
    dispatch(tutorial_view(), {{"name", "tutorial_view-tap-finish"}, {"status", "charge"}});
    EXPECT_TRUE(tutorial_view().dislikeLayer);
    EXPECT_EQ(field("tutorial"), 0);
    dispatch(tutorial_view(), {{"name", "tutorial_view-tap-finish"}, {"status", "dislike"}});
    EXPECT_FALSE(tutorial_view().dislikeLayer);
    EXPECT_EQ(field("tutorial"), 1);
    EXPECT_TRUE(avatar().cycleRunning());

    // The second visit uses the record as the tutorial left it, without enter, so the pages stay
    // away because of the stored value and not because of a default.
    platform::Scenes::get().gotoScene("Controller.elsewhere");
    platform::Scenes::get().gotoScene(Play::kScene);
    advance(600);
    EXPECT_EQ(tutorial_view().pageNumber, 0);
}

// The first page is started by a delay, and leaving the scene has to cancel it. The same 600 ms
// bring up page 1 when the player stays, so a page here would belong to a scene that is gone.
TEST_F(PlayTest, LeavingBeforeTheFirstTutorialPageShowsNoPage) {
    enter({{"strength", 100}, {"tutorial", 0}});
    dispatch(footer(), {{"name", "footer-tapEventListener"}, {"value", "charge"}});
    ASSERT_EQ(current(), Play::kCharge);
    advance(600);
    EXPECT_EQ(tutorial_view().pageNumber, 0);
    EXPECT_FALSE(tutorial_view().page);
}

TEST_F(PlayTest, FooterNavigation) {
    struct Case {
        const char* value;
        const char* scene;
    };
    for (const Case c : {Case{"charge", Play::kCharge}, Case{"story", Play::kAlbum}, Case{"home", Play::kScene}}) {
        SCOPED_TRACE(c.value);
        enter({{"strength", 100}});
        dispatch(footer(), {{"name", "footer-tapEventListener"}, {"value", c.value}});
        EXPECT_EQ(current(), c.scene);
        platform::Scenes::get().gotoScene("Controller.elsewhere");
    }
}

// The slots open once the story phase is above ads_stage: with the stage at 2, phase 2 shows none
// and phase 3 shows them. The ad type picks footer or icon_home as the bottom slot, and native_ads
// comes with either.
TEST_F(PlayTest, AdSlotsOpenAbovetheStageAndCloseOnLeaving) {
    struct Case {
        double phase;
        const char* type;
        const char* platformName;
        std::set<std::string> slots;
        double y;  // of the bottom slot
    };
    // The bottom slot sits at 1136 - 190 = 946 on Android. On iPhone OS the icon slot is raised by
    // 20 to 926 and the banner by 5 to 941.
    const Case cases[] = {
        {2, "banner", "Android", {}, 0},
        {3, "banner", "Android", {"footer", "native_ads"}, 1136 - 190},
        {3, "icon", "Android", {"icon_home", "native_ads"}, 1136 - 190},
        {3, "icon", "iPhone OS", {"icon_home", "native_ads"}, 1136 - 190 - 20},
        {3, "banner", "iPhone OS", {"footer", "native_ads"}, 1136 - 190 - 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.phase << " " << c.type << " " << c.platformName);
        resetAds();
        adsReady({{"footer", "nend"}, {"icon_home", "nend"}, {"native_ads", "tavik"}});
        // Both the platform name and the user data are read when the slots are placed, so they are
        // set before the scene is entered.
        platform::systemInfo().platformName = c.platformName;
        userInfoData() = {{"ads_stage", 2}, {"ads_type", c.type}};
        enter({{"strength", 100}, {"storyPhase", c.phase}});
        std::set<std::string> up;
        for (const auto& [slot, options] : ads().showing_ads.items()) up.insert(slot);
        // An interstitial can come up on entry under its own rule, which has a separate test, so
        // it is taken out before the sets are compared.
        up.erase("interstitial");
        EXPECT_EQ(up, c.slots);
        for (const char* bottom : {"footer", "icon_home"}) {
            if (ads().showing_ads.contains(bottom)) {
                EXPECT_EQ(ads().showing_ads[bottom]["y"], c.y);
            }
            // The banner never covers the reply buttons, their tap areas included.
            if (std::string(bottom) == "footer" && ads().showing_ads.contains(bottom)) {
                for (const auto& b : {play_view().button1, play_view().button2}) {
                    EXPECT_LE(b->contentBounds().yMax, c.y);
                }
            }
        }
        platform::Scenes::get().gotoScene("Controller.elsewhere");
        // A slot still listed here would be an ad left over the next screen, so the three slots
        // are checked by name after leaving.
        for (const char* slot : {"footer", "icon_home", "native_ads"}) EXPECT_FALSE(ads().showing_ads.contains(slot));
    }
}

TEST_F(PlayTest, InterstitialOnEntryUnlessComingFromTheStoryScreen) {
    struct Case {
        const char* from;
        bool interstitial;
    };
    for (const Case c : {Case{Play::kScreen, false}, Case{Play::kCharge, true}, Case{Play::kAlbum, true}}) {
        SCOPED_TRACE(c.from);
        resetAds();
        adsReady({{"interstitial", "chartboost"}});
        // The page interval of 1 makes an interstitial due on a single entry, so the scene the
        // player comes from is what decides. The high ads_stage keeps the phase below the point
        // where the other slots open.
        userInfoData() = {{"page_interval", 1}, {"ads_stage", 99}};
        enter({{"strength", 100}}, c.from);
        EXPECT_EQ(ads().showing_ads.contains("interstitial"), c.interstitial);
        platform::Scenes::get().gotoScene("Controller.elsewhere");
    }
}

TEST_F(PlayTest, EventsAfterLeavingReachNothing) {
    enter({{"strength", 100}, {"storyPhase", 3}});
    platform::Scenes::get().gotoScene("Controller.elsewhere");
    // Asks the director for a judgement after the scene is gone. A listener that had not been
    // removed could take the 30 books for it, so the count must still be 100.
    director().next(story_model().get(1));
    EXPECT_EQ(strength().point, 100);
    dispatch(footer(), {{"name", "footer-tapEventListener"}, {"value", "charge"}});
    EXPECT_EQ(current(), "Controller.elsewhere");
}

// --- Fever and share rewards ---

TEST_F(PlayTest, FeverRunsForTwoMinutesThenRecovers) {
    enter({{"strength", 100}});
    dispatch(header(), {{"name", "header-tapEventListener"}, {"value", "fever"}});
    EXPECT_TRUE(director().is_fever);
    EXPECT_EQ(field("fevering"), 1);
    EXPECT_TRUE(play_view().fever);
    // After 30.5 seconds 30 full seconds have passed, and 120 - 30 leaves 90, shown as 1:30. The
    // half second keeps the check away from the moment the text changes.
    advance(30500);
    ASSERT_TRUE(play().headerBar && play().headerBar->feverText);
    EXPECT_EQ(play().headerBar->feverText->text(), "正答率2倍中\nあと 1:30");
    // A second tap explains the running fever.
    dispatch(header(), {{"name", "header-tapEventListener"}, {"value", "fever"}});
    EXPECT_EQ(alertTitle(), "☆正答率2倍☆");
    EXPECT_EQ(alertMessage(), "正答率が2倍になります");
    press(1);
    // Brings the total to 120.5 seconds, just past the end of the run.
    advance(90000);
    EXPECT_FALSE(director().is_fever);
    EXPECT_EQ(field("fevering"), 0);
    EXPECT_EQ(field("is_fever"), 1);
    EXPECT_FALSE(play_view().fever);
    EXPECT_TRUE(fever_timer().is_timer);
    advance(2000);
    EXPECT_NE(play().headerBar->feverText->text().find("正答率回復まで"), std::string::npos);
    dispatch(header(), {{"name", "header-tapEventListener"}, {"value", "fever"}});
    EXPECT_EQ(alertTitle(), "☆回復中☆");
    EXPECT_EQ(alertMessage(), "正答率2倍の回復中");
}

// With rare_item at 2 the doubled rate is on from the moment of entry and has no end: the button
// explains it in place of starting a run, and it is still on after 200 seconds, well past the
// usual 120.
TEST_F(PlayTest, FeverButtonWithPermanentDoubleSuccess) {
    userInfoData() = {{"rare_item", 2}};
    enter({{"strength", 100}});
    EXPECT_TRUE(director().is_fever);
    EXPECT_TRUE(play_view().fever);
    dispatch(header(), {{"name", "header-tapEventListener"}, {"value", "fever"}});
    EXPECT_EQ(alertTitle(), "☆正答率2倍☆");
    EXPECT_EQ(alertMessage(), "常時正答率が2倍になります");
    press(1);
    advance(200000);
    EXPECT_TRUE(director().is_fever);
}

TEST_F(PlayTest, ReturningAfterTheFeverShowsItRecovering) {
    enter({{"strength", 100}});
    dispatch(header(), {{"name", "header-tapEventListener"}, {"value", "fever"}});
    platform::Scenes::get().gotoScene(Play::kCharge);
    // Nobody listens when the director's fever ends on the other screen.
    advance(200000);
    // The fever ran out on another screen, so the record still says it is running. Entering the
    // play scene has to compare the start time with the clock and put both fields right.
    EXPECT_EQ(field("fevering"), 1);
    platform::Scenes::get().gotoScene(Play::kScene);
    EXPECT_EQ(field("fevering"), 0);
    EXPECT_EQ(field("is_fever"), 1);
    EXPECT_FALSE(play_view().fever);
    dispatch(header(), {{"name", "header-tapEventListener"}, {"value", "fever"}});
    EXPECT_EQ(alertTitle(), "☆回復中☆");
    press(1);
    // The recovery is counted on this visit and ends an hour after the start.
    advance(2000);
    EXPECT_NE(play().headerBar->feverText->text().find("正答率回復まで"), std::string::npos);
    // The 200 seconds away, the 2 seconds above and these 3400 seconds make 3602 since the start,
    // just past the hour.
    advance(3600 * 1000.0 - 200000);
    EXPECT_EQ(field("is_fever"), 0);
    EXPECT_EQ(play().headerBar->feverText->text(), "正答率2倍");
}

TEST_F(PlayTest, TheRecoveryEndsAnHourAfterTheFeverWhateverThePlayerDoes) {
    struct Case {
        const char* what;
        bool restart;  // a fresh start of the game instead of a visit to the charge screen
    };
    for (const Case& c : {Case{"back from the charge screen", false}, Case{"a new start", true}}) {
        SCOPED_TRACE(c.what);
        // The timers and the director live outside the scene, so a fever or countdown from the
        // previous case would otherwise carry over into this one.
        resetRecoveryTimers();
        resetDirector();
        enter({{"strength", 100}});
        const double t0 = static_cast<double>(platform::Clock::get().wallSeconds());
        dispatch(header(), {{"name", "header-tapEventListener"}, {"value", "fever"}});
        advance(121000);  // the run ends on this screen; the recovery counts
        ASSERT_EQ(field("is_fever"), 1);
        platform::Scenes::get().gotoScene(Play::kCharge);
        if (c.restart) {
            // A new start is imitated by dropping the running timers and moving the clock, so the
            // recovery must be worked out again from the stored start time. The jump of 1800 - 121
            // seconds places the return half an hour after the fever began.
            resetRecoveryTimers();
            platform::Clock::get().jumpWall(1800 - 121);
        } else {
            advance(900000);
        }
        platform::Scenes::get().gotoScene(Play::kScene);
        advance(1500);
        // The time left is worked out from the start of the fever and not from the return, so time
        // spent elsewhere counts towards the hour. The text is accepted one second higher too,
        // because it may have been drawn just before the clock turned.
        const double left = t0 + 3600 - wall();
        EXPECT_EQ(field("is_fever"), 1);
        EXPECT_THAT(play().headerBar->feverText->text(), testing::AnyOf("正答率回復まで\n" + changeSeconds(left),
                                                                        "正答率回復まで\n" + changeSeconds(left + 1)));
        // Still recovering in the hour's last second, available within a second of its end.
        untilWall(t0 + 3599);
        EXPECT_EQ(field("is_fever"), 1);
        advance(2000);
        EXPECT_EQ(field("is_fever"), 0);
        EXPECT_EQ(play().headerBar->feverText->text(), "正答率2倍");
        platform::Scenes::get().gotoScene("Controller.elsewhere");
    }
}

TEST_F(PlayTest, TheShareCaptionCountsTheThirtyMinutesTheOfferWaits) {
    const double t = static_cast<double>(platform::Clock::get().wallSeconds());
    enter({{"strength", 100}, {"is_fever", 1}, {"fevering", 0}, {"feverTime", t - 600}, {"feverShare", 0}});
    globals().isDeveloped = false;
    dispatch(header(), {{"name", "header-tapEventListener"}, {"value", "twitter"}});
    press(1);
    advance(600);
    completeShare();
    // The wait is measured from the moment the share completes. No time passes before the alert is
    // closed in the next step, so both moments share the same second.
    const double shared = static_cast<double>(platform::Clock::get().wallSeconds());
    press(1);  // "正答率2倍が使えるようになりました": the 30-minute wait begins
    // Taps the share button and reports whether the recovery offer came up. Button 2 declines the
    // alert, so asking does not start a share or change the wait being measured.
    auto offered = [] {
        dispatch(header(), {{"name", "header-tapEventListener"}, {"value", "twitter"}});
        const bool offer = alertTitle() == "☆正答率2倍回復☆";
        press(2);
        return offer;
    };
    // The caption counts down from 1800 seconds, so 60 seconds in it shows 1740, or 1741 if it was
    // last drawn a second earlier. At 1799 seconds the offer must still be held back.
    for (double at : {60.0, 600.0, 1200.0, 1799.0}) {
        SCOPED_TRACE(at);
        untilWall(shared + at);
        EXPECT_THAT(play().headerBar->shareText->text(), testing::AnyOf("次のツイートまで" + changeSeconds(1800 - at),
                                                                        "次のツイートまで" + changeSeconds(1801 - at)));
        EXPECT_FALSE(offered());
    }
    untilWall(shared + 1800);
    advance(1000);
    EXPECT_EQ(play().headerBar->shareText->text(), "ツイートして回復");
    EXPECT_TRUE(offered());
}

// The fever began 600 seconds ago and ran for 120, so the stored share time decides the state. A
// share 550 seconds ago came 50 seconds into the run and does not count; one 300 seconds ago came
// after the run and ended the recovery.
TEST_F(PlayTest, EnteringKeepsAFeverRecoveredByAShare) {
    struct Case {
        const char* what;
        double shareAgo;  // seconds before now; the fever began 600 s ago
        bool recovering;
    };
    const Case cases[] = {
        {"no recovery share", -1, true},
        {"share during the run", 550, true},
        {"share after the run", 300, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetRecoveryTimers();
        resetDirector();
        const double t = static_cast<double>(platform::Clock::get().wallSeconds());
        enter({{"strength", 100},
               {"is_fever", c.recovering && c.shareAgo < 0 ? 1 : 0},
               {"fevering", 0},
               {"feverTime", t - 600},
               {"feverShare", c.shareAgo < 0 ? 0 : t - c.shareAgo}},
              Play::kCharge);
        EXPECT_EQ(field("is_fever"), c.recovering ? 1 : 0);
        advance(1500);
        ASSERT_TRUE(play().headerBar && play().headerBar->feverText);
        EXPECT_EQ(play().headerBar->feverText->text().find("正答率回復まで") != std::string::npos, c.recovering);
        dispatch(header(), {{"name", "header-tapEventListener"}, {"value", "fever"}});
        EXPECT_EQ(alertTitle(), c.recovering ? "☆回復中☆" : "<none>");
        // The tap is a second proof of the state: an available fever starts at once and sets
        // fevering, while a recovering one brings the explanation and leaves it at 0.
        EXPECT_EQ(field("fevering"), c.recovering ? 0 : 1);
        if (c.recovering) press(1);
        platform::Scenes::get().gotoScene("Controller.elsewhere");
    }
}

// A completed share ends the recovery and stores its time, and a further share within the
// 30-minute wait earns nothing. In restricted mode the same tap gives a plain share, which changes
// neither field.
TEST_F(PlayTest, RecoveryShareMakesTheFeverAvailableOncePerWindow) {
    for (bool restrictedMode : {false, true}) {
        SCOPED_TRACE(restrictedMode);
        resetShare();
        const double t = static_cast<double>(platform::Clock::get().wallSeconds());
        enter({{"strength", 100}, {"is_fever", 1}, {"fevering", 0}, {"feverTime", t - 600}, {"feverShare", 0}});
        globals().isDeveloped = restrictedMode;
        EXPECT_EQ(field("is_fever"), 1);
        dispatch(header(), {{"name", "header-tapEventListener"}, {"value", "twitter"}});
        EXPECT_EQ(alertTitle(), restrictedMode ? "☆SNSシェア☆" : "☆正答率2倍回復☆");
        press(1);
        EXPECT_FALSE(shareOpen());  // the share starts 500 ms later
        advance(600);
        ASSERT_TRUE(shareOpen());
        // Taken just before completion because feverShare must hold the time the share was
        // completed and not the time of the tap or of the alert.
        const double at = static_cast<double>(platform::Clock::get().wallSeconds());
        completeShare();
        if (restrictedMode) {
            EXPECT_EQ(alertTitle(), "<none>");
            EXPECT_EQ(field("is_fever"), 1);
            EXPECT_EQ(field("feverShare"), 0);
        } else {
            EXPECT_EQ(alertMessage(), "正答率2倍が使えるようになりました");
            EXPECT_EQ(field("is_fever"), 0);
            EXPECT_EQ(field("feverShare"), at);
            press(1);
            EXPECT_TRUE(share_timer().is_timer);

            // A second share a minute later, and one 25 minutes later, change nothing.
            for (double wait : {60000.0, 1440000.0}) {
                // The recovery is switched back on by hand, so a share that wrongly rewarded the
                // player would be seen turning it to 0.
                playerInfo().set("is_fever", 1);
                advance(wait);
                dispatch(header(), {{"name", "header-tapEventListener"}, {"value", "twitter"}});
                EXPECT_EQ(alertTitle(), "☆SNSシェア☆");
                press(1);
                advance(600);
                completeShare();
                EXPECT_EQ(alertTitle(), "<none>");
                EXPECT_EQ(field("is_fever"), 1);
            }
        }
        platform::Scenes::get().gotoScene("Controller.elsewhere");
    }
}

// With is_share at 1, sharing a screenshot starts a fever even though the last one is still
// recovering. The reward is used up by setting is_share to 0 and storing the day, and the next
// share that day is offered in different words and starts nothing.
TEST_F(PlayTest, ScreenshotShareStartsAFeverOncePerDay) {
    const double t = static_cast<double>(platform::Clock::get().wallSeconds());
    enter({{"strength", 100}, {"is_share", 1}, {"is_fever", 1}, {"feverTime", t - 600}});
    EXPECT_FALSE(std::filesystem::exists(documentsDir / "share.jpg")) << "captured only for a share";
    dispatch(header(), {{"name", "header-tapEventListener"}, {"value", "photo"}});
    // The picture is written at the tap, before the alert comes up a moment later, so the alert
    // cannot appear in the picture.
    EXPECT_TRUE(std::filesystem::exists(documentsDir / "share.jpg"));
    EXPECT_EQ(alertTitle(), "<none>");
    advance(150);
    EXPECT_EQ(alertTitle(), "☆SNSシェア☆");
    EXPECT_EQ(alertMessage(), "ゲーム画面をシェアして正答率2倍を発動しませんか？");
    press(1);
    advance(600);
    ASSERT_TRUE(shareOpen());
    EXPECT_EQ(platform::services::SharePopup::get().current()->images.at(0).baseDir, platform::BaseDir::Documents);
    completeShare();
    EXPECT_EQ(field("is_share"), 0);
    EXPECT_EQ(field("is_fever"), 0);
    EXPECT_EQ(field("fevering"), 1);
    EXPECT_TRUE(director().is_fever);
    EXPECT_EQ(field("share_date"), platform::Clock::get().localDate());

    // The same day: a plain share, no second fever.
    resetDirector();
    playerInfo().set("fevering", 0);
    dispatch(header(), {{"name", "header-tapEventListener"}, {"value", "photo"}});
    advance(150);
    EXPECT_EQ(alertMessage(), "ゲーム画面をSNSにシェアしませんか？");
    press(1);
    advance(600);
    completeShare();
    EXPECT_FALSE(director().is_fever);
}

// The offer needs the incentive flag, a login_time that is not today, and restricted mode off. In
// restricted mode the day is still stored although no offer appears, while an absent or false flag
// leaves login_time as it was.
TEST_F(PlayTest, DailyLoginOffer) {
    struct Case {
        json incentive;  // null: absent
        bool restrictedMode;
        double loginTime;  // days before today
        bool offered;
        bool stored;
    };
    const Case cases[] = {
        {true, false, 1, true, true},      {1, false, 1, true, true},    {false, false, 1, false, false},
        {nullptr, false, 1, false, false}, {true, true, 1, false, true}, {true, false, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.incentive << " " << c.restrictedMode << " " << c.loginTime);
        platform::Alerts::get().reset();
        // Dates are compared as plain numbers with year, month and day written together, the form
        // of the old login_time used here.
        const double today = platform::Clock::get().localDate();
        const double before = c.loginTime == 0 ? today : 20000101;
        userInfoData() = c.incentive.is_null() ? json::object() : json{{"is_incentive", c.incentive}};
        enter({{"strength", 100}, {"login_time", before}});
        globals().isDeveloped = c.restrictedMode;
        ads().ready = true;
        dispatch(user_model(), {{"name", "user_model-initListener"}, {"type", "init"}});
        EXPECT_EQ(alertTitle(), c.offered ? "☆1日1回特別チャンス☆" : "<none>");
        EXPECT_EQ(field("login_time"), c.stored ? today : before);
        // A second profile the same day offers nothing more.
        if (c.offered) press(2);
        dispatch(user_model(), {{"name", "user_model-initListener"}, {"type", "init"}});
        EXPECT_EQ(alertTitle(), "<none>");
        platform::Scenes::get().gotoScene("Controller.elsewhere");
    }
}

TEST_F(PlayTest, DailyLoginOfferWaitsForTheAdStartReply) {
    userInfoData() = {{"is_incentive", true}};
    enter({{"strength", 100}, {"login_time", 20000101}});
    ASSERT_FALSE(ads().ready);  // still restricted: the reply has not come
    // The profile may arrive before the ads have answered. The offer is then put off without
    // storing the day, because storing it would lose the player that day's chance.
    dispatch(user_model(), {{"name", "user_model-initListener"}, {"type", "cacheData"}});
    EXPECT_EQ(alertTitle(), "<none>");
    EXPECT_EQ(field("login_time"), 20000101);  // not used up
    globals().isDeveloped = false;
    // The ads event with its result false is what brings the waiting offer up, without another
    // profile event.
    dispatch(ads(), {{"name", "hidden_wall"}, {"result", false}});
    EXPECT_EQ(alertTitle(), "☆1日1回特別チャンス☆");
    EXPECT_EQ(field("login_time"), platform::Clock::get().localDate());
}

// A profile that arrives during the how-to-play pages must neither cover them with an alert nor
// use up the day. The offer is remembered and comes when the last layer is finished, not at one of
// the six steps before it.
TEST_F(PlayTest, DailyLoginOfferWaitsUntilTheHowToPlayPagesAreDone) {
    userInfoData() = {{"is_incentive", true}};
    enter({{"strength", 100}, {"login_time", 20000101}, {"tutorial", 0}});
    ads().ready = true;
    globals().isDeveloped = false;
    advance(2000);
    ASSERT_EQ(tutorial_view().pageNumber, 1);
    dispatch(user_model(), {{"name", "user_model-initListener"}, {"type", "init"}});
    EXPECT_EQ(alertTitle(), "<none>");
    EXPECT_EQ(field("login_time"), 20000101);  // not used up
    for (const char* status : {"tutorial1", "tutorial2", "tutorial3", "tutorial4", "select", "charge"}) {
        dispatch(tutorial_view(), {{"name", "tutorial_view-tap-finish"}, {"status", status}});
        EXPECT_EQ(alertTitle(), "<none>") << status;
    }
    dispatch(tutorial_view(), {{"name", "tutorial_view-tap-finish"}, {"status", "dislike"}});
    EXPECT_EQ(alertTitle(), "☆1日1回特別チャンス☆");
    EXPECT_EQ(field("login_time"), platform::Clock::get().localDate());
}

// Once the login share completes, one request goes out and a veil covers the screen until the
// answer comes. The guard that limits a result popup to one incentive is released again, so this
// share does not use up the next popup's.
TEST_F(PlayTest, LoginShareSendsItsIncentive) {
    openLoginSharePicker();
    // The picker of the share service: Twitter.
    ASSERT_EQ(alertTitle(), "SNSシェア");
    press(1);
    completeShare();
    EXPECT_EQ(sentTo("incentive/share.php"), 1u);
    EXPECT_TRUE(modalShown());
    EXPECT_FALSE(play().incentiveGuard);  // cleared after the login share
    ASSERT_TRUE(http->respond(200, R"({"result":"success","my_item":2})"));
    advance(500);  // the veil fades out
    EXPECT_FALSE(modalShown());
    EXPECT_EQ(alertMessage(), "チャージ回復のぷよぷよをGETしました");
}

// Sharing twice from the same failure popup sends a single request, and the next failure popup can
// send another. The 100 books cover both replies, leaving 70 and then 40.
TEST_F(PlayTest, OneIncentivePerResultPopup) {
    userInfoData() = {{"id", 7}, {"token", "tk"}};
    enter({{"strength", 100}, {"storyPhase", 3}, {"level", 4}});
    globals().isDeveloped = false;
    failNext();
    reply();
    ASSERT_TRUE(play_view().failurePopup);
    const json failed = play_view().params1;
    for (int i = 0; i < 2; ++i) {
        closeBtn("fail_twitter", failed);
        advance(600);
        ASSERT_TRUE(shareOpen());
        completeShare();
    }
    EXPECT_EQ(sentTo("incentive/share.php"), 1u);
    ASSERT_TRUE(http->respond(200, R"({"result":"failure"})"));
    EXPECT_EQ(alertMessage(), "既にシェア済です");
    advance(500);
    EXPECT_FALSE(modalShown());
    press(1);

    // The next failure popup earns one more.
    closeBtn("failure");
    // The draws are still filled with 0 from the start of the test, so this reply is set to fail
    // as well and its popup offers the share again.
    reply();
    closeBtn("fail_twitter", play_view().params1);
    advance(600);
    completeShare();
    EXPECT_EQ(sentTo("incentive/share.php"), 2u);
}

// The text is made of the prefix, the look, the local time to the minute and a number from 1 to
// 1000, joined by hyphens. The number differs from call to call, so the head is compared exactly
// and the number by its range.
TEST_F(PlayTest, ResultIncentiveTypeText) {
    playerInfo().set("level", 7);
    const std::string type = Play::resultIncentiveType("failure-");
    const std::tm t = platform::Clock::get().localTime();
    char stamp[32];
    // Month counts from 0 and year from 1900 in std::tm, hence the additions: March is stored as 2
    // and printed as 03. The padding keeps the stamp at twelve digits.
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                  t.tm_min);
    const std::string head = std::string("failure-7-") + stamp + "-";
    ASSERT_EQ(type.compare(0, head.size(), head), 0) << type;
    const int n = std::stoi(type.substr(head.size()));
    EXPECT_GE(n, 1);
    EXPECT_LE(n, 1000);
}

TEST_F(PlayTest, NoIncentiveInRestrictedMode) {
    enter({{"strength", 100}, {"storyPhase", 3}, {"level", 4}});
    globals().isDeveloped = true;
    failNext();
    reply();
    closeBtn("fail_line", play_view().params1);
    advance(600);
    // LINE counts the share once the player was away for more than 10 s.
    lifecycle(platform::LifecycleType::Suspend);
    // An absence of 20 seconds is well over the limit, so the share itself counts, and restricted
    // mode is what holds the request back.
    platform::Clock::get().jumpWall(20);
    lifecycle(platform::LifecycleType::Resume);
    EXPECT_EQ(sentTo("incentive/share.php"), 0u);
    EXPECT_FALSE(modalShown());
}

// The request gets no answer in this test. Leaving the scene has to lift the veil by itself, or
// the next screen would stay covered, and the half second lets the fade finish.
TEST_F(PlayTest, LeavingWithAnIncentiveOutTakesTheVeilDown) {
    userInfoData() = {{"id", 7}, {"token", "tk"}};
    enter({{"strength", 100}, {"storyPhase", 3}, {"level", 4}});
    globals().isDeveloped = false;
    failNext();
    reply();
    closeBtn("fail_twitter", play_view().params1);
    advance(600);
    completeShare();
    ASSERT_TRUE(modalShown());
    platform::Scenes::get().gotoScene(Play::kCharge);
    advance(500);
    EXPECT_FALSE(modalShown());
}

}  // namespace

namespace {

// Runs four kinds of share up to the open popup and cancels it. The record has the fever
// recovering, the screenshot reward unused and the daily offer due, so each reward that could be
// given by mistake would show up in a field, an alert or a request.
TEST_F(PlayTest, ACancelledShareEarnsNothing) {
    struct Case {
        const char* what;
        // Leaves the share popup open for the common part of the loop to cancel. The routes differ
        // in their delays and alerts, which is why they are functions and not table values.
        std::function<void()> share;  // up to the open share popup
        std::function<void()> expectNothing;
    };
    const Case cases[] = {
        {"recovery share",
         [this] {
             dispatch(header(), {{"name", "header-tapEventListener"}, {"value", "twitter"}});
             press(1);
             advance(600);
         },
         [] {
             EXPECT_EQ(field("is_fever"), 1);
             EXPECT_EQ(field("feverShare"), 0);
         }},
        {"screenshot share",
         [this] {
             dispatch(header(), {{"name", "header-tapEventListener"}, {"value", "photo"}});
             advance(150);
             press(1);
             advance(600);
         },
         [] {
             EXPECT_EQ(field("is_share"), 1);
             EXPECT_EQ(field("fevering"), 0);
             EXPECT_FALSE(director().is_fever);
         }},
        {"failure popup share",
         [this] {
             failNext();
             reply();
             closeBtn("fail_twitter", play_view().params1);
             advance(600);
         },
         [] {}},
        {"daily login share",
         [this] {
             // The flag is set just for this route. The user data is replaced at the start of each
             // case, so the others run without it and get no daily offer.
             userInfoData()["is_incentive"] = true;
             ads().ready = true;
             dispatch(user_model(), {{"name", "user_model-initListener"}, {"type", "init"}});
             press(1);
             advance(600);
             press(1);  // the picker: Twitter
         },
         [] {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        resetShare();
        resetDirector();
        // The guard would otherwise stay as an earlier case left it, and a request held back by it
        // would look like a correctly ignored cancellation.
        play().incentiveGuard = false;
        platform::Alerts::get().reset();
        userInfoData() = {{"id", 7}, {"token", "tk"}};
        const double t = static_cast<double>(platform::Clock::get().wallSeconds());
        enter({{"strength", 100},
               {"storyPhase", 3},
               {"level", 4},
               {"is_share", 1},
               {"is_fever", 1},
               {"fevering", 0},
               {"feverTime", t - 600},
               {"feverShare", 0},
               {"login_time", 20000101}});
        globals().isDeveloped = false;
        const size_t sent = http->sent.size();
        c.share();
        ASSERT_TRUE(shareOpen());
        cancelShare();
        EXPECT_EQ(alertTitle(), "<none>");
        EXPECT_FALSE(modalShown());
        EXPECT_EQ(sentTo("incentive/share.php"), 0u);
        EXPECT_GE(http->sent.size(), sent);
        c.expectNothing();
        platform::Scenes::get().gotoScene("Controller.elsewhere");
    }
}

// A share begun on the play scene can end after the player has moved on. The request is then sent
// from the album, the veil covers that screen until the answer, and the result is told there, with
// nothing repeated on return.
TEST_F(PlayTest, AnIncentiveAnswerIsToldOnWhateverScreenIsShowing) {
    struct Case {
        const char* what;
        const char* answer;
        const char* told;
    };
    const Case cases[] = {
        {"granted", R"({"result":"success","my_item":4})", "チャージ回復のぷよぷよをGETしました"},
        {"refused", R"({"result":"failure"})", "既にシェア済です"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        resetShare();
        play().incentiveGuard = false;
        platform::Alerts::get().reset();
        userInfoData() = {{"id", 7}, {"token", "tk"}};
        enter({{"strength", 100}, {"storyPhase", 3}, {"level", 4}});
        globals().isDeveloped = false;
        failNext();
        reply();
        // Requests add up over both cases, so the check is for one more than before and not for a
        // total of one.
        const size_t before = sentTo("incentive/share.php");
        closeBtn("fail_line", play_view().params1);
        advance(600);
        // The player leaves for the album, then spends half a minute in LINE.
        platform::Scenes::get().gotoScene(Play::kAlbum);
        // The visit to LINE happens after the scene change, so the share is completed by a resume
        // that the play scene is no longer there to see.
        awayFor(30);
        ASSERT_EQ(sentTo("incentive/share.php"), before + 1);
        EXPECT_TRUE(modalShown());
        ASSERT_TRUE(http->respond(200, c.answer));
        advance(500);
        EXPECT_FALSE(modalShown());
        EXPECT_EQ(alertMessage(), c.told);
        press(1);
        // Back on the play screen nothing is left over.
        platform::Scenes::get().gotoScene(Play::kScene);
        advance(500);
        EXPECT_FALSE(modalShown());
        EXPECT_EQ(alertTitle(), "<none>");
        platform::Scenes::get().gotoScene("Controller.elsewhere");
    }
}

// The daily share by LINE completes on the return to the app and not by a popup button. The player
// is on the charge screen by then, and 20 seconds away is enough for the share to count, send its
// request and report the reward there.
TEST_F(PlayTest, TheLoginShareByLineIsAnsweredAfterTheReturn) {
    openLoginSharePicker();
    press(2);  // the picker: LINE
    platform::Scenes::get().gotoScene(Play::kCharge);
    awayFor(20);
    ASSERT_EQ(sentTo("incentive/share.php"), 1u);
    ASSERT_TRUE(http->respond(200, R"({"result":"success","my_item":2})"));
    advance(500);
    EXPECT_FALSE(modalShown());
    EXPECT_EQ(alertMessage(), "チャージ回復のぷよぷよをGETしました");
}

}  // namespace
