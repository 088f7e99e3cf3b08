// Share rewards against the real server: a LINE post counted on another
// screen is told there, a cancelled post earns nothing, the recovery caption
// and the share wait count the time really left.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scenario.hpp"

namespace {

using nlohmann::json;

// Content coordinates of the buttons used here.
constexpr const char* kTapFever = "tap 360 70";
constexpr const char* kTapShare = "tap 470 70";
constexpr const char* kTapCharge = "tap 240 1090";
constexpr const char* kTapAlbum = "tap 400 1090";
constexpr const char* kTapHome = "tap 80 1090";
constexpr const char* kTapClosePrompt = "tap 600 117";

// Each test writes a saved record, runs the game with play() and reads the alerts and states from
// the answers. The documents folder outlives a run, so a second play() goes on from the record the
// first one left.
class ShareRewardScenario : public scenario::ScenarioTest {
protected:
    // No interstitial comes in between the taps.
    void editServerConfig(json& config) override {
        config["profile"]["page_interval"] = 1000000;
        config["profile"]["res_interval"] = 1000000;
    }
    // Replaces the whole file; a key in fields wins over the default of the same name.
    void writeRecord(const json& fields) const {
        json r{{"prologue", 1}, {"tutorial", 1}, {"strength", 100}, {"storyPhase", 3}, {"level", 3}};
        r.update(fields);
        std::filesystem::create_directories(documents);
        std::ofstream(documents + "/playerInfo.txt") << r.dump();
    }
    // The lead-in lets start-up requests and screens settle before the first command. The same
    // seed goes to every run, and the exit is checked with EXPECT because ASSERT cannot be used in
    // a function that returns a value.
    scenario::RunResult play(std::vector<std::string> commands) {
        std::vector<std::string> script = {"wait-net 10", "wait 100",    "wait-net 10",
                                           "wait 1500",   "wait-net 10", "wait 500"};
        script.insert(script.end(), commands.begin(), commands.end());
        script.push_back("quit");
        scenario::RunResult r = runGame(script, {"--seed", "3"});
        EXPECT_EQ(r.exitStatus, 0) << r.stderrText;
        return r;
    }
    // A line with "scene" is a state and is skipped even if it has an "alert" key too.
    static std::vector<json> alerts(const scenario::RunResult& r) {
        std::vector<json> out;
        for (const auto& l : r.lines)
            if (l.is_object() && l.contains("alert") && !l.contains("scene")) out.push_back(l["alert"]);
        return out;
    }
};

TEST_F(ShareRewardScenario, ALineLoginShareCountedOnTheAlbumIsToldThere) {
    writeRecord({{"login_time", 99991231}});
    play({});  // registers; the next start offers the day's share
    // The edit must come after the first run, which registers the player; a login day long past
    // makes the next start count as a new day.
    editPlayerRecord([](json& r) { r["login_time"] = 20000101; });
    // The move to the album comes before the suspend and resume, so the reward is told on a screen
    // other than the one where sharing began.
    const auto r = play({"alert", "alert-press 1", "wait 700", "alert", "alert-press 2", "wait 100", kTapAlbum,
                         "wait 800", "wait-net 5", "suspend", "clock +20", "resume", "wait-net 10", "wait 600", "state",
                         "alert", "alert-press 1", "wait 300", "state"});
    const auto a = alerts(r);
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0]["title"], "☆1日1回特別チャンス☆");
    EXPECT_EQ(a[1]["buttons"][1], "LINE");
    EXPECT_EQ(a[2]["message"], "チャージ回復のぷよぷよをGETしました");
    const auto s = scenario::states(r);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0]["scene"], "Controller.album");
    EXPECT_EQ(s[1]["userInfoData"]["item"], 4) << "three at registration and the one of the share";
}

TEST_F(ShareRewardScenario, ACancelledRecoveryShareEarnsNothingAndTheWaitIsThirtyMinutes) {
    writeRecord({{"login_time", 99991231}});
    // Waits are in milliseconds: 600000 after the post is ten minutes, and 1200000 more makes
    // 1800000, the thirty minutes of the test's name.
    const auto r = play({kTapFever,       "wait 121500",   "state",  // recovering
                         kTapShare,       "alert-press 1", "wait 700",     "tap-text キャンセル",
                         "wait 300",      "state",         kTapShare,      "alert-press 1",
                         "wait 700",      "tap-text 投稿", "wait 300",     "alert",
                         "alert-press 1", "wait 600000",   kTapShare,      "alert",
                         "alert-press 2", "state",         "wait 1200000", kTapShare,
                         "alert",         "alert-press 2", "state"});
    const auto s = scenario::states(r);
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0]["playerInfoData"]["is_fever"], 1);
    // Cancelled: still recovering, nothing stamped.
    EXPECT_EQ(s[1]["playerInfoData"]["is_fever"], 1);
    EXPECT_EQ(s[1]["playerInfoData"]["feverShare"], 0);
    // Posted: the fever is back; ten minutes later no new offer, thirty minutes later one.
    EXPECT_EQ(s[2]["playerInfoData"]["is_fever"], 0);
    const auto a = alerts(r);
    // Only the three "alert" commands count; the two offers before them are pressed without being
    // read.
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0]["message"], "正答率2倍が使えるようになりました");
    EXPECT_EQ(a[1]["title"], "☆SNSシェア☆");
    EXPECT_EQ(a[2]["title"], "☆正答率2倍回復☆");
    // One "share" per post.
    size_t shares = 0;
    // A comparison adds 0 or 1, so this counts the events named "share".
    for (const auto& e : s[3]["analytics"]["events"]) shares += e["event"] == "share";
    EXPECT_EQ(shares, 2u);
}

TEST_F(ShareRewardScenario, BackFromTheChargeScreenTheRecoveryShowsTheTimeReallyLeft) {
    writeRecord({{"login_time", 99991231}});
    // On the charge screen the review prompt comes up first: closed.
    const auto r = play({kTapFever, "wait 121500", kTapCharge, "wait 1500", "wait-net 10", kTapClosePrompt,
                         "wait 900000", kTapHome, "wait 1500", "wait-net 10", "dump", "state"});
    const auto s = scenario::states(r);
    ASSERT_EQ(s.size(), 1u);
    ASSERT_EQ(s[0]["scene"], "Controller.play");
    // The recovery is taken to last 3600 seconds from feverTime. With a stamp 905 seconds old,
    // 2695 remain, and text() makes that 44:55.
    const double left = s[0]["playerInfoData"]["feverTime"].get<double>() + 3600 - s[0]["wallClock"].get<double>();
    auto text = [](double seconds) {
        const int v = static_cast<int>(seconds);
        char buf[16];
        std::snprintf(buf, sizeof buf, "%d:%02d", (v / 60) % 60, v % 60);
        return std::string(buf);
    };
    std::string caption;
    // dump() writes a newline as a backslash and an n, so the search text holds those two
    // characters rather than a newline.
    const std::string head = "正答率回復まで\\n";
    for (const auto& l : r.lines) {
        const std::string dumped = l.dump();
        // The caption runs from the end of head to the next quote; if several lines match, the
        // last one wins.
        if (auto at = dumped.find(head); at != std::string::npos)
            caption = dumped.substr(at + head.size(), dumped.find('"', at) - at - head.size());
    }
    // The caption was dumped before the state was asked for and can still show one second more.
    EXPECT_TRUE(caption == text(left) || caption == text(left + 1)) << caption << " for " << text(left);
    EXPECT_EQ(s[0]["playerInfoData"]["is_fever"], 1);
}

}  // namespace
