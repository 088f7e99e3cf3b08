#include "Plugin/share/share.hpp"

#include <gtest/gtest.h>

#include "Controller/playerInfo.hpp"
#include "support/platform_fixture.hpp"

using namespace kumori;
using nlohmann::json;

namespace {

class ShareTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        resetPlayerInfo();
        playerInfo().init();
    }
    void TearDown() override {
        resetPlayerInfo();
        PlatformTest::TearDown();
    }
    static int today() { return platform::Clock::get().localDate(); }
};

TEST_F(ShareTest, CheckReopensTheChanceOnlyOnALaterDate) {
    struct Case {
        json shareDate;
        int result;
        int isShare;
    };
    const int d = today();
    const Case cases[] = {
        {0, 0, 1},                           // a new record
        {d - 1, 0, 1},                       // yesterday
        {std::to_string(d - 1), 0, 1},       // stored as text by save
        {d, -1, 0},                          // already used today
        {std::to_string(d), -1, 0},
        {d + 1, -1, 0},                      // a clock set back keeps the chance closed
        {"garbage", 0, 1},                   // no number counts as never
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shareDate.dump());
        playerInfoData()["share_date"] = c.shareDate;
        playerInfoData()["is_share"] = 0;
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

    platform::Clock::get().jumpWall(24 * 3600);
    EXPECT_EQ(share().check(), 0);
    EXPECT_EQ(playerInfo().number("is_share"), 1);
}

}  // namespace
