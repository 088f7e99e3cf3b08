/*
 * Tests the ad adapters (AdMob, Chartboost, web-view slots, house ads) and the mediation in front
 * of them. A test starts an adapter with settings as the server would send them, calls show,
 * prepare or remove, and then plays the network's or the page's side through the platform
 * services. Results are read from the services' call logs, the open web views, the opened URLs and
 * the events collected by one shared listener. Adapters have to be initialized before they show
 * anything, and time-dependent steps need advance() to move the clock.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Module/globals.hpp"
#include "Module/library.hpp"
#include "Module/network/network.hpp"
#include "Plugin/ads/admob.hpp"
#include "Module/main_config.hpp"
#include "Plugin/ads/ads.hpp"
#include "Plugin/ads/chartboost.hpp"
#include "Plugin/ads/tavikAds.hpp"
#include "Plugin/ads/webviewAds.hpp"
#include "platform/services/ad_networks.hpp"
#include "platform/services/web_view.hpp"
#include "support/media_files.hpp"
#include "support/platform_fixture.hpp"

using namespace kumori;
using nlohmann::json;
using platform::services::AdsLibrary;
using platform::services::ChartboostPlugin;
using platform::services::WebRequest;
using platform::services::WebViews;

namespace {

class AdaptersTest : public PlatformTest {
protected:
    std::vector<Event> events;
    // Stores a copy of each event in arrival order. The same listener can be put on several
    // emitters, and an event relayed from one to another is then recorded once for each.
    Listener onEvent = makeListener([this](const Event& e) { events.push_back(e); });

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : events) out.push_back(e.value("name", ""));
        return out;
    }
    // The type "link" marks a tapped link. A WebRequest without it stands for a plain page load,
    // which the web-view slots treat differently.
    static WebRequest link(const std::string& url) {
        WebRequest r;
        r.url = url;
        r.type = "link";
        return r;
    }
    static std::vector<std::string> libraryCalls() {
        std::vector<std::string> out;
        for (const auto& c : AdsLibrary::get().calls()) out.push_back(c.action + " " + c.kind);
        return out;
    }
};

// ---- AdMob ----

class AdmobTest : public AdaptersTest {
protected:
    // The listener is added before init so that nothing sent during the start could be missed. The
    // two slots carry different appId and testMode values, which lets a test see whose settings
    // reached the library.
    void SetUp() override {
        AdaptersTest::SetUp();
        admob().addEventListener(onEvent);
        admob().init("ca-app", {{"footer", {{"appId", "ca-footer"}, {"testMode", true}}},
                                {"interstitial", {{"appId", "ca-int"}, {"testMode", false}}}});
    }
    // Returns void because ASSERT_EQ can only be used in such functions. An empty problem text
    // means the event was accepted; otherwise the failure shows the reason.
    static void play(const char* phase, const char* kind) {
        const std::string problem = platform::services::playAdNetworkEvent("admob", phase, kind);
        ASSERT_EQ(problem, "");
    }
};

TEST_F(AdmobTest, AShowBeforeAnyLoadLoadsThenShowsWhenLoaded) {
    EXPECT_TRUE(AdsLibrary::get().started());
    EXPECT_EQ(AdsLibrary::get().provider(), "admob");
    EXPECT_EQ(AdsLibrary::get().appId(), "ca-app");

    // The result 0 means the show was accepted, not that a banner is up: with nothing loaded yet,
    // the library only gets a load, and showWhenLoaded remembers the wish.
    ASSERT_EQ(admob().show("footer", {{"x", 12}, {"y", 1036}}), 0);
    ASSERT_EQ(libraryCalls(), std::vector<std::string>{"load banner"});
    EXPECT_EQ(AdsLibrary::get().calls()[0].params, (json{{"appId", "ca-footer"}, {"testMode", true}}));
    EXPECT_TRUE(admob().showWhenLoaded);

    play("loaded", "banner");
    // Shown at the options' place, then the next banner starts loading.
    EXPECT_EQ(libraryCalls(), (std::vector<std::string>{"load banner", "show banner", "load banner"}));
    const json shown = AdsLibrary::get().calls()[1].params;
    EXPECT_EQ(shown["x"], 12);
    EXPECT_EQ(shown["y"], 1036);
    EXPECT_EQ(shown["appId"], "ca-footer");
    EXPECT_FALSE(admob().showWhenLoaded);
    EXPECT_EQ(AdsLibrary::get().shownKind(), "banner");
    // Every request event is passed on unchanged.
    ASSERT_EQ(events.size(), 2u);
    // Only "loaded" was played, yet "shown" arrives first: the adapter shows the banner while
    // still handling the loaded event and passes that event on afterwards.
    EXPECT_EQ(events[0]["phase"], "shown");
    EXPECT_EQ(events[1]["phase"], "loaded");
    EXPECT_EQ(events[1]["provider"], "admob");
    EXPECT_EQ(events[1]["isError"], false);

    admob().remove();
    EXPECT_EQ(AdsLibrary::get().shownKind(), "");
}

TEST_F(AdmobTest, CoordinatesThatAreNoNumbersCountAsZero) {
    // Loading the banner first lets show go straight to the library, so its call is the first in
    // the log. The loaded state survives the second init, which brings in the header slot.
    play("loaded", "banner");
    admob().init("ca-app", {{"header", {{"appId", "ca-h"}}}});
    ASSERT_EQ(admob().show("header", {{"x", "40"}, {"y", 7}}), 0);
    ASSERT_EQ(libraryCalls(), (std::vector<std::string>{"show banner", "load banner"}));
    const json shown = AdsLibrary::get().calls()[0].params;
    // The x given as the text "40" is not converted but becomes 0, while the numeric y of 7 goes
    // through.
    EXPECT_EQ(shown["x"], 0);
    EXPECT_EQ(shown["y"], 7);
}

TEST_F(AdmobTest, AFailedLoadIsPassedOnAndTheShowStillWaits) {
    admob().show("interstitial");
    play("failed", "interstitial");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["isError"], true);
    // A failed load does not cancel the wish to show, so the next "loaded" brings the interstitial
    // up without a second call to show.
    EXPECT_TRUE(admob().showWhenLoaded);
    play("loaded", "interstitial");
    EXPECT_EQ(AdsLibrary::get().shownKind(), "interstitial");
}

TEST_F(AdmobTest, RefusedCallsShowNothing) {
    struct Case {
        bool started;
        const char* slot;
        const char* message;
    };
    // Each case stops at a different check: adapter not started, empty slot name, slot name this
    // adapter does not know. The check for the start comes first, as the first case uses a valid
    // name.
    const Case cases[] = {
        {false, "footer", "ERROR : ads.init() をして下さい"},
        {true, "", "ERROR : ads_typeが指定されていません"},
        {true, "rewardedVideo", "ERROR : 存在しないads_typeです"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Goes back to the state before init, which the first case needs and which keeps lastError
        // from carrying over between cases.
        resetAdmob();
        if (c.started) admob().init("ca-app", json::object());
        EXPECT_EQ(admob().show(c.slot), -1);
        EXPECT_EQ(admob().lastError, c.message);
        EXPECT_EQ(admob().prepare(c.slot), -1);
        EXPECT_TRUE(AdsLibrary::get().calls().empty());
    }
}

// ---- Chartboost ----

TEST_F(AdaptersTest, ChartboostStartsWithTheServerIdsOrItsFallbacks) {
    chartboost().chartboost_appID = "fallback-id";
    chartboost().chartboost_appSignature = "fallback-sig";
    // Only the app id is sent, so it replaces the fallback, while the missing signature is taken
    // from the field set above. The fallback works for each value on its own.
    chartboost().init({{"chartboost_appID", "cb-id"}});
    EXPECT_EQ(ChartboostPlugin::get().appId(), "cb-id");
    EXPECT_EQ(ChartboostPlugin::get().appSignature(), "fallback-sig");
    EXPECT_TRUE(ChartboostPlugin::get().inSession());
    EXPECT_TRUE(chartboost().initialized);
}

TEST_F(AdaptersTest, ChartboostMapsSlotsToItsKinds) {
    EXPECT_EQ(chartboost().show("interstitial"), -1);
    EXPECT_EQ(chartboost().lastError, "ERROR : ads.init() をして下さい");
    chartboost().init(json::object());
    // Pairs of slot name and the kind Chartboost is asked for. Only "wall" changes its name, to
    // "moreApps"; the other three keep theirs.
    const std::pair<const char*, const char*> cases[] = {{"wall", "moreApps"},
                                                         {"interstitial", "interstitial"},
                                                         {"rewardedVideo", "rewardedVideo"},
                                                         {"moreApps", "moreApps"}};
    for (const auto& [slot, kind] : cases) {
        SCOPED_TRACE(slot);
        ASSERT_EQ(chartboost().prepare(slot), 0);
        ASSERT_EQ(chartboost().show(slot), 0);
        const auto& calls = ChartboostPlugin::get().calls();
        ASSERT_GE(calls.size(), 2u);
        // The log grows over all cases, so the pair belonging to this slot is at its end: the
        // cache call from prepare, then the call from show.
        EXPECT_EQ(calls[calls.size() - 2].action, "cache");
        EXPECT_EQ(calls[calls.size() - 2].kind, kind);
        EXPECT_EQ(calls.back().kind, kind);
    }
    // The number of calls so far, compared again below to prove that refused slots never reach the
    // plugin.
    const size_t before = ChartboostPlugin::get().calls().size();
    EXPECT_EQ(chartboost().show("footer"), -1);
    EXPECT_EQ(chartboost().prepare(""), -1);
    EXPECT_EQ(chartboost().lastError, "ERROR : ads_typeが指定されていません");
    EXPECT_EQ(ChartboostPlugin::get().calls().size(), before);
}

TEST_F(AdaptersTest, ChartboostEventsAreNamedAfterTheResponse) {
    chartboost().init(json::object());
    chartboost().addEventListener(onEvent);
    // "somethingNew" is a response without a meaning of its own here; it must still come out as an
    // event of that name instead of being dropped.
    for (const char* response : {"cached", "didDisplay", "reward", "closed", "failed", "somethingNew"})
        ChartboostPlugin::get().play(response, "rewardedVideo", "info");
    EXPECT_EQ(names(),
              (std::vector<std::string>{"cached", "didDisplay", "reward", "closed", "failed", "somethingNew"}));
    EXPECT_EQ(events[2]["location"], "rewardedVideo");
}

// ---- web-view slots ----

class WebviewTest : public AdaptersTest {
protected:
    void SetUp() override {
        AdaptersTest::SetUp();
        // Slots placed from the bottom or the middle depend on this height: the default footer,
        // 100 high, has its centre at 1136 - 50 = 1086, and the interstitial at 1136 / 2 = 568.
        globals().H = 1136;
        webviewAds().addEventListener(onEvent);
        webviewAds().init({{"footer", "http://h/ads.php?slot=footer"},
                           {"header", "http://h/ads.php?slot=header"},
                           {"icon", "http://h/ads.php?slot=icon"},
                           {"interstitial", "http://h/ads.php?slot=interstitial"},
                           {"charge_header", "http://h/ads.php?slot=charge_header"},
                           {"wall", "http://apps.example/wall/list"},
                           {"rewardedVideo", "http://h/video.php"}});
    }
    // Gives a null pointer while the slot has no view, which the tests use to check that a slot is
    // down.
    static platform::services::WebViewPtr viewOf(const std::string& slot) { return webviewAds().slots[slot].view; }
};

TEST_F(WebviewTest, ASlotIsShownWhereItsGeometrySays) {
    struct Case {
        const char* slot;
        json options;
        double cx, cy, w, h;
    };
    // Options give the top-left corner, while the view reports its centre. A footer with y 946 and
    // height 135 is centred at 946 + 67.5 = 1013.5, and its missing x and width come from the
    // defaults. charge_header gets all four values: 0 + 640 / 2 = 320 and 100 + 100 / 2 = 150.
    const Case cases[] = {
        {"footer", nullptr, 320, 1086, 640, 100},
        {"header", nullptr, 320, 50, 640, 100},
        {"icon", nullptr, 320, 638, 640, 120},
        {"interstitial", nullptr, 320, 568, 640, 1136},
        {"footer", {{"y", 946}, {"height", 135}}, 320, 1013.5, 640, 135},
        {"charge_header", {{"x", 0}, {"y", 100}, {"width", 640}, {"height", 100}}, 320, 150, 640, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        events.clear();
        webviewAds().show(c.slot, c.options);
        auto v = viewOf(c.slot);
        ASSERT_TRUE(v);
        EXPECT_DOUBLE_EQ(v->x(), c.cx);
        EXPECT_DOUBLE_EQ(v->y(), c.cy);
        EXPECT_DOUBLE_EQ(v->width(), c.w);
        EXPECT_DOUBLE_EQ(v->height(), c.h);
        EXPECT_EQ(v->url(), webviewAds().slots[c.slot].address);
        EXPECT_EQ(v->tag, c.slot);
        EXPECT_FALSE(v->hasBackground());
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0], (json{{"name", "webviewAds"}, {"phase", "showed"}, {"ads_type", c.slot}}));
        // Takes the slot down before the next case, since footer appears twice and the check after
        // the loop expects no view left open.
        webviewAds().remove(c.slot);
        EXPECT_FALSE(viewOf(c.slot));
        EXPECT_FALSE(webviewAds().slots[c.slot].visible);
    }
    EXPECT_TRUE(WebViews::get().openViews().empty());
}

TEST_F(WebviewTest, SlotsThatCannotBeShownShowNothing) {
    // No address; no defaults and only part of the geometry.
    webviewAds().show("album_footer", {{"x", 0}, {"y", 0}, {"width", 640}, {"height", 100}});
    // charge_header has an address but no default geometry, so the missing height cannot be filled
    // in and no view is made.
    webviewAds().show("charge_header", {{"x", 0}, {"y", 0}, {"width", 640}});
    EXPECT_TRUE(WebViews::get().openViews().empty());
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(webviewAds().lastError, "ERROR : 座標、サイズが指定されていません");
    // visible is set although no view exists: it records that the slot was asked for, not that
    // something is on screen.
    EXPECT_TRUE(webviewAds().slots["album_footer"].visible);
}

TEST_F(WebviewTest, PrepareTellsWhetherTheSlotHasAPage) {
    webviewAds().prepare("footer");
    webviewAds().prepare("album_footer");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0],
              (json{{"name", "webviewAds"}, {"response", "prepared"}, {"phase", "prepared"}, {"ads_type", "footer"}}));
    // album_footer has no address, so prepare still sends an event, but with "fail" as its
    // response.
    EXPECT_EQ(events[1]["response"], "fail");
}

TEST_F(WebviewTest, ABannerLinkOpensTheBrowserAndAFreshBannerTakesItsPlace) {
    webviewAds().show("footer", {{"y", 946}});
    auto first = viewOf("footer");
    // A result of false means the view does not load the request itself. Here the URL goes to the
    // browser, the tapped view is closed and the slot gets a new one.
    EXPECT_FALSE(first->simulate(link("http://advertiser.example/item")));
    EXPECT_EQ(platform::UrlOpener::get().opened(), std::vector<std::string>{"http://advertiser.example/item"});
    EXPECT_FALSE(first->isOpen());
    auto fresh = viewOf("footer");
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh, first);
    // The new banner keeps the options of the first show, so both are centred at 946 + 50 = 996
    // and not at the default 1086.
    EXPECT_DOUBLE_EQ(fresh->y(), first->y());
    EXPECT_EQ(fresh->url(), "http://h/ads.php?slot=footer");
    EXPECT_EQ(WebViews::get().openViews().size(), 1u);

    // In-page anchors and loads are followed.
    EXPECT_TRUE(fresh->simulate(link("http://h/ads.html#top")));
    WebRequest load;
    load.url = "http://h/next";
    EXPECT_TRUE(fresh->simulate(load));
    // The same load with an error code is refused, and it must not reach the browser either: the
    // count below stays at the one link opened before.
    load.errorCode = -1;
    EXPECT_FALSE(fresh->simulate(load));
    EXPECT_EQ(platform::UrlOpener::get().opened().size(), 1u);
}

TEST_F(WebviewTest, ASecondShowReplacesTheSlotsView) {
    webviewAds().show("footer");
    webviewAds().show("footer");
    EXPECT_EQ(WebViews::get().openViews().size(), 1u);
    webviewAds().remove("footer");
    EXPECT_TRUE(WebViews::get().openViews().empty());
}

TEST_F(WebviewTest, TheWallOpensOnlyThroughItsOwnPages) {
    // On this platform a plain page load is enough to open or close the wall, which is why toWall
    // below has no type.
    platform::systemInfo().platformName = "iPhone OS";
    webviewAds().wallHost = "apps.example";
    webviewAds().show("wall");
    EXPECT_FALSE(viewOf("wall")) << "no wall page while the wall is closed";

    // A banner that leads to the wall host opens the wall.
    webviewAds().show("footer");
    WebRequest toWall;
    toWall.url = "http://apps.example/wall/top";
    // The banner may follow the request, hence true. Reaching the wall host only sets wallOpen;
    // the wall's own view still needs the show call below.
    EXPECT_TRUE(viewOf("footer")->simulate(toWall));
    EXPECT_TRUE(webviewAds().wallOpen);
    webviewAds().show("wall");
    webviewAds().show("interstitial");
    ASSERT_TRUE(viewOf("wall"));

    // The same page once more closes it and takes the wall and the interstitial down.
    EXPECT_FALSE(viewOf("wall")->simulate(toWall));
    EXPECT_FALSE(webviewAds().wallOpen);
    EXPECT_FALSE(viewOf("wall"));
    EXPECT_FALSE(viewOf("interstitial"));
    // The footer is not taken down with the wall, so the same banner can be used to open it again.
    EXPECT_TRUE(viewOf("footer"));

    // "open" goes to the browser.
    EXPECT_TRUE(viewOf("footer")->simulate(toWall));
    // The wall was opened again by the line above; without that, this show would make no view.
    webviewAds().show("wall");
    // This URL is on the wall host too, but as an "open" link it leaves the app: the browser gets
    // it and the wall's view goes away.
    EXPECT_FALSE(viewOf("wall")->simulate(link("http://apps.example/open?app=1")));
    EXPECT_EQ(platform::UrlOpener::get().opened(), std::vector<std::string>{"http://apps.example/open?app=1"});
    EXPECT_FALSE(viewOf("wall"));
}

// With the shipped deployment settings the game server we ship is the wall
// host: its banners still show and lead to the browser, and its wall pages
// open and close the wall.
TEST_F(WebviewTest, TheShippedWallHostTogglesTheWallAndLeavesTheServersBannersAlone) {
    // Reads the real settings file instead of values written here, so a change to the shipped wall
    // host or schemes shows up in this test.
    const DeploymentSettings shipped = readDeploymentSettings(deploymentSettingsPath());
    ASSERT_EQ(shipped.wall_host, "127.0.0.1");
    // The shipped schemes handed to the system: the web, LINE, Twitter and the stores, never a local file.
    EXPECT_EQ(shipped.open_schemes, platform::UrlOpener::defaultSchemes());
    webviewAds().wallHost = shipped.wall_host;
    const std::string base = "http://127.0.0.1:8765/side/velmora/";
    // Replaces the addresses from SetUp. Banner, store and wall page share one host here, so the
    // host alone cannot decide what is a wall page: ads.php and store.php must count as ordinary
    // pages and wall.php as the wall. The URLs also carry a port, which the configured host does
    // not.
    webviewAds().init({{"footer", base + "ads.php?slot=footer"}, {"wall", base + "wall.php"}});

    webviewAds().show("footer");
    ASSERT_TRUE(viewOf("footer")) << "the server's banner is no wall page";
    webviewAds().show("wall");
    EXPECT_FALSE(viewOf("wall")) << "closed wall";

    // The banner's own link goes to the browser and a fresh banner.
    EXPECT_FALSE(viewOf("footer")->simulate(link(base + "store.php")));
    EXPECT_EQ(platform::UrlOpener::get().opened().back(), base + "store.php");
    ASSERT_TRUE(viewOf("footer"));

    // A link to the wall opens it, the next one closes it again.
    EXPECT_TRUE(viewOf("footer")->simulate(link(base + "wall.php")));
    EXPECT_TRUE(webviewAds().wallOpen);
    webviewAds().show("wall");
    ASSERT_TRUE(viewOf("wall"));
    EXPECT_FALSE(viewOf("wall")->simulate(link(base + "wall.php")));
    EXPECT_FALSE(webviewAds().wallOpen);
    EXPECT_FALSE(viewOf("wall"));
    EXPECT_TRUE(viewOf("footer"));
}

TEST_F(WebviewTest, OnAndroidOnlyALinkTapTogglesTheWall) {
    webviewAds().wallHost = "apps.example";
    webviewAds().show("footer");
    WebRequest load;
    load.url = "http://apps.example/wall/top";
    // The untyped load is followed but leaves the wall closed. The same URL as a tapped link opens
    // it two lines further on.
    EXPECT_TRUE(viewOf("footer")->simulate(load));
    EXPECT_FALSE(webviewAds().wallOpen);
    EXPECT_TRUE(viewOf("footer")->simulate(link("http://apps.example/wall/top")));
    EXPECT_TRUE(webviewAds().wallOpen);
}

// ---- rewarded video ----

TEST_F(WebviewTest, TheVideoStartsInTheBrowserWithANewSession) {
    for (const char* platformName : {"Android", "iPhone OS"}) {
        SCOPED_TRACE(platformName);
        platform::systemInfo().platformName = platformName;
        platform::UrlOpener::get().reset();
        webviewAds().show("rewardedVideo");
        // The session id is saved and also added to the video's URL, so that the return can later
        // be checked against the saved copy. It has seven characters out of a-z and 0-9.
        auto id = readText(WebviewAds::kSessionFile);
        ASSERT_TRUE(id);
        ASSERT_EQ(id->size(), 7u);
        for (char c : *id) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << *id;
        EXPECT_EQ(platform::UrlOpener::get().opened(), std::vector<std::string>{"http://h/video.php?session=" + *id});
        EXPECT_TRUE(WebViews::get().openViews().empty());
    }
    // Removes the file left by the loop. Otherwise the check below could find an old session and
    // not tell whether this show wrote one.
    deleteDocument(WebviewAds::kSessionFile);
    platform::systemInfo().platformName = "Windows";
    platform::UrlOpener::get().reset();
    webviewAds().show("rewardedVideo");
    EXPECT_FALSE(readText(WebviewAds::kSessionFile));
    EXPECT_TRUE(platform::UrlOpener::get().opened().empty());
}

TEST_F(WebviewTest, TheReturnUrlGrantsTheRewardOnlyWhenItsHashChecksOut) {
    const std::string id = "ab12cd3", solt = "s4lt99";
    // The digest covers the session id followed by the salt, in that order, as lower-case hex.
    const std::string hash = platform::sha256Hex(id + solt);
    std::string upper = hash;
    // The cast to unsigned char is needed because std::toupper is undefined for negative values
    // other than EOF.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        const char* what;
        bool saved;
        std::string url;
        const char* outcome;  // "" = no event
    };
    // The first two URLs cause no event at all: one is no reward return, the other has no query.
    // Once there is a reward query, a missing or wrong part gives "failed". In the last case the
    // session in the URL differs from the saved one and the reward still comes, because the hash
    // is checked with the saved id; the parameter only has to be present.
    const Case cases[] = {
        {"not a video return", true, "kumori://open?page=charge", ""},
        {"no query at all", true, "kumori://reward", ""},
        {"upper-case digest", true, "kumori://reward?solt=" + solt + "&hash=" + upper + "&session=" + id, "failed"},
        {"another salt", true, "kumori://reward?solt=x" + solt + "&hash=" + hash + "&session=" + id, "failed"},
        {"no solt", true, "kumori://reward?hash=" + hash + "&session=" + id, "failed"},
        {"no session", true, "kumori://reward?solt=" + solt + "&hash=" + hash, "failed"},
        {"a key that only ends in solt", true, "kumori://reward?xsolt=" + solt + "&hash=" + hash + "&session=" + id,
         "failed"},
        {"no saved session", false, "kumori://reward?solt=" + solt + "&hash=" + hash + "&session=" + id, "failed"},
        {"the right one", true, "kumori://reward?solt=" + solt + "&hash=" + hash + "&session=zzzzzzz", "reward"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        events.clear();
        // Sets the file anew for every case, so that no case depends on what the one before left
        // behind.
        if (c.saved)
            writeText(WebviewAds::kSessionFile, id);
        else
            deleteDocument(WebviewAds::kSessionFile);
        // The adapter is not called directly: it hears of the return through the lifecycle
        // notification, as when the system opens the app by URL.
        platform::Lifecycle::get().notify({platform::LifecycleType::OpenUrl, c.url});
        if (std::string(c.outcome).empty()) {
            EXPECT_TRUE(events.empty());
            continue;
        }
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0], (json{{"type", "webviewAds"}, {"name", c.outcome}}));
        // The session goes with the reward only.
        EXPECT_EQ(readText(WebviewAds::kSessionFile).has_value(), c.saved && std::string(c.outcome) != "reward");
    }
}

TEST_F(WebviewTest, AConfirmedReturnCannotBeUsedTwice) {
    // SetUp already put this listener on webviewAds. Adding it to ads as well makes every return
    // count twice in the names below.
    ads().addEventListener(onEvent);
    ads().handleReply(
        {{"ads", json::array({{{"type", "rewardedVideo"}, {"service", "nend"}, {"url", "http://h/video.php"}}})}});
    events.clear();
    ads().show("rewardedVideo");
    const std::string id = readText(WebviewAds::kSessionFile).value();
    const std::string url = "kumori://reward?solt=abc&hash=" + platform::sha256Hex(id + "abc") + "&session=" + id;
    platform::Lifecycle::get().notify({platform::LifecycleType::OpenUrl, url});
    // The first return used up the saved session, so the same URL now finds none and fails.
    platform::Lifecycle::get().notify({platform::LifecycleType::OpenUrl, url});
    // Once from the adapter and once relayed on ads, for each return.
    EXPECT_EQ(names(), (std::vector<std::string>{"reward", "reward", "failed", "failed"}));

    // A later video has its own session: the old return does not confirm it.
    events.clear();
    ads().show("rewardedVideo");
    platform::Lifecycle::get().notify({platform::LifecycleType::OpenUrl, url});
    EXPECT_EQ(names(), (std::vector<std::string>{"failed", "failed"}));
    // A failed return leaves the saved session alone, so the video now running can still be
    // confirmed.
    EXPECT_TRUE(readText(WebviewAds::kSessionFile));
}

// ---- house ads ----

class TavikTest : public AdaptersTest {
protected:
    void SetUp() override {
        AdaptersTest::SetUp();
        // The pictures are made before any show, with known sizes that the tap positions in the
        // tests rely on.
        writePng(resourceDir / "Images/ads/popup.jpg", 620, 680);
        writePng(resourceDir / "Images/ads/close.png", 80, 80);
        writePng(resourceDir / "Images/ads/ads.png", 200, 220);
        tavikAds().addEventListener(onEvent);
        tavikAds().init({{"interstitial", "http://h/ads.php?slot=interstitial"},
                         {"native_ads", "http://h/ads.php?slot=native_ads"}});
    }
    static json event(const char* phase, const char* kind) {
        return {{"type", "tavikAds"}, {"phase", phase}, {"name", kind}};
    }
};

TEST_F(TavikTest, TheInterstitialOpensOnceAndItsCloseButtonClosesIt) {
    ASSERT_EQ(tavikAds().show("interstitial"), 0);
    EXPECT_TRUE(tavikAds().is_shown_interstitial);
    auto view = tavikAds().interstitialView();
    ASSERT_TRUE(view);
    EXPECT_DOUBLE_EQ(view->x(), 320);
    // The view's centre lies 80 below 568.
    EXPECT_DOUBLE_EQ(view->y(), 568 + 80);
    EXPECT_DOUBLE_EQ(view->width(), 600);
    EXPECT_EQ(view->url(), "http://h/ads.php?slot=interstitial");
    EXPECT_EQ(events, std::vector<Event>{event("showed", "interstitial")});

    // Asked again while up: ignored, its options too.
    tavikAds().show("interstitial", {{"width", 300}});
    EXPECT_EQ(tavikAds().interstitialView(), view);
    EXPECT_DOUBLE_EQ(tavikAds().interstitialFrame.width, 600);
    EXPECT_EQ(events.size(), 1u);

    advance(300);
    // The close button sits above the picture's top-right corner; the backdrop swallows the rest.
    platform::Stage::get().tap(320, 100);
    EXPECT_TRUE(tavikAds().is_shown_interstitial);
    // The y of 188 is 40 above 228, the top edge of a 680 high picture centred on 568, and so half
    // the height of the 80 by 80 button.
    platform::Stage::get().tap(600, 188);
    EXPECT_FALSE(tavikAds().is_shown_interstitial);
    EXPECT_EQ(events.back(), event("closed", "interstitial"));
    EXPECT_FALSE(view->isOpen());
    // The flag, the event and the web view change at once, but the group with the frame stays
    // until its fade is over.
    ASSERT_TRUE(tavikAds().interstitialGroup());
    advance(300);
    EXPECT_FALSE(tavikAds().interstitialGroup());

    // Closed already: nothing more.
    events.clear();
    tavikAds().remove("interstitial");
    EXPECT_TRUE(events.empty());
}

TEST_F(TavikTest, InterstitialLinks) {
    struct Case {
        const char* url;
        bool closes;
        bool opensBrowser;
    };
    // simulate returns the opposite of closes. An outside link closes the ad and opens the
    // browser, "#close" only closes it, and any other anchor is followed inside the view.
    const Case cases[] = {
        {"http://advertiser.example/app", true, true},
        {"http://h/ads.html#close", true, false},
        {"http://h/ads.html#more", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        platform::UrlOpener::get().reset();
        tavikAds().show("interstitial", {{"width", 500}});
        EXPECT_DOUBLE_EQ(tavikAds().interstitialView()->width(), 500);
        EXPECT_EQ(tavikAds().interstitialView()->simulate(link(c.url)), !c.closes);
        EXPECT_EQ(tavikAds().is_shown_interstitial, !c.closes);
        EXPECT_EQ(platform::UrlOpener::get().opened().size(), c.opensBrowser ? 1u : 0u);
        // Needed for the "#more" case, which leaves the ad up; the others are closed already. The
        // wait after it lets the fade end before the next show.
        tavikAds().remove("interstitial");
        advance(300);
    }
    // The frame given once stays for later shows.
    tavikAds().show("interstitial");
    EXPECT_DOUBLE_EQ(tavikAds().interstitialView()->width(), 500);
}

TEST_F(TavikTest, TheNativeAdStaysForOutsideLinksAndGoesOnItsCloseLink) {
    tavikAds().show("native_ads", {{"x", 130}, {"y", 270}, {"width", 180}, {"height", 150}});
    auto view = tavikAds().nativeView();
    ASSERT_TRUE(view);
    // x and y are the view's centre here and are used as given, unlike the web-view slots, whose
    // options name the top-left corner.
    EXPECT_DOUBLE_EQ(view->x(), 130);
    EXPECT_DOUBLE_EQ(view->y(), 270);
    EXPECT_DOUBLE_EQ(view->height(), 150);
    EXPECT_EQ(events, std::vector<Event>{event("showed", "native_ads")});

    EXPECT_FALSE(view->simulate(link("http://advertiser.example/app")));
    EXPECT_EQ(platform::UrlOpener::get().opened().size(), 1u);
    EXPECT_TRUE(tavikAds().is_shown_native_ads);

    EXPECT_FALSE(view->simulate(link("http://h/native.html#close")));
    EXPECT_FALSE(tavikAds().is_shown_native_ads);
    // The group is gone without any advance, as the native ad has no fade like the interstitial's.
    EXPECT_FALSE(tavikAds().nativeGroup());
    EXPECT_EQ(events.back(), event("closed", "native_ads"));

    // Removing tells "closed" even with nothing up.
    events.clear();
    tavikAds().remove("native_ads");
    EXPECT_EQ(events, std::vector<Event>{event("closed", "native_ads")});
}

TEST_F(TavikTest, OtherKindsAreRefused) {
    EXPECT_EQ(tavikAds().show("footer"), -1);
    EXPECT_EQ(tavikAds().remove("footer"), -1);
    EXPECT_EQ(tavikAds().lastError, "ads_typeが対応していません");
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(WebViews::get().openViews().empty());
}

TEST_F(TavikTest, WhileTheHouseInterstitialIsUpTheOtherSlotsAreDown) {
    // "tavik" leads to the house ads and "nend" to the web-view slots, so the two slots below live
    // in different adapters and only the mediation can take one down for the other.
    ads().handleReply(
        {{"ads",
          json::array({{{"type", "interstitial"}, {"service", "tavik"}, {"url", "http://h/ads.php?slot=interstitial"}},
                       {{"type", "footer"}, {"service", "nend"}, {"url", "http://h/ads.php?slot=footer"}}})}});
    ads().show("footer", {{"y", 946}});
    ASSERT_EQ(WebViews::get().openViews().size(), 1u);
    ads().show("interstitial");
    // The mediation holds the house interstitial back for a while: after 700 it is not up yet,
    // after 850 it is.
    advance(700);
    EXPECT_FALSE(tavikAds().is_shown_interstitial);
    advance(150);
    ASSERT_TRUE(tavikAds().is_shown_interstitial);
    EXPECT_FALSE(webviewAds().slots["footer"].view);
    EXPECT_EQ(ads().showing_ads, (json{{"interstitial", json::object()}}));

    tavikAds().interstitialView()->simulate(link("http://h/ads.html#close"));
    // Back once the frame has faded out, not over it.
    EXPECT_FALSE(webviewAds().slots["footer"].view);
    advance(TavikAds::kFadeMs + 20);
    ASSERT_TRUE(webviewAds().slots["footer"].view);
    // The footer returns with the options of its first show: 946 + 50 = 996.
    EXPECT_DOUBLE_EQ(webviewAds().slots["footer"].view->y(), 996);
    EXPECT_EQ(ads().showing_ads, (json{{"footer", {{"y", 946}}}}));
}

TEST_F(TavikTest, AHouseInterstitialRemovedBeforeItsDelayNeverComes) {
    ads().handleReply({{"ads", json::array({{{"type", "interstitial"}, {"service", "tavik"}, {"url", "u"}}})}});
    ads().show("interstitial");
    advance(400);
    // The removal at 400 falls within the delay, so it has to cancel the waiting show. The 1000
    // that follow would be more than enough for it to appear. No "closed" is sent either, since
    // nothing was up.
    ads().remove("interstitial");
    advance(1000);
    EXPECT_FALSE(tavikAds().is_shown_interstitial);
    EXPECT_TRUE(events.empty());
}

// ---- through the mediation ----

TEST_F(AdaptersTest, TheMediationDrivesTheNetworksAndPassesTheirEventsOn) {
    ads().addEventListener(onEvent);
    ads().handleReply(
        {{"ads",
          json::array(
              {{{"type", "footer"}, {"service", "admob"}, {"appID", "ca-1"}, {"testMode", true}},
               {{"type", "rewardedVideo"}, {"service", "chartboost"}, {"appID", "cb"}, {"appSignature", "sig"}}})}});
    // Drops whatever the reply itself caused, so that later checks see only events from the calls
    // that follow.
    events.clear();
    ads().show("footer", {{"y", 1036}});
    EXPECT_EQ(libraryCalls(), std::vector<std::string>{"load banner"});
    ASSERT_EQ(platform::services::playAdNetworkEvent("admob", "loaded", "banner"), "");
    EXPECT_EQ(AdsLibrary::get().shownKind(), "banner");
    ads().remove("footer");
    EXPECT_EQ(AdsLibrary::get().shownKind(), "");

    ads().prepare("rewardedVideo");
    ads().show("rewardedVideo");
    EXPECT_EQ(ChartboostPlugin::get().appSignature(), "sig");
    // One call from prepare and one from show. The listener is only on ads in this test, so each
    // event played below is recorded once.
    ASSERT_EQ(ChartboostPlugin::get().calls().size(), 2u);
    EXPECT_EQ(ChartboostPlugin::get().calls()[1].kind, "rewardedVideo");
    events.clear();
    for (const char* r : {"didDisplay", "reward", "closed"})
        ASSERT_EQ(platform::services::playAdNetworkEvent("chartboost", r, "rewardedVideo"), "");
    EXPECT_EQ(names(), (std::vector<std::string>{"didDisplay", "reward", "closed"}));
}

TEST_F(AdaptersTest, TheDriverSideNamesWhatIsWrong) {
    using platform::services::playAdNetworkEvent;
    // Has to come before init, as the very same call is accepted at the end of the test. The
    // others fail for an unknown network, an unknown phase and an empty kind.
    EXPECT_NE(playAdNetworkEvent("admob", "loaded", "banner"), "") << "not started";
    EXPECT_NE(playAdNetworkEvent("unity", "loaded", "banner"), "");
    admob().init("ca", json::object());
    EXPECT_NE(playAdNetworkEvent("admob", "clicked", "banner"), "");
    EXPECT_NE(playAdNetworkEvent("admob", "loaded", ""), "");
    EXPECT_EQ(playAdNetworkEvent("admob", "loaded", "banner"), "");
}

}  // namespace
