/*
 * Drives the strength and experience counters through the player record: a test writes
 * playerInfo.txt, loads the record, lets the counters take their values from it, and then compares
 * return values, counters, the saved file and the recorded events. The record has to be loaded
 * before the counters, because their init reads from it. The listener stores a copy of the record
 * with the event, which is how the tests can tell that a value was saved before it was announced.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Service/experience.hpp"
#include "Service/playerInfo.hpp"
#include "Service/strength.hpp"
#include "Module/library.hpp"
#include "platform/files.hpp"
#include "support/platform_fixture.hpp"

using namespace kumori;
using nlohmann::json;

namespace {

class CountersTest : public PlatformTest {
protected:
    std::vector<Event> events;
    Listener onEvent = makeListener([this](const Event& e) {
        Event seen = e;
        // What the record holds when the listener runs.
        seen["record"] = playerInfoData();
        events.push_back(seen);
    });

    // A record with the given fields, loaded like at start-up.
    void start(const json& record) {
        writeText("playerInfo.txt", record.dump());
        playerInfo().init();
        strength().init();
        experience().init();
        // The listeners are added last, so the recorded events come only from what the test does
        // afterwards.
        strength().addEventListener(onEvent);
        experience().addEventListener(onEvent);
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : events) out.push_back(e["name"]);
        return out;
    }
    json file() { return *platform::parseJson(*readText("playerInfo.txt")); }
};

TEST_F(CountersTest, ANewPlayerStartsWithAHundredBooksAndNoExperience) {
    EXPECT_FALSE(strength().get().has_value());
    playerInfo().init();
    // The two counters are not among the record's defaults; their own init adds 100 and 0 and
    // writes them to the file.
    EXPECT_FALSE(playerInfoData().contains("strength"));
    strength().init();
    experience().init();
    EXPECT_EQ(strength().get(), 100);
    EXPECT_EQ(experience().get(), 0);
    EXPECT_EQ(file()["strength"], 100);
    EXPECT_EQ(file()["experience"], 0);
}

TEST_F(CountersTest, LoadingTakesTheRecordsValue) {
    start({{"strength", "42"}, {"experience", 5}});
    EXPECT_EQ(strength().get(), 42);
    EXPECT_EQ(experience().get(), 5);
}

struct BookCase {
    const char* what;
    double held;
    bool increment;
    json n;
    // -1 stands for a refused change; otherwise this is the new count.
    double result;
    double after;
};

TEST_F(CountersTest, BooksGoUpAndDown) {
    const BookCase cases[] = {
        {"spend exactly what is held", 30, false, 30, 0, 0},
        {"one short", 29, false, 30, -1, 29},
        {"numeric text", 50, false, "20", 30, 30},
        {"no upper bound", 100, true, 5, 105, 105},
        {"collect one", 0, true, 1, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        resetPlayerInfo();
        resetStrength();
        events.clear();
        start({{"strength", c.held}});
        double r = c.increment ? strength().increment(c.n) : strength().decrement(c.n);
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(strength().get(), c.after);
        EXPECT_EQ(file()["strength"], c.after);
        // Holding 29 and spending 30 also gives -1 by plain subtraction, so it is the unchanged 29
        // and the missing event that prove the refusal.
        if (c.result == -1) {
            EXPECT_TRUE(events.empty());
        } else {
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0]["name"], "strength-update-finish");
            EXPECT_EQ(events[0]["point"], c.after);
            EXPECT_EQ(events[0]["record"]["strength"], c.after) << "saved before the event";
        }
    }
}

TEST_F(CountersTest, TheBookLimitAppliesOnlyWhenLimited) {
    start({{"strength", 100}});
    strength().is_limited = true;
    // The limit is inclusive: 100 + 1 is refused, while 99 + 1 lands on 100 and is accepted.
    EXPECT_EQ(strength().increment(1), -1);
    EXPECT_EQ(strength().get(), 100);
    EXPECT_EQ(strength().decrement(1), 99);
    EXPECT_EQ(strength().increment(1), 100);
}

TEST_F(CountersTest, ACountIsRequired) {
    start({});
    // A null count ends the process with a message. The death checks run in a child process, so
    // the counters here stay as they were.
    EXPECT_DEATH(strength().decrement(nullptr), "Fatal Error : not found num");
    EXPECT_DEATH(strength().increment(nullptr), "Fatal Error : not found num");
    EXPECT_DEATH(experience().increment(nullptr), "Fatal Error : not found num");
    EXPECT_DEATH(experience().decrement(nullptr), "Fatal Error : not found num");
}

TEST_F(CountersTest, ReachingThirteenRanksUpAfterTheUpdate) {
    start({{"experience", 12}});
    // Experience returns 0 for an accepted change, not the new total as strength does.
    EXPECT_EQ(experience().increment(1), 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"experience-update-finish", "experience-rankUp-finish"}));
    EXPECT_EQ(events[0]["point"], 13);
    EXPECT_EQ(events[0]["record"]["experience"], 13);
    EXPECT_EQ(events[1].size(), 2u) << "name only (plus what the test adds)";

    events.clear();
    // The rank-up needs 13 or more, not exactly 13: 14 announces it again, while 3 + 1 = 4 below
    // brings only the update.
    experience().increment(1);
    EXPECT_EQ(names(), (std::vector<std::string>{"experience-update-finish", "experience-rankUp-finish"}));
    EXPECT_EQ(events[0]["point"], 14);

    events.clear();
    resetExperience();
    playerInfo().set("experience", 3);
    experience().init();
    experience().addEventListener(onEvent);
    experience().increment(1);
    EXPECT_EQ(names(), std::vector<std::string>{"experience-update-finish"});
}

TEST_F(CountersTest, ExperienceNeverGoesBelowZero) {
    start({{"experience", 0}});
    EXPECT_EQ(experience().decrement(1), -1);
    EXPECT_EQ(experience().get(), 0);
    EXPECT_TRUE(events.empty());

    playerInfo().set("experience", 2);
    // The counter holds its own value, so a change to the record reaches it only through init.
    experience().init();
    EXPECT_EQ(experience().decrement("1"), 0);
    EXPECT_EQ(experience().get(), 1);
    EXPECT_EQ(file()["experience"], 1);
    EXPECT_EQ(names(), std::vector<std::string>{"experience-update-finish"});
}

TEST_F(CountersTest, PublishPointCarriesTheSurplusWithoutSaving) {
    // Held points, return value and points left: 15 leaves 15 - 13 = 2, 13 leaves 0, and 12 is too
    // few, so it returns -1 and stays 12.
    const std::tuple<double, int, double> cases[] = {{15, 0, 2}, {13, 0, 0}, {12, -1, 12}};
    for (const auto& [held, result, after] : cases) {
        SCOPED_TRACE(held);
        resetPlayerInfo();
        resetExperience();
        events.clear();
        start({{"experience", held}});
        EXPECT_EQ(experience().publishPoint(), result);
        EXPECT_EQ(experience().get(), after);
        EXPECT_EQ(file()["experience"], held);
        EXPECT_TRUE(events.empty());
    }
}

TEST_F(CountersTest, TheCountKeepsItsValueAfterARestartUntilTheNextInit) {
    start({{"experience", 13}});
    playerInfo().restart();
    // restart sets the record's experience to 0 but does not touch the counter.
    EXPECT_EQ(experience().get(), 13);
    experience().init();
    EXPECT_EQ(experience().get(), 0);
}

}  // namespace
