// A first start while the game server is down, and the debug output.
#include <sstream>
#include <string>
#include <vector>

#include "scenario.hpp"

namespace {

using nlohmann::json;

class OfflineScenario : public scenario::ScenarioTest {};

// The server is down at the first start and comes up later: closing the
// connection alert tries again, and the start gets through to the prologue
// without a restart. One alert at a time.
TEST_F(OfflineScenario, AFirstStartWithTheServerDownReachesThePrologueOnceItIsUp) {
    stopServer();
    auto game = startGame();
    ASSERT_TRUE(game->running());

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // A hundred attempts 50 ms apart for each of the start's calls.
        for (int i = 0; i < 20; ++i) {
            ASSERT_EQ(game->send("wait 500")["ok"], true);
            ASSERT_EQ(game->send("wait-net 5")["ok"], true);
        }
        const json state = game->send("state");
        ASSERT_TRUE(state.is_object()) << game->stderrText();
        EXPECT_EQ(state["scene"], "Controller.start");
        EXPECT_EQ(state["openAlerts"], 1) << "one alert for the start's calls";
        const json alert = game->send("alert");
        EXPECT_EQ(alert["alert"]["title"], "通信エラー");
        EXPECT_EQ(alert["alert"]["message"], "電波のいい環境で再度お試し下さい。");
        if (round == 0) {
            EXPECT_EQ(game->send("screenshot " + dir + "/offline-alert.png")["ok"], true);
        } else {
            startServer();
        }
        ASSERT_EQ(game->send("alert-press 1")["ok"], true);
        EXPECT_EQ(game->send("state")["openAlerts"], 0);
    }

    json state;
    for (int i = 0; i < 20; ++i) {
        game->send("wait-net 10");
        game->send("wait 200");
        state = game->send("state");
        if (state.is_object() && state["scene"] == "Controller.screen") break;
    }
    ASSERT_TRUE(state.is_object()) << game->stderrText();
    EXPECT_EQ(state["scene"], "Controller.screen");
    EXPECT_EQ(state["openAlerts"], 0);
    EXPECT_TRUE(state["userInfoData"].contains("token"));
    EXPECT_FALSE(state["game"]["isDeveloped"]) << "the ads start reply got through too";
    game->send("wait 1500");
    EXPECT_EQ(game->send("screenshot " + dir + "/offline-prologue.png")["ok"], true);
    EXPECT_EQ(game->send("quit")["ok"], true);
    EXPECT_EQ(game->finish(), 0) << game->stderrText();
}

// With --debug, standard output still holds one JSON answer per command: the
// debug lines go to standard error.
TEST_F(OfflineScenario, DebugLinesGoToStandardErrorNotAmongTheDriversAnswers) {
    stopServer();
    std::vector<std::string> script;
    // The start's calls give up: a hundred attempts 50 ms apart.
    for (int i = 0; i < 20; ++i) {
        script.push_back("wait 500");
        script.push_back("wait-net 5");
    }
    script.insert(script.end(), {"alert", "state", "quit"});
    scenario::RunResult r = runGame(script, {"--debug"});
    EXPECT_EQ(r.exitStatus, 0) << r.stderrText;
    std::istringstream out(r.stdoutText);
    std::string line;
    size_t answers = 0;
    while (std::getline(out, line)) {
        const json j = json::parse(line, nullptr, false);
        EXPECT_TRUE(j.is_object() && j.contains("ok")) << "not a driver answer: " << line;
        ++answers;
    }
    EXPECT_EQ(answers, script.size());
    EXPECT_NE(r.stderrText.find("network.cpp:"), std::string::npos) << r.stderrText;
    EXPECT_NE(r.stderrText.find("network: gave up"), std::string::npos) << r.stderrText;
}

}  // namespace
