// The rewarded video against the real server: the charge screen opens the
// video page in the browser, its done link appears after the countdown, and
// the return address it leads to brings the app back with one reward.
#include <fstream>
#include <string>
#include <vector>

#include "scenario.hpp"

namespace {

using nlohmann::json;
using scenario::RunResult;
using scenario::states;

class VideoScenario : public scenario::ScenarioTest {
protected:
    // No real seconds to sit through: the page still counts down before its link.
    void editServerConfig(json& config) override { config["reward_video"]["seconds"] = 0; }

    static json view(const json& state, const std::string& tag) {
        for (const auto& v : state["webViews"])
            if (v.value("tag", "") == tag) return v;
        return nullptr;
    }
};

TEST_F(VideoScenario, TheVideoPagesLinkBringsTheAppBackWithOneReward) {
    RunResult first = runGame({"wait-net 10", "wait 200", "wait-net 10", "wait 200", "quit"});
    ASSERT_EQ(first.exitStatus, 0) << first.stderrText;
    editPlayerRecord([](json& r) {
        r["prologue"] = 1;
        r["tutorial"] = 1;
        r["login_time"] = 99991231;      // today's offer already seen
        r["chargeShare"] = 99999999999;  // no share offer: the video is offered
        r["potion"] = 0;
    });

    RunResult r = runGame({
        "wait-net 10",
        "wait 1000",
        "wait-net 10",
        "wait 1000",
        "tap 240 1076",
        "wait-net 10",
        "wait 1000",
        "wait-net 10",
        "tap 120 400",
        "wait 100",
        "alert",
        "alert-press 1",  // 動画を見て回復しませんか？ → 見る
        "wait 100",
        "state",  // 0: the browser has the video address
        "browse",
        "wait-net 10",
        "state",  // 1: the countdown, no link yet
        "wait 200",
        "wait-net 10",
        "state",  // 2: the done part, its link
        "tap-link 受け取ってアプリに戻る",
        "wait-net 10",
        "wait 500",
        "wait-net 10",
        "wait 500",
        "state",  // 3: back in the app, rewarded
        "quit",
    });
    ASSERT_EQ(r.exitStatus, 0) << r.stderrText;
    const auto s = states(r);
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0]["scene"], "Controller.charge");
    ASSERT_FALSE(s[0]["openedUrls"].empty());
    const std::string video = s[0]["openedUrls"].back();
    EXPECT_EQ(video.rfind(serverUrl() + "video.php?session=", 0), 0u) << video;

    const json counting = view(s[1], "browser");
    ASSERT_TRUE(counting.is_object()) << s[1]["webViews"].dump();
    EXPECT_EQ(counting["status"], "loaded");
    EXPECT_NE(counting["text"].get<std::string>().find("秒で受け取れます"), std::string::npos) << counting.dump();
    EXPECT_TRUE(counting["links"].empty()) << counting.dump();

    const json done = view(s[2], "browser");
    ASSERT_TRUE(done.is_object());
    ASSERT_EQ(done["links"].size(), 1u) << done.dump();
    EXPECT_EQ(done["links"][0]["text"], "受け取ってアプリに戻る");

    // The return address opened the app; the browser is gone; the books are full.
    EXPECT_FALSE(view(s[3], "browser").is_object());
    EXPECT_EQ(s[3]["scene"], "Controller.charge");
    const double before = s[2]["playerInfoData"].value("potion", 0.0);
    const double after = s[3]["playerInfoData"].value("potion", 0.0);
    EXPECT_LT(before, 5);
    EXPECT_GE(after, 20) << s[3]["playerInfoData"].dump();
    std::ifstream session(documents + "/session_id.txt");
    EXPECT_FALSE(session.good());  // used once
}

}  // namespace
