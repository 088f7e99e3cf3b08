#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Controller/director.hpp"
#include "Service/experience.hpp"
#include "Service/playerInfo.hpp"
#include "Controller/review.hpp"
#include "Controller/start.hpp"
#include "Service/strength.hpp"
#include "Model/user_model.hpp"
#include "app/boot.hpp"
#include "Module/globals.hpp"
#include "Module/library.hpp"
#include "Module/main_config.hpp"
#include "Module/network/network.hpp"
#include "Plugin/ads/ads.hpp"
#include "View/start_view.hpp"
#include "support/media_files.hpp"
#include "support/platform_fixture.hpp"

using namespace kumori;
using nlohmann::json;

namespace {

// Keeps what "playerInfo.txt" held at the moment each request went out.
class SnapshotTransport : public platform::FakeHttpTransport {
public:
    // One entry for each send, in sending order, read before the request is passed on. An empty
    // entry means there was no record to read at that moment.
    std::vector<std::optional<std::string>> recordAtSend;
    platform::RequestId send(const platform::HttpRequest& req, platform::HttpCallback cb) override {
        recordAtSend.push_back(readText(PlayerInfo::kFile));
        return FakeHttpTransport::send(req, std::move(cb));
    }
};

// Stands in for the story screen: counts how often it is entered.
struct CountingScene : platform::Scene {
    // Static because the scene objects are made by the registered factory and the tests hold no
    // pointer to them. The count therefore outlives each scene and has to be set to 0 in SetUp().
    static inline int shown = 0;
    void show(const platform::SceneEvent& e) override {
        // Counting a single phase keeps one entry at one count, even when show() is called again
        // for another phase.
        if (e.phase == platform::SceneEvent::Phase::Will) ++shown;
    }
};

// A cached profile needs both uid and token to be usable. The uid is found again as "id" in
// userInfoData().
const json kProfile = {{"uid", 77}, {"token", "tok-77"}, {"item", 3}, {"is_tested", true}};

std::string answer(const json& profile, const char* type) {
    return json{{"result", "success"}, {"profile", profile}, {"type", type}}.dump();
}

class StartTest : public PlatformTest {
protected:
    std::shared_ptr<SnapshotTransport> transport = std::make_shared<SnapshotTransport>();

    void SetUp() override {
        PlatformTest::SetUp();
        // Made anew here as well as in the member initialiser, because some tests call TearDown()
        // and SetUp() again in a loop, and each round must begin with no sent requests.
        transport = std::make_shared<SnapshotTransport>();
        platform::Http::get().setTransport(transport);
        globals().urlBase = "http://127.0.0.1:8765/side/velmora/";
        CountingScene::shown = 0;
        registerStartScene();
        platform::Scenes::get().registerScene("Controller.screen", [] { return std::make_unique<CountingScene>(); });
    }
    void writeCache(const std::string& text) { writeText(globals().userInfoDataFile, text); }
    void enterStart() { platform::Scenes::get().gotoScene(Start::kScene); }
    std::vector<std::string> sentUrls() const {
        std::vector<std::string> out;
        // Cuts by the length of urlBase as it is now, so urlBase must not change between the
        // sending of a request and this call.
        for (const auto& r : transport->sent) out.push_back(r.url.substr(globals().urlBase.size()));
        return out;
    }
    // Each director.init in tester mode puts up one "Debug Mode" alert.
    static int directorInits() {
        // Pressing the button closes the alert and lets the next one come up, so counting also
        // clears them: a later call counts only the inits since this one. An alert with another
        // title in front ends the count.
        int n = 0;
        while (platform::Alerts::get().current() && platform::Alerts::get().current()->title == "Debug Mode") {
            platform::Alerts::get().press(1);
            ++n;
        }
        return n;
    }
};

TEST_F(StartTest, FirstLoadCreatesTheRecoveryClocks) {
    // The result is dropped; the call is made for its side effect, the creation of the two timers
    // checked below.
    start();
    EXPECT_EQ(share_timer().name, "share_timer");
    EXPECT_EQ(share_timer().original_receover_time, 1800);
    EXPECT_EQ(fever_timer().name, "fever_timer");
    EXPECT_EQ(fever_timer().original_receover_time, 3600);
    EXPECT_FALSE(start().movedOn);
}

TEST_F(StartTest, ReturningPlayerMovesOnAtOnceWithTheCachedProfile) {
    writeCache(kProfile.dump());
    enterStart();

    // The cached profile was replayed: the scene moved on before the server answered.
    EXPECT_EQ(platform::Scenes::get().current(), "Controller.screen");
    EXPECT_EQ(CountingScene::shown, 1);
    EXPECT_EQ(sentUrls(), std::vector<std::string>{"user/init.php"});
    // This count also dismisses the alert, which is what lets the 0 expected further down show
    // that the server's answer caused no second init.
    EXPECT_EQ(directorInits(), 1);
    EXPECT_EQ(userInfoData()["id"], 77);

    // The server's answer comes after the scene was left: it updates the
    // profile but neither inits the director again nor changes the scene.
    json fresh = kProfile;
    fresh["item"] = 9;
    ASSERT_TRUE(transport->respond(200, answer(fresh, "init")));
    advance(20);
    EXPECT_EQ(userInfoData()["item"], 9);
    EXPECT_EQ(directorInits(), 0);
    EXPECT_EQ(CountingScene::shown, 1);
}

TEST_F(StartTest, BothAnswersWhileListeningInitTheDirectorTwiceAndMoveOnOnce) {
    // The scene's listener stays registered (the start scene is not the one
    // being left), so both events reach it.
    writeCache(kProfile.dump());
    // Called directly instead of through gotoScene(), so the start scene never becomes the current
    // one and is not left when the story screen is shown.
    start().willShow();
    ASSERT_TRUE(transport->respond(200, answer(kProfile, "init")));
    advance(20);
    // One init for the replayed cache and one for the server's answer. The scene change happens
    // once all the same, because movedOn is already set when the second event arrives.
    EXPECT_EQ(directorInits(), 2);
    EXPECT_EQ(CountingScene::shown, 1);
    EXPECT_TRUE(start().movedOn);
    // The scene system never left the start scene here, so its listener has to be taken off by
    // hand.
    start().leaving();
}

TEST_F(StartTest, FirstStartStoresTheDefaultRecordBeforeRegistering) {
    // Only 20 ms pass on the fake clock before beganTime is stamped, so both are expected to fall
    // in the same second.
    const int64_t wall = platform::Clock::get().wallSeconds();
    enterStart();
    ASSERT_EQ(sentUrls(), std::vector<std::string>{"user/register.php"});
    ASSERT_EQ(transport->recordAtSend.size(), 1u);
    // The snapshot is checked and not the file as it is now: it shows that the record was already
    // stored when the registration went out.
    ASSERT_TRUE(transport->recordAtSend[0]);
    // The whole record is compared, so a field added to the defaults has to be added here too.
    // beganTime is absent because it is stamped only after the registration is answered.
    const json expected = {
        {"login_time", 0},   {"strength", 100}, {"strengthLimit", 20}, {"experience", 0}, {"experienceLimit", 20},
        {"potionLimit", 20}, {"storyPhase", 1}, {"prologue", 0},       {"epilogue", 0},   {"twitter", 0},
        {"review", 0},       {"tutorial", 0},   {"login_num", 0},      {"level", 1},      {"lap", 1},
        {"share_date", 0},   {"is_share", 1},   {"is_fever", 0},       {"fevering", 0},   {"shareing", 0},
        {"feverTime", 0},    {"feverShare", 0}, {"charge_diff", 3600}, {"chargeShare", 0}};
    EXPECT_EQ(json::parse(*transport->recordAtSend[0]), expected);
    EXPECT_EQ(platform::Scenes::get().current(), Start::kScene);

    // Nothing moves on until the registration is answered; then beganTime is stamped.
    ASSERT_TRUE(transport->respond(200, answer({{"uid", 5}, {"token", "t5"}}, "register")));
    advance(20);
    EXPECT_EQ(platform::Scenes::get().current(), "Controller.screen");
    EXPECT_EQ(playerInfoData()["beganTime"], wall);
}

TEST_F(StartTest, AnUnusableCacheLeadsToRegistration) {
    // The caches fail at different steps: text that does not parse, JSON that is not an object, an
    // object without uid or token, and a uid that is present but null.
    const std::vector<std::string> caches = {
        "not json {", "", "[1,2]", "{}", R"({"uid":1})", R"({"token":"t"})", R"({"uid":null,"token":"t"})",
    };
    for (const auto& cache : caches) {
        SCOPED_TRACE(cache);
        // Each cache needs a first start of its own. TearDown() comes first because the framework
        // has already run SetUp() once, and it will also run the TearDown() that belongs to the
        // last round.
        TearDown();
        SetUp();
        writeCache(cache);
        enterStart();
        EXPECT_EQ(sentUrls(), std::vector<std::string>{"user/register.php"});
        EXPECT_EQ(platform::Scenes::get().current(), Start::kScene);
        ASSERT_TRUE(transport->respond(200, answer({{"uid", 6}, {"token", "t6"}}, "register")));
        advance(20);
        EXPECT_EQ(CountingScene::shown, 1);
    }
}

TEST_F(StartTest, AFailedAnswerKeepsTheLaunchPictureUp) {
    enterStart();
    // The status is 200 and only the body reports the failure, so moving on must depend on
    // "result" and not on the HTTP status.
    ASSERT_TRUE(transport->respond(200, json{{"result", false}}.dump()));
    advance(20);
    EXPECT_EQ(platform::Scenes::get().current(), Start::kScene);
    EXPECT_TRUE(start_view().group);
    EXPECT_FALSE(start().movedOn);
}

TEST_F(StartTest, LeavingFadesTheStartViewAndStopsListening) {
    writeCache(kProfile.dump());
    enterStart();
    ASSERT_TRUE(start_view().group);
    // Kept in a local because the view gives up its own group once the fade is over, and removed()
    // could then no longer be asked through it.
    auto group = start_view().group;
    advance(250);
    EXPECT_FALSE(start_view().group);
    EXPECT_TRUE(group->removed());
    // A listener left in the table would still receive late answers and init the director again
    // after the scene was left.
    EXPECT_TRUE(std::find(user_model().listnersTable().begin(), user_model().listnersTable().end(), start().listener) ==
                user_model().listnersTable().end());
}

TEST_F(StartTest, LaunchPictureFollowsTheScreenHeightAndPlatform) {
    // The taller picture is expected from a height of 1136 up and the shorter one below it, on
    // both platforms: 1135 gives Default and 1136 gives Default-568h. In the iPhone rows SH is (H
    // - 1136) / 2, so 960 gives -88 and 1386 gives 125; on Android it is 45 whatever the height.
    writePng(resourceDir / "Images" / "Default@2x.png", 640, 960);
    writePng(resourceDir / "Images" / "Default-568h@2x.png", 640, 1136);
    struct Case {
        double h, sh;
        const char* platformName;
        const char* picture;
    };
    // _H and _SH as the configuration sets them on such a device.
    const Case cases[] = {
        {1135, -0.5, "iPhone OS", "Images/Default@2x.png"},   {960, -88, "iPhone OS", "Images/Default@2x.png"},
        {1136, 0, "iPhone OS", "Images/Default-568h@2x.png"}, {1386, 125, "iPhone OS", "Images/Default-568h@2x.png"},
        {1136, 45, "Android", "Images/Default-568h@2x.png"},  {1000, 45, "Android", "Images/Default@2x.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.h) + " " + c.platformName);
        // create() builds nothing while a group is up, so the view of the previous case has to go
        // first. The measures are then set before create(), which lays the picture out by them.
        resetStartView();
        platform::systemInfo().platformName = c.platformName;
        globals().H = c.h;
        globals().SH = c.sh;
        auto group = start_view().create();
        ASSERT_TRUE(group);
        EXPECT_FALSE(start_view().create()) << "a second create builds nothing";
        // The order matters: the black backdrop is the first child and the picture the second, so
        // the picture lies in front.
        ASSERT_EQ(group->numChildren(), 2u);
        EXPECT_EQ(group->children()[0]->contentBounds().height(), c.h);
        auto* picture = dynamic_cast<platform::ImageObject*>(group->children()[1].get());
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->path, c.picture);
        // The whole screen painted from its top, with no band of the black
        // behind it (there is no status bar above the canvas here).
        const auto box = picture->contentBounds();
        EXPECT_DOUBLE_EQ(box.yMin, 0);
        EXPECT_GE(box.yMax, c.h);
        EXPECT_LE(box.xMin, 0);
        EXPECT_GE(box.xMax, globals().W);
        // The sum equals W only when the picture sticks out equally on both sides: with W at 640,
        // edges at -10 and 650 add up to 640.
        EXPECT_NEAR(box.xMin + box.xMax, globals().W, 1e-9) << "centred";
    }
}

TEST_F(StartTest, ConfigurationTakesTheMeasuresFromTheScreen) {
    struct Case {
        int w, h;
        const char* platformName;
        double H, SH;
    };
    // The height is scaled to a width of 640: 1560 * 640 / 720 is about 1386.67, and on the iPhone
    // SH becomes (1386.67 - 1136) / 2, about 125.33. The 768 x 1024 screen would scale to about
    // 853.33 but is given 1136 with an SH of 0.
    const Case cases[] = {
        {640, 1136, "Android", 1136, 45},
        {720, 1560, "Android", 1560 * 640.0 / 720, 45},
        {720, 1560, "iPhone OS", 1560 * 640.0 / 720, (1560 * 640.0 / 720 - 1136) / 2},
        {768, 1024, "iPhone OS", 1136, 0},
    };
    for (const Case& c : cases) {
        // main_config() takes its measures from the configured content and the platform name, so
        // both must be set before it runs.
        platform::Content::get().configure(c.w, c.h, c.platformName);
        platform::systemInfo().platformName = c.platformName;
        main_config("");
        EXPECT_EQ(globals().W, 640);
        EXPECT_DOUBLE_EQ(globals().H, c.H) << c.w << "x" << c.h;
        EXPECT_DOUBLE_EQ(globals().SH, c.SH) << c.w << "x" << c.h << " " << c.platformName;
    }
    platform::systemInfo().deviceId = "";
    platform::systemInfo().platformName = "Android";
    main_config("");
    EXPECT_FALSE(globals().device_id) << "an empty identifier is absent";
    // On the iPhone the identifier is taken from iosIdentifierForVendor; deviceId is left as it
    // was and plays no part.
    platform::systemInfo().platformName = "iPhone OS";
    platform::systemInfo().iosIdentifierForVendor = "IDFV-1";
    main_config("");
    EXPECT_EQ(globals().device_id, "IDFV-1");
}

TEST_F(StartTest, TheLaunchBackdropSwallowsTaps) {
    int below = 0;
    // Created before the start view, so it lies below it. It spans 0 to 640 across and 0 to 1136
    // down, so the tap at (320, 100) would hit it if the backdrop let the tap through.
    auto under = platform::newRect(nullptr, 320, 568, 640, 1136);
    under->addTap([&](const platform::TapEvent&) { return ++below, true; });
    start_view().create();
    platform::Stage::get().tap(320, 100);
    EXPECT_EQ(below, 0);
}

// The ads start reply decides restricted mode, whenever it comes.
class HiddenWallTest : public StartTest {
protected:
    void SetUp() override {
        StartTest::SetUp();
        ads().addEventListener(hiddenWallListener());
    }
};

// Only false, null or a missing key count as no hidden wall. Any other value in the table counts
// as yes, even 0 and the text "no", so the value must not be tested as a C++ number or parsed as a
// word.
TEST_F(HiddenWallTest, RestrictedModeHoldsUntilTheReplyAndFollowsIt) {
    struct Case {
        const char* reply;
        bool developed;
        bool prepared;
    };
    const Case cases[] = {
        {R"({})", false, true},
        {R"({"hidden_wall": false})", false, true},
        {R"({"hidden_wall": null})", false, true},
        {R"({"hidden_wall": true})", true, false},
        {R"({"hidden_wall": 0})", true, false},
        {R"({"hidden_wall": 1})", true, false},
        {R"({"hidden_wall": "no"})", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        TearDown();
        SetUp();
        // Checked before the reply is handed in: restricted mode is the starting state, and the
        // reply can only lift or confirm it.
        EXPECT_TRUE(globals().isDeveloped);
        ads().handleReply(json::parse(c.reply));
        EXPECT_EQ(globals().isDeveloped, c.developed);
        EXPECT_EQ(review().prepared, c.prepared);
        advance(150);
        // A hidden wall shows an interstitial (the request waits for ads to be ready).
        EXPECT_EQ(ads().showing_ads.contains("interstitial"), c.developed);
        EXPECT_TRUE(globals().share_data.is_null());
    }
}

TEST_F(HiddenWallTest, ShareDataComesWithTheReply) {
    // An old value is put in first to show that a reply replaces it as a whole and does not merge
    // into it. A reply without "share" then clears it again.
    globals().share_data = json{{"stale", 1}};
    ads().handleReply(json{{"share", {{"std", {{"comment", "hi"}}}}}});
    EXPECT_EQ(globals().share_data, (json{{"std", {{"comment", "hi"}}}}));
    ads().handleReply(json::object());
    EXPECT_TRUE(globals().share_data.is_null());
}

TEST_F(HiddenWallTest, TheReplyMayComeBeforeOrAfterTheStartSceneMovesOn) {
    for (bool before : {true, false}) {
        SCOPED_TRACE(before ? "before" : "after");
        TearDown();
        SetUp();
        writeCache(kProfile.dump());
        if (before) ads().handleReply(json{{"hidden_wall", false}});
        // With the reply already handled the mode is off; without it the mode is still on.
        // Entering the start scene must neither wait for the reply nor undo what it decided.
        EXPECT_EQ(globals().isDeveloped, !before);
        enterStart();
        EXPECT_EQ(platform::Scenes::get().current(), "Controller.screen");
        if (!before) {
            EXPECT_TRUE(globals().isDeveloped);
            ads().handleReply(json{{"hidden_wall", false}});
        }
        EXPECT_FALSE(globals().isDeveloped);
        EXPECT_EQ(CountingScene::shown, 1);
    }
}

TEST(MainConfigTest, ServerBaseAlwaysEndsInTheGamePath) {
    // A missing end slash is added and the game path is appended only when it is not there yet,
    // while another path such as /app/ is kept in front of it. The end slash matters because
    // request paths like user/init.php are joined on directly.
    const std::pair<const char*, const char*> cases[] = {
        {"http://127.0.0.1:8765/side/velmora/", "http://127.0.0.1:8765/side/velmora/"},
        {"http://127.0.0.1:8765/side/velmora", "http://127.0.0.1:8765/side/velmora/"},
        {"http://127.0.0.1:8765/", "http://127.0.0.1:8765/side/velmora/"},
        {"http://127.0.0.1:8765", "http://127.0.0.1:8765/side/velmora/"},
        {"http://game.example/app/", "http://game.example/app/side/velmora/"},
        {"", "http://127.0.0.1:8765/side/velmora/"},
    };
    for (const auto& [given, expected] : cases) EXPECT_EQ(normaliseUrlBase(given), expected) << given;
}

TEST(MainConfigTest, DeploymentSettingsComeFromTheFile) {
    // mkdtemp() writes the final name over the X characters, so this has to be a writable array,
    // and dir is copied from it only after the call.
    char tmpl[] = "/tmp/kumori-config-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const std::string path = dir + "/kumori.json";
    ASSERT_TRUE(platform::writeFileAtomic(
        path, R"({"push_application_key":"k","google_product_number":123,"analytics_key_android":"A"})"));
    auto s = readDeploymentSettings(path);
    EXPECT_EQ(s.push_application_key, "k");
    EXPECT_EQ(s.google_product_number, 123) << "kept as written, so the wrong type can be reported";
    // Keys given in the environment take the place of the file's, so the file's key can be
    // expected only when the environment has none.
    if (analyticsKeysFromEnvironment().android.empty()) {
        EXPECT_EQ(s.analytics.android, "A");
    }

    // A file that cannot be used gives null fields and not an exception, the same as a file that
    // is missing.
    for (const char* broken : {"", "[1]", "{"}) {
        ASSERT_TRUE(platform::writeFileAtomic(path, broken));
        auto empty = readDeploymentSettings(path);
        EXPECT_TRUE(empty.push_application_key.is_null()) << broken;
        EXPECT_TRUE(empty.google_product_number.is_null()) << broken;
    }
    EXPECT_TRUE(readDeploymentSettings(dir + "/missing.json").push_application_key.is_null());

    // The wall host: the file's, the shipped server's host when it names none.
    for (const auto& [file, host] : std::vector<std::pair<std::string, std::string>>{
             {R"({"wall_host":"apps.example"})", "apps.example"}, {"{}", "127.0.0.1"}, {R"({"wall_host":""})", ""}}) {
        ASSERT_TRUE(platform::writeFileAtomic(path, file));
        EXPECT_EQ(readDeploymentSettings(path).wall_host, host) << file;
    }
    // The schemes handed to the system: the file's texts, none when it has no list.
    for (const auto& [file, schemes] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {R"({"open_schemes":["https","line",3,null]})", {"https", "line"}},
             {R"({"open_schemes":"https"})", {}},
             {"{}", {}}}) {
        // Entries that are not text, here 3 and null, are skipped and the rest keep their order. A
        // single text in place of the list counts as no list.
        ASSERT_TRUE(platform::writeFileAtomic(path, file));
        EXPECT_EQ(readDeploymentSettings(path).open_schemes, schemes) << file;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
