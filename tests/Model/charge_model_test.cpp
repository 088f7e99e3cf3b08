/*
 * Follows the potion count through a saved record, the model and a simulated clock. A test loads
 * its record with start, then calls charge_model().init, which credits the time since recoveryTime
 * at one potion per 8 seconds up to the cap. After startTimer, advance moves the clock and lets
 * the timer add potions. Results are read from the model, the saved file and the events. start has
 * to come first, because init works on the loaded record.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Service/playerInfo.hpp"
#include "Model/charge_model.hpp"
#include "Module/library.hpp"
#include "platform/files.hpp"
#include "support/platform_fixture.hpp"

using namespace kumori;
using nlohmann::json;

namespace {

class ChargeModelTest : public PlatformTest {
protected:
    std::vector<Event> events;
    Listener onEvent = makeListener([this](const Event& e) { events.push_back(e); });

    // A saved record, loaded like at start-up; the model listened to.
    void start(const json& record) {
        // An empty record writes no file, which stands for a first start. Calling the model's init
        // is left to the test, so that it can change the loaded values first.
        if (!record.empty()) writeText("playerInfo.txt", record.dump());
        playerInfo().init();
        charge_model().addEventListener(onEvent);
    }
    int64_t now() const { return platform::Clock::get().wallSeconds(); }
    // Reads the file instead of the record in memory, so a match proves the count was saved.
    // Something must have been saved before.
    json savedPotion() { return platform::parseJson(*readText("playerInfo.txt"))->value("potion", json()); }
    std::vector<int> announced(const std::string& name) const {
        std::vector<int> out;
        for (const auto& e : events)
            if (e["name"] == name) out.push_back(e["potionNum"]);
        return out;
    }
};

TEST_F(ChargeModelTest, FirstEntryEverStartsFullAtTheDefaultCap) {
    start(json::object());
    charge_model().init();
    EXPECT_EQ(charge_model().potionNum, 20);
    EXPECT_EQ(charge_model().potionLimit, 20);
    EXPECT_EQ(savedPotion(), 20);
    EXPECT_EQ(announced("charge_model-init-finish"), std::vector<int>{20});
}

// Credit for the time away: whole 8-second steps since the last collection, up to the cap.
TEST_F(ChargeModelTest, InitCreditsTheTimeAwayUpToTheCap) {
    // Worked rows: 100 s is 12 whole steps, so 5 becomes 17; 600 s is 75 steps, but 18 stops at
    // 20; 80 s is exactly 10 steps, so 20 becomes 30 under the raised cap. A negative secondsAgo
    // puts the last collection in the future.
    struct Case {
        const char* what;
        int potion, limit;
        int64_t secondsAgo;
        int expected;
    } cases[] = {
        {"100 s away at cap 20", 5, 20, 100, 17},
        {"10 min away stops at the cap", 18, 20, 600, 20},
        {"7 s is not a whole step", 3, 20, 7, 3},
        {"exactly one step", 3, 20, 8, 4},
        {"a raised cap takes more", 20, 30, 80, 30},
        {"long away at cap 25", 0, 25, 100000, 25},
        {"clock set back credits nothing and takes nothing", 5, 20, -100, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        resetPlayerInfo();
        resetChargeModel();
        start({{"potion", c.potion}, {"potionLimit", c.limit}, {"recoveryTime", now() - c.secondsAgo}});
        charge_model().init();
        EXPECT_EQ(charge_model().potionNum, c.expected);
        EXPECT_EQ(charge_model().potionLimit, c.limit);
        EXPECT_EQ(savedPotion(), c.expected);
    }
}

TEST_F(ChargeModelTest, WithoutACollectionNoTimeIsCredited) {
    start({{"potion", 4}});
    charge_model().init();
    EXPECT_EQ(charge_model().potionNum, 4);
}

TEST_F(ChargeModelTest, ReloadKeepsTheCapWhenTheRecordHasNone) {
    start({{"potion", 4}});
    // With no cap in the record, reload leaves the model's own 30. With the potion count gone as
    // well, the count falls back to that cap and not to the default 20.
    playerInfoData().erase("potionLimit");
    charge_model().potionLimit = 30;
    charge_model().reload();
    EXPECT_EQ(charge_model().potionLimit, 30);
    EXPECT_EQ(charge_model().potionNum, 4);
    playerInfoData().erase("potion");
    charge_model().reload();
    EXPECT_EQ(charge_model().potionNum, 30);
}

TEST_F(ChargeModelTest, TimerAddsAPotionEveryEightSecondsAndStopsAtTheCap) {
    start({{"potion", 15}});
    charge_model().init();
    charge_model().startTimer();
    std::vector<double> arrivals;
    Listener stamp = makeListener([&](const Event& e) {
        if (e["name"] == "charge_model-startTimerListener-finish")
            arrivals.push_back(platform::Clock::get().monotonicMs());
    });
    charge_model().addEventListener(stamp);
    double t0 = platform::Clock::get().monotonicMs();
    // Five steps of 8000 ms, exactly what takes 15 to the cap of 20.
    advance(40000);
    ASSERT_EQ(arrivals.size(), 5u);
    for (size_t i = 0; i < arrivals.size(); ++i) EXPECT_NEAR(arrivals[i] - t0, 8000.0 * (i + 1), 20) << i;
    EXPECT_EQ(announced("charge_model-startTimerListener-finish"), (std::vector<int>{16, 17, 18, 19, 20}));
    EXPECT_EQ(savedPotion(), 20);
    // Reaching the cap does not stop the timer at once; it is found stopped one second later.
    EXPECT_TRUE(charge_model().isTimerRunning());
    advance(1000);
    EXPECT_FALSE(charge_model().isTimerRunning());
    advance(20000);
    EXPECT_EQ(charge_model().potionNum, 20);
}

TEST_F(ChargeModelTest, StartTimerTwiceRunsOneTimer) {
    start({{"potion", 0}});
    charge_model().init();
    charge_model().startTimer();
    advance(4000);
    charge_model().startTimer();  // keeps the running count
    // 4 s before and 4 s after the second start make one step. A restarted count would give 0
    // here, and a second timer, due at 12 s, would make the later count 3.
    advance(4000);
    EXPECT_EQ(charge_model().potionNum, 1);
    advance(8000);
    EXPECT_EQ(charge_model().potionNum, 2);
}

TEST_F(ChargeModelTest, StopTimerBeforeTheFirstTickForgetsTheCount) {
    start({{"potion", 0}});
    charge_model().init();
    charge_model().startTimer();
    advance(500);
    charge_model().stopTimer();
    EXPECT_FALSE(charge_model().isTimerRunning());
    advance(10000);
    EXPECT_EQ(charge_model().potionNum, 0);
    charge_model().startTimer();
    // If the 500 ms from before the stop still counted, 500 + 7500 would reach 8 s and add a
    // potion here. The next 600 ms bring the new count to 8.1 s.
    advance(7500);
    EXPECT_EQ(charge_model().potionNum, 0);  // a fresh count: 8 s from the restart
    advance(600);
    EXPECT_EQ(charge_model().potionNum, 1);
}

TEST_F(ChargeModelTest, GetRecoverTimeIsEightSecondsPerMissingPotion) {
    start(json::object());
    // Missing potions times 8: (30 - 7) * 8 = 184, and a full stock needs 0.
    struct Case {
        int limit, num, expected;
    } cases[] = {{30, 7, 184}, {20, 0, 160}, {20, 20, 0}, {25, 24, 8}};
    for (const auto& c : cases) {
        charge_model().potionLimit = c.limit;
        charge_model().potionNum = c.num;
        EXPECT_EQ(charge_model().getRecoverTime(), c.expected) << c.limit << "/" << c.num;
    }
}

TEST_F(ChargeModelTest, FullChargeFillsToTheCapAndARunningTimerStops) {
    start({{"potion", 3}, {"potionLimit", 25}});
    charge_model().init();
    charge_model().startTimer();
    charge_model().fullCharge();
    EXPECT_EQ(charge_model().potionNum, 25);
    EXPECT_EQ(savedPotion(), 25);
    EXPECT_EQ(announced("charge_model-fullCharge-finish"), std::vector<int>{25});
    advance(1000);
    EXPECT_FALSE(charge_model().isTimerRunning());
}

TEST_F(ChargeModelTest, UnusableRecordValuesFallBackToDefaults) {
    // Text that is no number reads as absent: the screen starts full.
    start(json::object());
    playerInfoData()["potion"] = "many";
    playerInfoData()["recoveryTime"] = "yesterday";
    charge_model().init();
    EXPECT_EQ(charge_model().potionNum, 20);
    EXPECT_EQ(charge_model().potionLimit, 20);
}

TEST_F(ChargeModelTest, ASavedCapAboveWhatTheScreenHoldsReadsAsTheHighestCap) {
    struct Case {
        json limit;
        json potion;
        int cap;
        int potions;
    };
    // A null potion leaves the key out, so the count starts at the cap. 31 of 31 is cut to 30 of
    // 30, while 7 under a cap of 100000 stays 7. Numeric text is bounded like a number.
    const Case cases[] = {
        {20, 5, 20, 5},         {25, nullptr, 25, 25}, {30, 30, 30, 30},   {31, 31, 30, 30},
        {500, nullptr, 30, 30}, {100000, 7, 30, 7},    {1e6, 1e6, 30, 30}, {"100000", 3, 30, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit.dump() + " " + c.potion.dump());
        resetChargeModel();
        json record = {{"potionLimit", c.limit}};
        if (!c.potion.is_null()) record["potion"] = c.potion;
        start(record);
        charge_model().init();
        EXPECT_EQ(charge_model().potionLimit, c.cap);
        EXPECT_EQ(charge_model().potionNum, c.potions);
        EXPECT_LE(charge_model().getRecoverTime(), ChargeModel::kMaxLimit * ChargeModel::kIntervalSeconds);
        charge_model().fullCharge();
        EXPECT_EQ(charge_model().potionNum, c.cap);
    }
}

TEST_F(ChargeModelTest, ResetCancelsTheRunningTimer) {
    start({{"potion", 0}});
    charge_model().init();
    charge_model().startTimer();
    EXPECT_EQ(platform::Timers::get().pending(), 1u);
    // A timer left pending could still fire after its model is gone, so the reset has to take it
    // out of the queue.
    resetChargeModel();
    EXPECT_EQ(platform::Timers::get().pending(), 0u);
}

}  // namespace
