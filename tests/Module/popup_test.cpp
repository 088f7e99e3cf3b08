/*
 * Checks that showRemoteAds passes a slot name on to the mediation, which picks the network from
 * the server's ad list. ready() supplies that list, adapterShows() reads back what the adapters
 * were asked to show, and the last test sends an ads_type through a network answer instead of a
 * direct call.
 */
#include "Module/popup.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Module/globals.hpp"
#include "Module/network/network.hpp"
#include "Plugin/ads/ads.hpp"
#include "support/platform_fixture.hpp"

using namespace kumori;
using nlohmann::json;

namespace {

class RemoteAdsTest : public PlatformTest {
protected:
    // These states are reached through process-wide accessors, so network, ads and popup are
    // cleared before and after each test. The resets run inside the base SetUp and TearDown, while
    // the platform fixture is up.
    void SetUp() override {
        PlatformTest::SetUp();
        resetGlobals();
        fnetwork().reset();
        resetAds();
        resetPopup();
    }
    void TearDown() override {
        fnetwork().reset();
        resetAds();
        resetPopup();
        PlatformTest::TearDown();
    }
    static void ready() {
        ads().handleReply({{"ads", json::array({{{"type", "footer"}, {"service", "admob"}},
                                                {{"type", "interstitial"}, {"service", "chartboost"}}})}});
    }
    static std::vector<std::string> adapterShows() {
        std::vector<std::string> out;
        for (const auto& c : ads().adapterCalls)
            if (c.action == "show") out.push_back(c.service + " " + c.slot + " " + c.options.dump());
        return out;
    }
};

TEST_F(RemoteAdsTest, TheSlotIsShownThroughTheMediationWithoutOptions) {
    ready();
    showRemoteAds("interstitial");
    showRemoteAds("footer");
    EXPECT_EQ(adapterShows(), (std::vector<std::string>{"chartboost interstitial null", "admob footer null"}));
    EXPECT_EQ(ads().showing_ads, (json{{"interstitial", json::object()}, {"footer", json::object()}}));
    ASSERT_EQ(popupCalls().size(), 2u);
    EXPECT_EQ(popupCalls()[1].argument, "footer");
}

TEST_F(RemoteAdsTest, BeforeTheMediationIsReadyTheSlotWaitsForIt) {
    showRemoteAds("interstitial");
    EXPECT_TRUE(ads().pending.count("interstitial"));
    EXPECT_TRUE(adapterShows().empty());
    ready();
    // The waiting slot is retried on a timer, so the clock moves past one whole kShowRetryMs, with
    // 20 to spare.
    advance(Ads::kShowRetryMs + 20);
    EXPECT_EQ(adapterShows(), std::vector<std::string>{"chartboost interstitial null"});
}

TEST_F(RemoteAdsTest, AnEmptyAdsTypeInAServerAnswerIsIgnored) {
    ready();
    std::vector<int> statuses;
    fnetwork().request(globals().urlBase + "item/get_item.php", "POST",
                       [&](const NetworkEvent& e) { statuses.push_back(e.status); }, {});
    ASSERT_TRUE(http->respond(200, R"({"ads_type":""})"));
    advance(20);
    EXPECT_EQ(statuses, std::vector<int>{200});
    EXPECT_TRUE(adapterShows().empty());
    EXPECT_TRUE(ads().showing_ads.empty());
}

}  // namespace
