// The play scene against a real server: one reply from the tap to the result
// popup, too few books, and the end of a lap.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scenario.hpp"

namespace {

using nlohmann::json;
using scenario::RunResult;

// Content coordinates of the play screen's buttons.
constexpr const char* kTapReply1 = "tap 170 910";
constexpr const char* kTapYes = "tap 470 896";

class PlayScenario : public scenario::ScenarioTest {
protected:
    // A player past the prologue and the tutorial; the daily login offer has
    // been made already, so no alert comes in between.
    void writeRecord(const json& fields) const {
        json record{{"prologue", 1}, {"tutorial", 1}, {"login_time", 99991231}};
        record.update(fields);
        std::filesystem::create_directories(documents);
        std::ofstream(documents + "/playerInfo.txt") << record.dump();
    }
    RunResult play(std::vector<std::string> commands) {
        std::vector<std::string> script = {"wait-net 10", "wait 100", "wait-net 10", "wait 1500"};
        script.insert(script.end(), commands.begin(), commands.end());
        script.push_back("state");
        script.push_back("quit");
        RunResult r = runGame(script);
        EXPECT_EQ(r.exitStatus, 0) << r.stderrText;
        return r;
    }
    static json stateAfter(const RunResult& r) { return scenario::lastState(r); }
    static bool isPng(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        char head[8] = {};
        f.read(head, sizeof head);
        return f && std::string(head + 1, 3) == "PNG";
    }
};

TEST_F(PlayScenario, OneReplyFromTheTapToTheResult) {
    writeRecord({{"strength", 100}, {"storyPhase", 1}, {"level", 1}, {"experience", 0}});
    const std::string confirmShot = dir + "/confirm.png", waitShot = dir + "/wait.png",
                      resultShot = dir + "/result.png";
    RunResult r = play({"state", kTapReply1, "wait 400", "screenshot " + confirmShot, kTapYes, "wait 2000",
                        "screenshot " + waitShot, "wait 2200", "screenshot " + resultShot});
    const json before = [&] {
        for (const auto& l : r.lines)
            if (l.is_object() && l.contains("scene")) return l;
        return json();
    }();
    ASSERT_TRUE(before.is_object()) << r.stderrText;
    EXPECT_EQ(before["scene"], "Controller.play");
    EXPECT_TRUE(before["alert"].is_null());

    const json after = stateAfter(r);
    EXPECT_EQ(after["scene"], "Controller.play");
    // Phase 1 always lands: 30 books paid, one step up, one look up.
    EXPECT_EQ(after["playerInfoData"]["strength"], 70);
    EXPECT_EQ(after["playerInfoData"]["storyPhase"], 2);
    EXPECT_EQ(after["playerInfoData"]["level"], 2);
    EXPECT_EQ(after["playerInfoData"]["experience"], 1);
    for (const auto& shot : {confirmShot, waitShot, resultShot}) EXPECT_TRUE(isPng(shot)) << shot;

    // The saved record holds the same.
    std::ifstream f(documents + "/playerInfo.txt");
    json saved = json::parse(f, nullptr, false);
    EXPECT_EQ(saved["strength"], 70);
    EXPECT_EQ(saved["level"], 2);
}

TEST_F(PlayScenario, TooFewBooksSpendNothing) {
    writeRecord({{"strength", 29}, {"storyPhase", 3}, {"level", 3}});
    RunResult r = play({kTapReply1, "wait 400", "alert", "alert-press 3", "wait 100"});
    json alert;
    for (const auto& l : r.lines)
        if (l.is_object() && l.contains("alert") && !l.contains("scene")) alert = l["alert"];
    ASSERT_TRUE(alert.is_object()) << r.stderrText;
    EXPECT_EQ(alert["title"], "本がたりません");
    const json after = stateAfter(r);
    EXPECT_EQ(after["scene"], "Controller.play");
    EXPECT_EQ(after["playerInfoData"]["strength"], 29);
    EXPECT_EQ(after["playerInfoData"]["storyPhase"], 3);
}

TEST_F(PlayScenario, TheThirteenthNetSuccessLeadsToTheEpilogue) {
    // Phase 13 lands 3 times in 10; the tester switch is not ours to flip, so
    // the draw is pinned by the seed: try seeds until one lands.
    bool landed = false;
    for (int seed = 1; seed <= 20 && !landed; ++seed) {
        std::filesystem::remove_all(documents);
        writeRecord({{"strength", 100}, {"storyPhase", 13}, {"level", 14}, {"cached_level", 14}, {"experience", 12}});
        std::vector<std::string> script = {"wait-net 10", "wait 100", "wait-net 10", "wait 1500",
                                           kTapReply1,    "wait 400", kTapYes,       "wait 4200",
                                           "wait 1200",   "state",    "quit"};
        RunResult r = runGame(script, {"--seed", std::to_string(seed)});
        ASSERT_EQ(r.exitStatus, 0) << r.stderrText;
        const json after = stateAfter(r);
        if (after["playerInfoData"]["storyPhase"] != 14) {
            EXPECT_EQ(after["scene"], "Controller.play");
            EXPECT_EQ(after["playerInfoData"]["level"], 12) << "a failure from an evolved look falls to 12";
            continue;
        }
        landed = true;
        EXPECT_EQ(after["scene"], "Controller.screen");
        EXPECT_EQ(after["playerInfoData"]["epilogue"], 1);
        EXPECT_EQ(after["playerInfoData"]["experience"], 13);
        EXPECT_EQ(after["playerInfoData"]["level"], 14);
    }
    EXPECT_TRUE(landed);
}

}  // namespace
