// Sharing from the level-up popup against the real server and its shipped
// config: the message the player is offered must read as a whole sentence.
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "scenario.hpp"

namespace {

using nlohmann::json;

class ResultShareScenario : public scenario::ScenarioTest {};

TEST_F(ResultShareScenario, LevelUpShareMessagesHaveNoUnfilledPlaceholders) {
    // Reply 1 at phase 1 always lands; after the evolution the level-up popup
    // offers the Twitter share (right share area), cancelled and offered again.
    const std::vector<std::string> script = {
        "wait-net 10", "wait 100",  "wait-net 10", "wait 1500",           "tap 170 910", "wait 400",
        "tap 470 896", "wait 4500",                // reply A, yes, the result
        "tap 320 956", "wait 9000", "wait-net 5",  // close it; the evolution
        "tap 430 836", "wait 700",  "state",       "tap-text キャンセル", "wait 300",    "tap 430 836",
        "wait 700",    "state",     "quit"};
    std::set<std::string> messages;
    for (int seed = 1; seed <= 6; ++seed) {
        std::filesystem::remove_all(documents);
        std::filesystem::create_directories(documents);
        std::ofstream(documents + "/playerInfo.txt")
            << json{{"prologue", 1},   {"tutorial", 1}, {"login_time", 99991231}, {"strength", 100},
                    {"storyPhase", 1}, {"level", 1},    {"experience", 0}}
                   .dump();
        scenario::RunResult r = runGame(script, {"--seed", std::to_string(seed)});
        ASSERT_EQ(r.exitStatus, 0) << r.stderrText;
        for (const auto& line : r.lines) {
            if (!line.is_object() || !line.contains("sharePopup")) continue;
            const json& open = line["sharePopup"]["open"];
            ASSERT_TRUE(open.is_object()) << "seed " << seed << ": no share popup";
            messages.insert(open.value("message", ""));
        }
    }
    ASSERT_FALSE(messages.empty());
    for (const auto& m : messages) {
        SCOPED_TRACE(m);
        EXPECT_EQ(m.find("「」"), std::string::npos);
        EXPECT_EQ(m.find('@'), std::string::npos);
    }
}

}  // namespace
