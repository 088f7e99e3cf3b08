/*
 * Checks sharing in two halves: the daily chance, which check() reopens and save() closes in the
 * player record, and the posts themselves. A post starts from a table of options whose message,
 * url and image may be changed in place before it goes to the share popup or to a LINE address.
 * The popup's outcome reaches the listener in that table as an event. LINE is judged by how long
 * the player was away between Suspend and Resume, so those tests drive the lifecycle and the wall
 * clock by hand.
 */
#include "Plugin/share/share.hpp"

#include <gtest/gtest.h>

#include "Service/playerInfo.hpp"
#include "Module/library.hpp"
#include "support/platform_fixture.hpp"

using namespace kumori;
using nlohmann::json;

namespace {

class ShareTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        // The player record has to be loaded before share() reads or writes its fields, and the
        // base fixture has to be set up before that.
        playerInfo().init();
    }
    // The date is a plain number that is compared by size, so the tests can use one less and one
    // more for an earlier and a later date, even where that is no real calendar day.
    static int today() { return platform::Clock::get().localDate(); }
};

TEST_F(ShareTest, CheckReopensTheChanceOnlyOnALaterDate) {
    struct Case {
        json shareDate;
        int result;
        int isShare;
    };
    const int d = today();
    // The chance opens when the stored date is smaller than today's and stays closed when it is
    // equal or larger. Numbers and numeric text are treated alike, because save() writes text.
    const Case cases[] = {
        {0, 0, 1},                      // a new record
        {d - 1, 0, 1},                  // yesterday
        {std::to_string(d - 1), 0, 1},  // stored as text by save
        {d, -1, 0},                     // already used today
        {std::to_string(d), -1, 0},
        {d + 1, -1, 0},     // a clock set back keeps the chance closed
        {"garbage", 0, 1},  // no number counts as never
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shareDate.dump());
        playerInfoData()["share_date"] = c.shareDate;
        // Closed at the start of each row, so a 1 afterwards can only have come from check().
        playerInfoData()["is_share"] = 0;
        // check() gives 0 when it opened the chance and -1 when it left it closed.
        EXPECT_EQ(share().check(), c.result);
        EXPECT_EQ(playerInfo().number("is_share"), c.isShare);
    }
}

TEST_F(ShareTest, SaveClosesTheChanceUntilTheNextDay) {
    share().save();
    EXPECT_EQ(playerInfoData()["share_date"], std::to_string(today()));
    EXPECT_EQ(share().check(), -1);
    EXPECT_EQ(playerInfo().number("is_share"), 0);

    // Stored at once: a restart on the same day keeps it closed.
    resetPlayerInfo();
    playerInfo().init();
    EXPECT_EQ(playerInfo().number("is_share"), 0);
    EXPECT_EQ(share().check(), -1);

    // A day's worth of seconds brings a later local date, so the stored one now lies in the past
    // and the chance opens again.
    platform::Clock::get().jumpWall(24 * 3600);
    EXPECT_EQ(share().check(), 0);
    EXPECT_EQ(playerInfo().number("is_share"), 1);
}

}  // namespace

#include <functional>
#include <regex>
#include <set>

#include "Module/globals.hpp"
#include "platform/alert.hpp"
#include "platform/services/analytics.hpp"
#include "platform/services/share_popup.hpp"

namespace {

using platform::services::SharePopup;

// Adds to ShareTest a fixed server address, ready-made options and a record of what the listeners
// heard. ShareTest::SetUp() runs first, since the posts rest on the same loaded state as the tests
// above.
class SharePostTest : public ShareTest {
protected:
    // Filled in order by the listener that options() installs. A test that loops over cases has to
    // clear it between rows itself.
    std::vector<Event> heard;

    void SetUp() override {
        ShareTest::SetUp();
        // Fixed so that the expected addresses, such as the pattern in the Twitter test, can be
        // written out in full.
        globals().urlBase = "http://127.0.0.1:8080/side/velmora/";
    }
    // Makes a new table for each call. Posting changes the table in place, so one that was used
    // twice would carry the first post's link into the second, which the Twitter test does on
    // purpose.
    ShareOptionsPtr options(const std::string& type = "age") {
        auto o = std::make_shared<ShareOptions>();
        o->type = type;
        o->message = "このアプリ面白い！";
        o->url = globals().urlBase + "sc.php";
        o->listener = [this](const Event& e) { heard.push_back(e); };
        return o;
    }
    // The platform is changed first and share() reset after, so that nothing it may have taken
    // from the earlier platform remains in use.
    static void onIos(const std::string& version) {
        platform::systemInfo().platformName = "iPhone OS";
        platform::systemInfo().platformVersion = version;
        resetShare();
    }
    static void lifecycle(platform::LifecycleType t) { platform::Lifecycle::get().notify({t, ""}); }
    // Gives the parameters of the logged "share" events as JSON text and passes over other events.
    // dump() writes the keys sorted, which is why the expected texts have page before type.
    std::vector<std::string> loggedShares() const {
        std::vector<std::string> out;
        for (const auto& e : platform::services::Analytics::get().events())
            if (e.name == "share") out.push_back(e.params.dump());
        return out;
    }
};

TEST_F(SharePostTest, PostTextFromServerData) {
    struct Case {
        const char* what;
        json shareData;
        std::optional<int> stage;
        bool withRemarks;
        std::string message;
        std::string url;  // "" = the caller's
    };
    // In the third row @action and @response take the texts of the options, while @name, for which
    // none is set, becomes empty. Stages count from 1, so stage 2 picks the second comment of the
    // list. A stage past the end, or none at all, keeps the caller's message.
    const Case cases[] = {
        {"no server data", nullptr, std::nullopt, true, "このアプリ面白い！", ""},
        {"no entry for the kind", {{"growth", {{"comment", "x"}}}}, std::nullopt, true, "このアプリ面白い！", ""},
        {"text comment with placeholders",
         {{"age", {{"comment", "「@action」→「@response」@name"}}}},
         std::nullopt,
         true,
         "「元気?」→「別に」",
         ""},
        {"placeholders without options vanish",
         {{"age", {{"comment", "「@action」→「@response」"}}}},
         std::nullopt,
         false,
         "「」→「」",
         ""},
        {"list by stage", {{"age", {{"comment", {"一", "二", "三"}}}}}, 2, true, "二", ""},
        {"list, stage past the end", {{"age", {{"comment", {"一", "二"}}}}}, 3, true, "このアプリ面白い！", ""},
        {"list without stage", {{"age", {{"comment", {"一", "二"}}}}}, std::nullopt, true, "このアプリ面白い！", ""},
        {"url replaces the link",
         {{"age", {{"url", "http://s/x"}}}},
         std::nullopt,
         true,
         "このアプリ面白い！",
         "http://s/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        globals().share_data = c.shareData;
        auto o = options();
        o->stage = c.stage;
        if (c.withRemarks) {
            o->action = "元気?";
            o->response = "別に";
        }
        // Copied beforehand, because buildMessage() writes the new address into the same options.
        const std::string link = *o->url;
        share().buildMessage(*o);
        EXPECT_EQ(o->message, c.message);
        EXPECT_EQ(o->url, c.url.empty() ? link : c.url);
    }
}

TEST_F(SharePostTest, RandomCommentIsAnyOfTheListWhateverTheStage) {
    globals().share_data = {{"age", {{"comment", {"一", "二", "三"}}, {"random", true}}}};
    std::set<std::string> seen;
    // Sixty even draws would miss one of the three comments less than once in a billion runs, so
    // seeing all three is a fair demand.
    for (int i = 0; i < 60; ++i) {
        auto o = options();
        // The stages run 1, 2, 3, 4 and round again. If the stage still chose the comment, stage 4
        // would keep the caller's message and fail the check below.
        o->stage = 1 + i % 4;  // 4 is past the end
        share().buildMessage(*o);
        ASSERT_TRUE(o->message == "一" || o->message == "二" || o->message == "三") << *o->message;
        seen.insert(*o->message);
    }
    EXPECT_EQ(seen.size(), 3u);
}

TEST_F(SharePostTest, TwitterAddsALinkCodePerPostAndReportsEveryOutcome) {
    onIos("10.2");
    auto first = options(), second = options();
    share().twitter(first);
    ASSERT_TRUE(SharePopup::get().isOpen());
    EXPECT_EQ(SharePopup::get().current()->service, "twitter");
    // The outcome closes this popup and reaches the listener before the next post opens its own.
    SharePopup::get().press("sent");
    share().twitter(second);
    SharePopup::get().press("cancelled");

    // The plain link followed by ?s= and exactly three lower-case letters or digits.
    const std::regex coded(R"(http://127\.0\.0\.1:8080/side/velmora/sc\.php\?s=[a-z0-9]{3})");
    EXPECT_TRUE(std::regex_match(*first->url, coded)) << *first->url;
    EXPECT_TRUE(std::regex_match(*second->url, coded)) << *second->url;
    EXPECT_NE(*first->url, *second->url);  // with seed 1 the two draws differ
    ASSERT_EQ(SharePopup::get().posts().size(), 2u);
    // The popup is given the address with the code, the same one that was written back into the
    // options.
    EXPECT_EQ(SharePopup::get().posts()[0].urls, std::vector<std::string>{*first->url});

    // The same table again: the second code follows the first.
    const std::string once = *first->url;
    share().twitter(first);
    // The first address is turned into a pattern by escaping its dots and question mark. The whole
    // must then read as that address, its own ?s= part included, with a second ?s= and three more
    // characters behind it.
    EXPECT_TRUE(std::regex_match(
        *first->url, std::regex(std::regex_replace(once, std::regex(R"([.?])"), R"(\$&)") + R"(\?s=[a-z0-9]{3})")))
        << *first->url;
    SharePopup::get().press("sent");

    // Three posts give three events: a cancelled post is reported to the listener as well, and it
    // is logged as well.
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[0], (json{{"name", "popup"}, {"type", "social"}, {"action", "sent"}, {"limitReached", false}}));
    EXPECT_EQ(heard[1]["action"], "cancelled");
    // One "share" per post, naming the page.
    EXPECT_EQ(loggedShares(), std::vector<std::string>(3, R"({"page":"age","type":"twitter"})"));
}

TEST_F(SharePostTest, EveryPostIsLoggedOnce) {
    struct Case {
        const char* what;
        std::function<void(const ShareOptionsPtr&)> send;
        const char* logged;
    };
    // The picker's buttons count from 1: the first posts through the popup, the second goes to
    // LINE. The base poster logs the type "share" and no page, unlike the others.
    const Case cases[] = {
        {"twitter", [](const ShareOptionsPtr& o) { share().twitter(o); }, R"({"page":"age","type":"twitter"})"},
        {"picker, Twitter",
         [](const ShareOptionsPtr& o) {
             share().post(o);
             platform::Alerts::get().press(1);
         },
         R"({"page":"age","type":"twitter"})"},
        {"picker, LINE",
         [](const ShareOptionsPtr& o) {
             share().post(o);
             platform::Alerts::get().press(2);
         },
         R"({"page":"age","type":"line"})"},
        {"line", [](const ShareOptionsPtr& o) { share().line(o); }, R"({"page":"age","type":"line"})"},
        {"the base poster", [](const ShareOptionsPtr& o) { share()._post(*o); }, R"({"type":"share"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Empties the log, so the single entry expected below belongs to this row.
        platform::services::Analytics::get().reset();
        c.send(options());
        // Pressing the outcome must not add a second entry to the log.
        SharePopup::get().press("sent");
        EXPECT_EQ(loggedShares(), std::vector<std::string>{c.logged});
    }
}

TEST_F(SharePostTest, SentTellsAPostFromACancelledOne) {
    share().twitter(options());
    SharePopup::get().press("cancelled");
    share().twitter(options());
    SharePopup::get().press("sent");
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_FALSE(shareSent(heard[0]));
    EXPECT_TRUE(shareSent(heard[1]));
    // An event without an action counts as not sent, so a caller may pass on whatever it received.
    EXPECT_FALSE(shareSent(json::object()));
}

TEST_F(SharePostTest, TwitterServiceAndImage) {
    struct Case {
        const char* what;
        const char* platform;
        std::optional<std::string> service;
        json shareData;
        std::string posted;
        bool image;
    };
    // The server's image flag works by removal: true takes the picture out of the post and false
    // leaves it in. Without a service of its own a post goes to twitter on iOS and to the share
    // sheet on Android.
    const Case cases[] = {
        {"iOS posts to twitter", "iPhone OS", std::nullopt, nullptr, "twitter", true},
        {"Android without service: the share sheet", "Android", std::nullopt, nullptr, "share", true},
        {"Android keeps the screen's service", "Android", "twitter", nullptr, "twitter", true},
        {"server drops the image", "iPhone OS", std::nullopt, {{"age", {{"image", true}}}}, "twitter", false},
        {"server keeps the image", "iPhone OS", std::nullopt, {{"age", {{"image", false}}}}, "twitter", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::systemInfo().platformName = c.platform;
        resetShare();
        globals().share_data = c.shareData;
        auto o = options();
        o->service = c.service;
        o->image = ShareImageOption{"share.jpg", platform::BaseDir::Documents};
        share().twitter(o);
        ASSERT_TRUE(SharePopup::get().isOpen());
        const auto* req = SharePopup::get().current();
        EXPECT_EQ(req->service, c.posted);
        EXPECT_EQ(req->tags, "Brimlet");
        ASSERT_EQ(req->images.size(), c.image ? 1u : 0u);
        if (c.image) {
            EXPECT_EQ(req->images[0].baseDir, platform::BaseDir::Documents);
        }
        // The picture is taken out of the caller's options too, not just out of the request.
        EXPECT_EQ(o->image.has_value(), c.image);
        // Closes the popup so that the next row can open its own.
        SharePopup::get().press("cancelled");
    }
}

TEST_F(SharePostTest, BrimletShowsNothing) {
    auto o = options();
    o->service = "brimlet";
    share()._post(*o);
    EXPECT_FALSE(SharePopup::get().isOpen());
    // The listener hears nothing for this service, so a caller that waits for an outcome before
    // going on would not get one.
    EXPECT_TRUE(heard.empty());
}

TEST_F(SharePostTest, LineAddressByPlatform) {
    struct Case {
        const char* platform;
        const char* version;
        bool server;
    };
    // The server page is used on iOS from version 9. The version has to be compared as a number,
    // because as text "10.2" would sort before "9.3" and "8.4". An empty version counts as an old
    // one, and Android uses the line: address at both versions.
    const Case cases[] = {
        {"iPhone OS", "9.3", true}, {"iPhone OS", "10.2", true}, {"iPhone OS", "8.4", false},
        {"iPhone OS", "", false},   {"Android", "13", false},    {"Android", "9", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.platform) + " " + c.version);
        platform::systemInfo().platformName = c.platform;
        platform::systemInfo().platformVersion = c.version;
        resetShare();
        auto o = options();
        o->message = "a b";
        o->url = "http://h/sc.php";
        // The server form joins message and link directly, while the app form puts a full-width
        // space between them. In both, the joined text is encoded in one piece; the blank in "a b"
        // makes sure that the encoding shows.
        EXPECT_EQ(share().lineAddress(*o),
                  c.server ? globals().urlBase + "line.php?line_message=" + *url_encode("a bhttp://h/sc.php")
                           : "line://msg/text/" + *url_encode("a b\u3000http://h/sc.php"));
    }
}

TEST_F(SharePostTest, LineCountsOnlyAVisitOfMoreThanTenSeconds) {
    struct Case {
        int awaySeconds;
        bool counted;
    };
    // The limit itself does not count: 10 seconds earn nothing and 11 do.
    for (const Case c : {Case{10, false}, Case{11, true}, Case{0, false}}) {
        SCOPED_TRACE(c.awaySeconds);
        // Drops the pending visit and the watcher of the previous row, since a visit that was too
        // short stays pending.
        resetShare();
        heard.clear();
        auto o = options();
        share().line(o);
        EXPECT_TRUE(startsWith(platform::UrlOpener::get().opened().back(), "line://msg/text/"));
        EXPECT_EQ(o->url, globals().urlBase + "sc.php");  // no link code for LINE
        EXPECT_TRUE(share().linePending());
        lifecycle(platform::LifecycleType::Suspend);
        // The jump between the two notifications is the time the player spends away.
        platform::Clock::get().jumpWall(c.awaySeconds);
        lifecycle(platform::LifecycleType::Resume);
        ASSERT_EQ(heard.size(), c.counted ? 1u : 0u);
        if (c.counted) {
            // limitReached is the text "nil" here but the boolean false for a popup post, so code
            // that reads it must not expect one type.
            EXPECT_EQ(heard[0],
                      (json{{"name", "popup"}, {"type", "social"}, {"action", "sent"}, {"limitReached", "nil"}}));
        }
        EXPECT_EQ(share().linePending(), !c.counted);
        EXPECT_TRUE(share().watching());
        // The watcher still listens right after the return and goes off once kWatchStopMs has
        // passed.
        advance(Share::kWatchStopMs + 50);
        EXPECT_FALSE(share().watching());
    }
}

// LINE that never opened (no app for the address, a window the browser
// refused): however long the player is away after, nothing is earned.
TEST_F(SharePostTest, LineThatDidNotOpenEarnsNothing) {
    struct Case {
        const char* name;
        std::function<void(Share&, const ShareOptionsPtr&)> start;
    };
    const std::vector<Case> cases = {
        {"line", [](Share& s, const ShareOptionsPtr& o) { s.line(o); }},
        {"the picker's LINE",
         [](Share& s, const ShareOptionsPtr& o) {
             s.post(o);
             platform::Alerts::get().press(2);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetShare();
        heard.clear();
        // The opener is told to start a program that does not exist, so opening the address fails.
        platform::UrlOpener::get().setSpawn(true, "/nonexistent/kumori-open");
        c.start(share(), options());
        // Set back at once, because the opener is shared with the following rows and tests.
        platform::UrlOpener::get().setSpawn(false);
        // Nothing may be left pending, or the 30 seconds away below, well over the limit of ten,
        // would count as a visit.
        EXPECT_FALSE(share().linePending());
        lifecycle(platform::LifecycleType::Suspend);
        platform::Clock::get().jumpWall(30);
        lifecycle(platform::LifecycleType::Resume);
        EXPECT_TRUE(heard.empty());
    }
}

TEST_F(SharePostTest, OneLineVisitCountsOnceAndLaterAbsencesDoNot) {
    // Plays one absence of the given number of seconds, measured on the wall clock.
    auto away = [](int seconds) {
        lifecycle(platform::LifecycleType::Suspend);
        platform::Clock::get().jumpWall(seconds);
        lifecycle(platform::LifecycleType::Resume);
    };
    share().line(options());
    away(30);
    ASSERT_EQ(heard.size(), 1u);
    // The start of the absence is forgotten once it has been counted, so a later return cannot be
    // measured from it.
    EXPECT_FALSE(share().suspendTime());
    // The next posts start the watcher again; short and long absences then are no LINE visit.
    share().twitter(options());
    SharePopup::get().press("cancelled");
    away(1);
    share().twitter(options());
    SharePopup::get().press("cancelled");
    // Sixty seconds would be long enough for LINE, but no LINE visit is pending any more.
    away(60);
    // One event from the LINE visit at the start plus two from the cancelled posts.
    EXPECT_EQ(heard.size(), 3u) << "the two cancelled posts only";
    EXPECT_EQ(heard.back()["action"], "cancelled");

    // A visit that came back too soon is not counted by a later short absence either.
    heard.clear();
    share().line(options());
    // Five seconds are too few, so the visit stays pending. The one second away further down is
    // too short as well, which leaves the cancelled post as the only event.
    away(5);
    EXPECT_TRUE(share().linePending());
    share().twitter(options());
    SharePopup::get().press("cancelled");
    away(1);
    EXPECT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0]["action"], "cancelled");
}

TEST_F(SharePostTest, WatcherStopsAfterExitAndHearsNothingThen) {
    share().line(options());
    // The exit sets the watcher's stop going, and it is off once the delay has run out. The LINE
    // visit opened above is then not counted, although 60 seconds away would be enough.
    lifecycle(platform::LifecycleType::Exit);
    advance(Share::kWatchStopMs + 50);
    EXPECT_FALSE(share().watching());
    lifecycle(platform::LifecycleType::Suspend);
    platform::Clock::get().jumpWall(60);
    lifecycle(platform::LifecycleType::Resume);
    EXPECT_TRUE(heard.empty());
}

TEST_F(SharePostTest, WatcherListensAgainAfterTheLifecycleDroppedItsListeners) {
    share().line(options());
    // This drops the watcher's listener without telling share(), so the next line() has to
    // register it again and not rely on having done so before.
    platform::Lifecycle::get().reset();
    share().line(options());
    lifecycle(platform::LifecycleType::Suspend);
    platform::Clock::get().jumpWall(30);
    lifecycle(platform::LifecycleType::Resume);
    // Exactly one event: the two calls of line() neither count as two visits nor leave two
    // listeners behind.
    EXPECT_EQ(heard.size(), 1u);
}

TEST_F(SharePostTest, PickerWordingAndButtons) {
    struct Case {
        bool fever, recover;
        const char* title;
        const char* message;
    };
    // With both flags set the fever wording wins, so fever is decided before recover. The recovery
    // wording appears only when fever is off.
    const Case cases[] = {
        {true, true, "☆フィーバータイム☆", "シェアしてフィーバータイム突入"},
        {false, true, "☆フィーバー回復☆", "シェアしてフィーバータイム回復"},
        {false, false, "SNSシェア", "シェアするSNSを選んで下さい"},
    };
    for (const auto& c : cases) {
        auto o = options();
        o->fever = c.fever;
        o->recover = c.recover;
        share().post(o);
        const auto* alert = platform::Alerts::get().current();
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->title, c.title);
        EXPECT_EQ(alert->message, c.message);
        EXPECT_EQ(alert->buttons, (std::vector<std::string>{"その他SNS", "LINE", "戻る"}));
        // The third button goes back. The checks after the loop make sure that it opens nothing,
        // tells the listener nothing and logs nothing.
        platform::Alerts::get().press(3);
    }
    EXPECT_FALSE(SharePopup::get().isOpen());
    EXPECT_TRUE(platform::UrlOpener::get().opened().empty());
    EXPECT_TRUE(heard.empty());
    EXPECT_TRUE(loggedShares().empty());

    // On iOS the first button names Twitter, where the rows above had the general wording for
    // other networks.
    onIos("12.1");
    auto o = options();
    share().post(o);
    EXPECT_EQ(platform::Alerts::get().current()->buttons[0], "Twitter");
    platform::Alerts::get().press(1);
    ASSERT_TRUE(SharePopup::get().isOpen());
    // A post from the picker keeps the plain link, unlike a direct call of twitter(), which adds a
    // code to it.
    EXPECT_EQ(SharePopup::get().current()->urls, std::vector<std::string>{globals().urlBase + "sc.php"});
    SharePopup::get().press("sent");
    EXPECT_EQ(heard.size(), 1u);

    share().post(options());
    platform::Alerts::get().press(2);
    EXPECT_TRUE(share().linePending());
    // Still on iOS 12.1, so the picker's LINE button goes through the server page and not the
    // line: address.
    EXPECT_TRUE(startsWith(platform::UrlOpener::get().opened().back(), globals().urlBase + "line.php?line_message="));
}

}  // namespace
