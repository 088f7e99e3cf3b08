#include "Plugin/analytics/analytics.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/services/analytics.hpp"
#include "support/platform_fixture.hpp"

namespace {

using kumori::AnalyticsKeys;

class AnalyticsTest : public PlatformTest {
protected:
};

TEST(AnalyticsKeyTest, EachPhonePlatformHasItsOwnKey) {
    const AnalyticsKeys keys{"ANDROIDKEY0123456789", "IOSKEY01234567890123"};
    struct Case {
        const char* platformName;
        const char* key;
    };
    const Case cases[] = {
        {"Android", "ANDROIDKEY0123456789"},
        {"iPhone OS", "IOSKEY01234567890123"},
        {"Mac OS X", ""},
        {"Win", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(kumori::Analytics::keyFor(c.platformName, keys), c.key) << c.platformName;
}

TEST(AnalyticsKeyTest, KeysComeFromTheEnvironment) {
    setenv("KUMORI_ANALYTICS_KEY_ANDROID", "AAAAAAAAAAAAAAAAAAAA", 1);
    unsetenv("KUMORI_ANALYTICS_KEY_IOS");
    auto keys = kumori::analyticsKeysFromEnvironment();
    EXPECT_EQ(keys.android, "AAAAAAAAAAAAAAAAAAAA");
    EXPECT_EQ(keys.ios, "");
    unsetenv("KUMORI_ANALYTICS_KEY_ANDROID");
}

TEST_F(AnalyticsTest, EventsReachThePlatformServiceWithTheirParameters) {
    auto& a = kumori::analytics();
    EXPECT_TRUE(platform::services::Analytics::get().isInitialized());
    a.logEvent("play");
    a.logEvent("success", {{"stage", 5}});
    a.logEvent("share", {{"type", "twitter"}, {"page", "fever"}});
    const auto& events = platform::services::Analytics::get().events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].name, "play");
    EXPECT_TRUE(events[0].params.empty());
    EXPECT_EQ(events[1].params["stage"], 5);
    EXPECT_EQ(events[2].params["page"], "fever");
}

}  // namespace
