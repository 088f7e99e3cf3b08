#include "app/boot.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Controller/director.hpp"
#include "Service/experience.hpp"
#include "Service/playerInfo.hpp"
#include "Controller/review.hpp"
#include "Service/sound.hpp"
#include "Controller/start.hpp"
#include "Service/strength.hpp"
#include "Model/user_model.hpp"
#include "Module/globals.hpp"
#include "Module/network/network.hpp"
#include "Plugin/ads/ads.hpp"
#include "Plugin/ads/webviewAds.hpp"
#include "Plugin/analytics/analytics.hpp"
#include "Plugin/notification/notification.hpp"
#include "View/start_view.hpp"
#include "platform/files.hpp"
#include "platform/modules.hpp"
#include "platform/services/analytics.hpp"
#include "platform/services/notifications.hpp"
#include "platform/services/push.hpp"
#include "support/platform_fixture.hpp"

using namespace kumori;

namespace {

class BootTest : public PlatformTest {
protected:
    std::string config;

    void SetUp() override {
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        PlatformTest::SetUp();
        config = (documentsDir.parent_path() / "kumori.json").string();
        setenv("KUMORI_CONFIG", config.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("KUMORI_CONFIG");
        PlatformTest::TearDown();
    }
};

// The service is started once, with the deployment's key for this platform;
// later uses of the module do not start it again.
TEST_F(BootTest, AnalyticsIsStartedOnceWithTheDeploymentKey) {
    ASSERT_TRUE(platform::writeFileAtomic(
        config,
        R"({"push_application_key":"app","google_product_number":"1","analytics_key_android":"ANDROIDKEY0123456789"})"));
    auto& service = platform::services::Analytics::get();
    // Another test of this program may have used the module already.
    const bool firstUse = !service.isInitialized();
    const int before = service.startCount();

    boot();
    analytics().logEvent("play");
    advance(100);

    EXPECT_TRUE(service.isInitialized());
    EXPECT_EQ(service.startCount() - before, firstUse ? 1 : 0);
    if (firstUse && analyticsKeysFromEnvironment().android.empty()) {
        EXPECT_TRUE(service.state()["key"]) << "the settings file's key";
    }
}

// The wall gate's host is the deployment's: the file's, or the shipped
// server's when the file names none.
TEST_F(BootTest, TheWallHostComesFromTheDeploymentSettings) {
    struct Case {
        const char* file;
        const char* host;
    };
    const Case cases[] = {
        {R"({"push_application_key":"app","google_product_number":"1","wall_host":"apps.example"})", "apps.example"},
        {R"({"push_application_key":"app","google_product_number":"1"})", "127.0.0.1"},
        {R"({"push_application_key":"app","google_product_number":"1","wall_host":""})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        platform::Modules::get().resetAll();
        ASSERT_TRUE(platform::writeFileAtomic(config, c.file));
        boot();
        EXPECT_EQ(webviewAds().wallHost, c.host);
    }
}

// The system opener takes the deployment's schemes.
TEST_F(BootTest, TheOpenedSchemesComeFromTheDeploymentSettings) {
    ASSERT_TRUE(platform::writeFileAtomic(config, R"({"open_schemes":["https","line"]})"));
    boot();
    EXPECT_EQ(platform::UrlOpener::get().schemes(), (std::vector<std::string>{"https", "line"}));
    EXPECT_FALSE(platform::UrlOpener::get().openURL("http://x/"));
}

// Once booted, a timed fever that runs out leaves the "fever" reminder with
// the notification module, an hour ahead.
TEST_F(BootTest, AFeverThatRunsOutSchedulesTheFeverReminder) {
    using platform::services::LocalNotifications;
    ASSERT_TRUE(platform::writeFileAtomic(
        config,
        R"({"push_application_key":"3f6c2a1e-8b7d-4e59-a0c4-6d2e91b7f358","google_product_number":"418203957261"})"));
    boot();
    platform::RequestId registration = 0;
    for (const auto& p : http->pending())
        if (p.req.url == globals().urlBase + "notification/init.php") registration = p.id;
    ASSERT_NE(registration, 0u);
    ASSERT_TRUE(http->respond(registration, 200, R"({"id":"i","recovery":true})"));
    advance(20);

    director().fever(2);
    advance(2100);
    auto scheduled = LocalNotifications::get().scheduled();
    ASSERT_EQ(scheduled.size(), 1u);
    EXPECT_EQ(scheduled[0].options.custom["name"], "fever");
    // The fever is back an hour after it began, 2 s ago.
    EXPECT_EQ(scheduled[0].due, platform::Clock::get().wallSeconds() + 3600 - 2);
}

// Answers every pending request with no answer until the start's calls give up.
void noServer(platform::FakeHttpTransport& http, const std::function<void(double)>& advance) {
    for (int i = 0; i < 101; ++i) {
        while (!http.pending().empty()) http.respond(-1);
        advance(60);
    }
}

size_t pendingTo(const platform::FakeHttpTransport& http, const std::string& url) {
    size_t n = 0;
    for (const auto& p : http.pending()) n += p.req.url == url;
    return n;
}

// A first start with no server: one alert for the start's three calls; each
// time it is closed they try again, and the start moves on once they get through.
TEST_F(BootTest, AFirstStartWithoutAServerKeepsRetryingUntilItGetsThrough) {
    ASSERT_TRUE(platform::writeFileAtomic(config, R"({"push_application_key":"app","google_product_number":"1"})"));
    boot();
    const std::string registration = globals().urlBase + "user/register.php";
    const std::string adsInit = globals().urlBase + "ads/init.php";
    const std::string notificationInit = globals().urlBase + "notification/init.php";
    ASSERT_EQ(pendingTo(*http, registration), 1u);
    auto& alerts = platform::Alerts::get();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        noServer(*http, [this](double ms) { advance(ms); });
        ASSERT_EQ(alerts.openCount(), 1u) << "one alert for the same failure";
        EXPECT_EQ(alerts.current()->title, "通信エラー");
        EXPECT_EQ(platform::Scenes::get().current(), Start::kScene);
        ASSERT_TRUE(alerts.press(1));
        EXPECT_EQ(pendingTo(*http, registration), 1u);
        EXPECT_EQ(pendingTo(*http, adsInit), 1u);
        EXPECT_EQ(pendingTo(*http, notificationInit), 1u);
    }
    for (const auto& p : std::vector<platform::FakeHttpTransport::Pending>(http->pending())) {
        if (p.req.url == registration)
            http->respond(p.id, 200, R"({"result":"success","profile":{"uid":"u1","token":"t1"},"type":"register"})");
        else
            http->respond(p.id, 200, "{}");
    }
    advance(500);
    EXPECT_EQ(platform::Scenes::get().current(), Start::kNext);
    EXPECT_EQ(userInfoData()["id"], "u1");
    EXPECT_EQ(alerts.openCount(), 0u);
}

// A registration the server answers without a profile is no registration: the
// player hears of it and closing the alert registers again.
TEST_F(BootTest, ARegistrationWithoutAProfileIsAskedAgain) {
    ASSERT_TRUE(platform::writeFileAtomic(config, R"({"push_application_key":"app","google_product_number":"1"})"));
    boot();
    const std::string registration = globals().urlBase + "user/register.php";
    auto answerRegistration = [&](const std::string& body) {
        for (const auto& p : std::vector<platform::FakeHttpTransport::Pending>(http->pending()))
            if (p.req.url == registration) return http->respond(p.id, 200, body);
        return false;
    };
    auto& alerts = platform::Alerts::get();
    for (const char* refusal : {R"({"result":false,"reason":"busy"})", R"({"result":"success"})", "not json"}) {
        SCOPED_TRACE(refusal);
        ASSERT_TRUE(answerRegistration(refusal));
        ASSERT_EQ(alerts.openCount(), 1u);
        EXPECT_EQ(alerts.current()->title, "通信エラー");
        EXPECT_EQ(pendingTo(*http, registration), 0u);
        ASSERT_TRUE(alerts.press(1));
        EXPECT_EQ(pendingTo(*http, registration), 1u) << "registers again";
        EXPECT_EQ(platform::Scenes::get().current(), Start::kScene);
    }
    ASSERT_TRUE(answerRegistration(R"({"result":"success","profile":{"uid":"u2","token":"t2"}})"));
    advance(500);
    EXPECT_EQ(platform::Scenes::get().current(), Start::kNext);
    EXPECT_EQ(alerts.openCount(), 0u);
}

// A returning player plays on from the cached profile: the alert closes for good.
TEST_F(BootTest, AReturningPlayerWithoutAServerIsNotAskedAgain) {
    ASSERT_TRUE(platform::writeFileAtomic(config, R"({"push_application_key":"app","google_product_number":"1"})"));
    ASSERT_TRUE(platform::writeFileAtomic((documentsDir / "userInfo.txt").string(), R"({"uid":"u1","token":"t1"})"));
    boot();
    EXPECT_EQ(platform::Scenes::get().current(), Start::kNext);
    noServer(*http, [this](double ms) { advance(ms); });
    auto& alerts = platform::Alerts::get();
    ASSERT_EQ(alerts.openCount(), 1u);
    ASSERT_TRUE(alerts.press(1));
    advance(100);
    EXPECT_TRUE(http->pending().empty());
    EXPECT_EQ(alerts.openCount(), 0u);
}

}  // namespace
