#include "Module/boot.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Controller/director.hpp"
#include "Controller/experience.hpp"
#include "Controller/playerInfo.hpp"
#include "Controller/review.hpp"
#include "Controller/sound.hpp"
#include "Controller/start.hpp"
#include "Controller/strength.hpp"
#include "Model/user_model.hpp"
#include "Module/globals.hpp"
#include "Module/network/network.hpp"
#include "Plugin/ads/ads.hpp"
#include "Plugin/analytics/analytics.hpp"
#include "Plugin/notification/notification.hpp"
#include "View/start_view.hpp"
#include "platform/files.hpp"
#include "platform/services/analytics.hpp"
#include "support/platform_fixture.hpp"

using namespace kumori;

namespace {

// Puts the modules that boot() works with back to their unstarted state, so that boot() can run
// again in the same process. Globals, the network, the scenes and webviewAds are not included;
// callers reset those separately where needed.
void resetModules() {
    resetStart();
    resetStartView();
    resetRecoveryTimers();
    resetDirector();
    resetUserModel();
    resetPlayerInfo();
    resetStrength();
    resetExperience();
    resetAds();
    resetReview();
    resetNotification();
    resetSound();
}

class BootTest : public PlatformTest {
protected:
    std::string config;

    void SetUp() override {
        // The dummy driver lets SDL run without sound hardware. The final 0 keeps a driver already
        // chosen in the environment.
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        PlatformTest::SetUp();
        resetGlobals();
        fnetwork().reset();
        resetModules();
        // Placed beside the documents folder, not in it, so the settings do not mix with the
        // player's saved files.
        config = (documentsDir.parent_path() / "kumori.json").string();
        setenv("KUMORI_CONFIG", config.c_str(), 1);
    }
    void TearDown() override {
        // The variable belongs to the whole process; left set, it would point later tests at this
        // test's file.
        unsetenv("KUMORI_CONFIG");
        platform::Scenes::get().reset();
        fnetwork().reset();
        resetModules();
        resetGlobals();
        PlatformTest::TearDown();
    }
};

// The service is started once, with the deployment's key for this platform;
// later uses of the module do not start it again.
TEST_F(BootTest, AnalyticsIsStartedOnceWithTheDeploymentKey) {
    ASSERT_TRUE(platform::writeFileAtomic(config, R"({"push_application_key":"app","google_product_number":"1","analytics_key_android":"ANDROIDKEY0123456789"})"));
    auto& service = platform::services::Analytics::get();
    // Another test of this program may have used the module already.
    const bool firstUse = !service.isInitialized();
    // The service may have been started by an earlier test in this process, so the test checks the
    // change in the count: 1 on first use, 0 otherwise.
    const int before = service.startCount();

    boot();
    // A use of the module after boot, which must not start the service a second time.
    analytics().logEvent("play");
    advance(100);

    EXPECT_TRUE(service.isInitialized());
    EXPECT_EQ(service.startCount() - before, firstUse ? 1 : 0);
    // The file's key can be checked only if this test did the starting and the environment
    // supplies no Android key of its own.
    if (firstUse && analyticsKeysFromEnvironment().android.empty()) {
        EXPECT_TRUE(service.state()["key"]) << "the settings file's key";
    }
}

}  // namespace
