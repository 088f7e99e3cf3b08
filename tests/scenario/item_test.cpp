// Recovery items against the real server: a share earns one, the charge
// screen reads the count and spends one.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "scenario.hpp"

namespace {

using nlohmann::json;
using scenario::RunResult;
using scenario::states;

class ItemScenario : public scenario::ScenarioTest {
protected:
    // A returning player past the prologue and the tutorial.
    void skipIntroduction() {
        editPlayerRecord([](json& record) {
            record["prologue"] = 1;
            record["tutorial"] = 1;
        });
    }
    static std::vector<std::string> alertMessages(const RunResult& r) {
        std::vector<std::string> out;
        for (const auto& l : r.lines)
            if (l.is_object() && !l.contains("scene") && l.contains("alert") && l["alert"].is_object())
                out.push_back(l["alert"].value("message", ""));
        return out;
    }
};

TEST_F(ItemScenario, ADailyShareEarnsAnItemThatTheChargeScreenSpends) {
    RunResult first = runGame({"wait-net 10", "wait 200", "wait-net 10", "wait 200", "quit"});
    ASSERT_EQ(first.exitStatus, 0) << first.stderrText;
    skipIntroduction();

    const std::string footerCharge = "tap 240 1076", footerHome = "tap 80 1076", consume = "tap 460 70";
    RunResult r = runGame({
        "wait-net 10",   "wait 1000",     "wait-net 10",   "wait 1000",
        "state",                                                                      // 0: play, before any item call
        "alert",         "alert-press 1",                                             // the once-a-day offer: share
        "wait 600",      "alert",         "alert-press 1",                            // the picker: the share sheet
        "wait 100",      "tap-text 投稿",                                             // posted
        "wait 100",      "wait-net 10",   "wait 100",      "alert",         "state",  // 1: the item arrived
        "alert-press 1", footerCharge,    "wait-net 10",   "wait 500",      "wait-net 10", "wait 500",
        "state",  // 2: charge screen, count read
        consume,         "wait 100",      "alert",         "alert-press 1", "wait-net 10", "wait 500",
        "wait-net 10",   "alert",         "state",          // 3: one spent
        "alert-press 1", "alert",         "alert-press 1",  // then the refill, in that order
        footerHome,      "wait 500",      "wait-net 10",   "quit",
    });
    ASSERT_EQ(r.exitStatus, 0) << r.stderrText;
    const auto s = states(r);
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0]["scene"], "Controller.play");
    const double before = s[0]["userInfoData"].value("item", 0.0);

    EXPECT_EQ(alertMessages(r),
              (std::vector<std::string>{"1日1回本アカツイートでチャージ回復のハートをGETできます",
                                        "シェアするSNSを選んで下さい", "チャージ回復のぷよぷよをGETしました",
                                        "チャージ回復のぷよぷよを消費して本を全回復しますか？",
                                        "チャージ回復のぷよぷよを使いました", "回復しました"}));
    EXPECT_EQ(s[1]["userInfoData"]["item"], before + 1);
    EXPECT_EQ(s[2]["scene"], "Controller.charge");
    EXPECT_EQ(s[2]["userInfoData"]["item"], before + 1);
    EXPECT_EQ(s[3]["userInfoData"]["item"], before);
}

TEST_F(ItemScenario, QuittingOnTheChargeScreenEndsCleanly) {
    RunResult first = runGame({"wait-net 10", "wait 200", "wait-net 10", "wait 200", "quit"});
    ASSERT_EQ(first.exitStatus, 0) << first.stderrText;
    skipIntroduction();

    // Today's login offer already seen, so no alert stands in the way.
    editPlayerRecord([](json& record) { record["login_time"] = 99991231; });

    // The charge screen's potions live in the physics world until the program ends.
    RunResult r = runGame({"wait-net 10", "wait 1000", "wait-net 10", "wait 1000", "tap 240 1076", "wait-net 10",
                           "wait 1500", "state", "quit"});
    ASSERT_EQ(r.exitStatus, 0) << r.stderrText;
    const auto s = states(r);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0]["scene"], "Controller.charge");
}

}  // namespace
