/*
 * Exercises the player record held by playerInfo() and its copy in playerInfo.txt. init loads the
 * file, converts stored values field by field, falls back to kDefaults when the file cannot be
 * used, writes the result back and sends one event. Later changes go through set, setAll, restart,
 * login and reset, and the tests compare the record in memory, the file and the events after them.
 * The last test covers toNumber, which decides what text is accepted as a number.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Service/playerInfo.hpp"
#include "Module/library.hpp"
#include "platform/files.hpp"
#include "support/deep_json.hpp"
#include "support/platform_fixture.hpp"

using namespace kumori;
using nlohmann::json;

namespace {

class PlayerInfoTest : public PlatformTest {
protected:
    std::vector<Event> events;
    Listener onEvent = makeListener([this](const Event& e) { events.push_back(e); });

    void SetUp() override {
        PlatformTest::SetUp();
        // The recorder goes on before init, so the tests see the reload event that init itself
        // sends.
        playerInfo().addEventListener(onEvent);
    }
    std::optional<json> file() {
        auto text = readText("playerInfo.txt");
        if (!text) return std::nullopt;
        return platform::parseJson(*text);
    }
};

// The fields a record has even when nothing was stored. Optional ones such as strength,
// experience, beganTime and cached_level have no default and are left out until something sets
// them.
const json kDefaults = {
    {"login_time", 0},   {"strengthLimit", 20}, {"experienceLimit", 20},
    {"potionLimit", 20}, {"storyPhase", 1},     {"prologue", 0},
    {"epilogue", 0},     {"twitter", 0},        {"review", 0},
    {"tutorial", 0},     {"login_num", 0},      {"level", 1},
    {"lap", 1},          {"share_date", 0},     {"is_share", 1},
    {"is_fever", 0},     {"fevering", 0},       {"shareing", 0},
    {"feverTime", 0},    {"feverShare", 0},     {"charge_diff", 3600},
    {"chargeShare", 0},
};

TEST_F(PlayerInfoTest, FirstStartWritesExactlyTheDefaults) {
    playerInfo().init();
    EXPECT_EQ(file(), kDefaults);
    EXPECT_EQ(playerInfoData(), kDefaults);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["name"], "playerInfo-reload");
    EXPECT_EQ(events[0]["data"], kDefaults);
}

TEST_F(PlayerInfoTest, BrokenFilesAreReplacedByTheDefaults) {
    // Nested far too deep, also under a field copied as stored.
    for (const std::string& text :
         {std::string("{not json"), std::string("[]"), std::string("42"), std::string("\"text\""), std::string(),
          deep_json::underKey("beganTime", deep_json::kHostile), deep_json::underKey("level", deep_json::kHostile)}) {
        SCOPED_TRACE(text.substr(0, 20));
        resetPlayerInfo();
        playerInfo().addEventListener(onEvent);
        events.clear();
        writeText("playerInfo.txt", text);
        // The failed load and the init after it together send one event, so the fallback to the
        // defaults is announced once.
        EXPECT_EQ(playerInfo().load(), -1);
        playerInfo().init();
        EXPECT_EQ(file(), kDefaults);
        EXPECT_EQ(events.size(), 1u);
    }
}

struct LoadCase {
    const char* what;
    const char* key;
    json stored;  // null: not in the file
    json loaded;  // null: left out of the record
};

TEST_F(PlayerInfoTest, LoadConvertsFieldByField) {
    // A field with a default falls back to it when the stored value is no number: "yes" for
    // is_share gives 1. An optional field has nothing to fall back to, so "x" for cached_level
    // removes it.
    const LoadCase cases[] = {
        {"numeric text becomes a number", "storyPhase", "3", 3},
        {"padded numeric text", "level", " 7 ", 7},
        {"text that is no number takes the default", "is_share", "yes", 1},
        {"a boolean is no number", "prologue", true, 0},
        {"a fraction stays a fraction", "feverTime", 1766000000.5, 1766000000.5},
        {"beganTime is copied as stored", "beganTime", "abc", "abc"},
        {"optional field without a number is left out", "cached_level", "x", nullptr},
        {"optional field kept as number", "potion", "12", 12},
        {"missing optional field stays out", "strength", nullptr, nullptr},
        {"text that strtod would take as infinity", "lap", "inf", 1},
        {"a field outside the record is dropped", "ispush", 1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        resetPlayerInfo();
        json stored = json::object();
        if (!c.stored.is_null()) stored[c.key] = c.stored;
        writeText("playerInfo.txt", stored.dump());
        // init writes the converted record back, so the file changes too: a stored "3" is read
        // again as 3.
        playerInfo().init();
        auto written = file();
        ASSERT_TRUE(written.has_value());
        if (c.loaded.is_null()) {
            EXPECT_FALSE(playerInfoData().contains(c.key));
            EXPECT_FALSE(written->contains(c.key));
        } else {
            EXPECT_EQ(playerInfoData()[c.key], c.loaded);
            // Written back normalised: a JSON number, not text.
            EXPECT_EQ((*written)[c.key], c.loaded);
            EXPECT_EQ((*written)[c.key].is_number(), c.loaded.is_number());
        }
    }
}

TEST_F(PlayerInfoTest, SetStoresTheValueUnchangedAndSavesAtOnce) {
    playerInfo().init();
    events.clear();
    playerInfo().set("share_date", "20261223");
    playerInfo().set("tutorial", 0);
    playerInfo().set("ispush", 1);
    EXPECT_EQ((*file())["share_date"], "20261223");
    EXPECT_EQ((*file())["ispush"], 1);
    // set keeps text as text; number() converts it when read, and the next load turns the stored
    // text into a number.
    EXPECT_EQ(playerInfo().number("share_date"), 20261223);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2]["data"]["ispush"], 1);

    // The extra field does not survive a restart of the program.
    resetPlayerInfo();
    playerInfo().init();
    EXPECT_FALSE(playerInfoData().contains("ispush"));
    EXPECT_EQ(playerInfoData()["share_date"], 20261223);
}

TEST_F(PlayerInfoTest, SetRefusesAMissingKeyOrValue) {
    // Bad arguments end the process rather than return a code, unlike a failed load or save, which
    // give -1.
    EXPECT_DEATH(playerInfo().set("", 1), "Fatal error : not found key");
    EXPECT_DEATH(playerInfo().set("level", nullptr), "Fatal error : not found value");
    EXPECT_DEATH(playerInfo().setAll(nullptr), "Fatal error : not found data");
}

TEST_F(PlayerInfoTest, SetAllLeavesOtherFieldsAndDropsMissingOptionalOnes) {
    playerInfo().init();
    playerInfo().set("ispush", 1);
    playerInfo().set("cached_level", 15);
    // Fields of the record are converted as in a load, so "4" becomes 4. cached_level is optional
    // and absent from the argument, so it goes; ispush is not a record field, so setAll passes
    // over it.
    playerInfo().setAll({{"level", "4"}});
    EXPECT_EQ(playerInfoData()["ispush"], 1);
    EXPECT_EQ(playerInfoData()["level"], 4);
    EXPECT_FALSE(playerInfoData().contains("cached_level"));
}

TEST_F(PlayerInfoTest, RestartBeginsANewLapAndKeepsTheRest) {
    writeText("playerInfo.txt", json{{"beganTime", 1700000000},
                                     {"prologue", 1},
                                     {"tutorial", 2},
                                     {"potionLimit", 30},
                                     {"twitter", 1},
                                     {"strength", 45},
                                     {"experience", 13},
                                     {"storyPhase", 14},
                                     {"level", 16},
                                     {"cached_level", 16},
                                     {"epilogue", 1}}
                                    .dump());
    playerInfo().init();
    events.clear();
    // storyPhase 14, level 16 and epilogue 1 go back to 1, 1 and 0, cached_level disappears, and
    // experience falls from 13 to 0 while strength keeps its 45. The result is saved without an
    // event, so listeners are not told of the new lap here.
    playerInfo().restart();
    EXPECT_TRUE(events.empty());
    json expected = kDefaults;
    expected.update({{"beganTime", 1700000000},
                     {"prologue", 1},
                     {"tutorial", 2},
                     {"potionLimit", 30},
                     {"twitter", 1},
                     {"strength", 45},
                     {"experience", 0}});
    EXPECT_EQ(playerInfoData(), expected);
    EXPECT_EQ(file(), expected);
}

TEST_F(PlayerInfoTest, ResetForgetsEverythingAndNeverWritesAnEmptyRecord) {
    playerInfo().init();
    events.clear();
    playerInfo().reset();
    EXPECT_EQ(playerInfoData(), json::object());
    EXPECT_FALSE(readText("playerInfo.txt").has_value());
    EXPECT_TRUE(events.empty());

    // Saving the empty record writes the defaults instead of "[]" or "{}".
    EXPECT_EQ(playerInfo().save(), std::nullopt);
    EXPECT_EQ(file(), kDefaults);
    EXPECT_EQ(events.size(), 1u);

    // A null record is not the same as an empty one: save gives up with -1, where an empty object
    // makes it write the defaults.
    playerInfoData() = nullptr;
    EXPECT_EQ(playerInfo().save(), -1);
}

TEST_F(PlayerInfoTest, LoginCountsUp) {
    playerInfo().init();
    playerInfo().login();
    playerInfo().login();
    EXPECT_EQ((*file())["login_num"], 2);
    // With the field missing, login counts from 0, so the result is 1.
    playerInfoData().erase("login_num");
    playerInfo().login();
    EXPECT_EQ(playerInfoData()["login_num"], 1);
}

TEST(ToNumber, SpellsNumbersOnly) {
    // The text has to be a number from end to end, apart from blanks around it: " -4 " passes and
    // "3abc" does not. Hexadecimal and exponent forms count; nan and infinity do not, and JSON has
    // no number form for them.
    const std::pair<json, std::optional<double>> cases[] = {
        {3, 3},
        {2.5, 2.5},
        {"3", 3},
        {" -4 ", -4},
        {"0x10", 16},
        {"1e3", 1000},
        {"", std::nullopt},
        {"yes", std::nullopt},
        {"3abc", std::nullopt},
        {"nan", std::nullopt},
        {"infinity", std::nullopt},
        {true, std::nullopt},
        {nullptr, std::nullopt},
        {json::array(), std::nullopt},
        {"abc", std::nullopt},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(toNumber(in), out) << in.dump();
    // A whole double is stored as an integer; nlohmann would otherwise print 3.0 instead of 3.
    EXPECT_EQ(numberJson(3.0).dump(), "3");
    EXPECT_EQ(numberJson(2.5).dump(), "2.5");
}

}  // namespace
