// A whole lap played headless reaches the game server's analytics: the events wait in the queue on disk, go up in
// a batch, and the operator's counts (the console's api/stats) show the player, the story's steps, the lap's end
// and the epilogue.
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scenario.hpp"

namespace {

using nlohmann::json;

constexpr const char* kTapReply1 = "tap 170 910";
constexpr const char* kTapYes = "tap 470 896";
constexpr const char* kOperatorPassword = "a-long-viewer-password";

int loopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

class AnalyticsScenario : public scenario::ScenarioTest {
protected:
    void SetUp() override {
        adminPort = loopbackPort();
        ScenarioTest::SetUp();
    }
    // Tester mode: every reply lands, so thirteen replies make a lap.
    void editServerConfig(json& config) override {
        config["profile"]["is_tested"] = true;
        config["admin_port"] = adminPort;
    }
    void writeRecord(json fields) const {
        json record{{"prologue", 1}, {"tutorial", 1}, {"login_time", 99991231}};
        record.update(fields);
        std::filesystem::create_directories(documents);
        std::ofstream(documents + "/playerInfo.txt") << record.dump();
    }
    // The console's counts, as an operator with the viewer role reads them.
    json stats() {
        const std::string add = "printf '%s\\n' '" + std::string(kOperatorPassword) + "' | " + KUMORI_SERVER_BIN +
                                " admin add ops --role viewer --db " + dir + "/server.db > /dev/null 2>&1";
        std::system(add.c_str());
        httplib::Client c("127.0.0.1", adminPort);
        auto login = c.Post("/admin/api/login", json{{"name", "ops"}, {"password", kOperatorPassword}}.dump(),
                            "application/json");
        if (!login || login->status != 200) return json();
        const std::string cookie = login->get_header_value("Set-Cookie");
        auto res = c.Get("/admin/api/stats", httplib::Headers{{"Cookie", cookie.substr(0, cookie.find(';'))}});
        if (!res || res->status != 200) return json();
        return json::parse(res->body, nullptr, false);
    }
    int adminPort = 0;
};

TEST_F(AnalyticsScenario, ALapPlayedHeadlessShowsUpInTheCounts) {
    writeRecord({{"strength", 600}, {"storyPhase", 1}, {"level", 1}, {"experience", 0}});
    auto game = startGame();
    ASSERT_TRUE(game->running());
    for (const char* c : {"wait-net 10", "wait 100", "wait-net 10", "wait 1500"}) game->send(c);
    json state = game->send("state");
    ASSERT_EQ(state["scene"], "Controller.play") << game->stderrText();
    // Thirteen replies: each one's result popup closed, then its new look's popup once the evolution has run.
    auto until = [&](const std::string& command) {
        for (int i = 0; i < 40; ++i) {
            if (game->send(command)["ok"] == true) return true;
            game->send("wait 250");
        }
        return false;
    };
    for (int reply = 1; reply <= 13; ++reply) {
        SCOPED_TRACE(reply);
        game->send("alert-press 1");  // tester mode greets with an alert of the look
        for (const char* c : {kTapReply1, "wait 400", kTapYes, "wait 4000"}) game->send(c);
        if (!until("tap-name success")) {
            game->send("screenshot " + dir + "/stuck.png");  // kept with the scenario's files
            FAIL() << game->send("state").dump();
        }
        if (reply == 13) break;  // the lap ends: no new look's popup, the epilogue comes
        ASSERT_TRUE(until("tap-name change")) << game->send("state").dump();
        // Closing it may bring the house interstitial a moment later: its close button is at the top right.
        game->send("wait 1500");
        if (game->send("state")["game"]["showing_ads"].contains("interstitial")) game->send("tap 600 188");
        game->send("wait 500");
    }
    game->send("wait 3000");
    state = game->send("state");
    EXPECT_EQ(state["scene"], "Controller.screen");
    EXPECT_EQ(state["playerInfoData"]["epilogue"], 1);
    // Uploads went up every 30 s of play; the lap's last events wait for the next.
    EXPECT_GT(state["analytics"]["queue"]["events"].get<int>(), 0);
    EXPECT_GT(state["analytics"]["queue"]["delivered"].get<int>(), 0);
    // The next upload takes them (a batch at a time) to the server.
    game->send("wait 31000");
    game->send("wait-net 10");
    game->send("wait 100");
    game->send("wait-net 10");
    state = game->send("state");
    EXPECT_EQ(state["analytics"]["queue"]["events"], 0) << state["analytics"].dump();
    EXPECT_GT(state["analytics"]["queue"]["delivered"].get<int>(), 13);
    game->send("quit");
    game->finish();

    const json st = stats();
    ASSERT_TRUE(st.is_object()) << "no counts from the console";
    const json& today = st["days"][st["days"].size() - 1];
    EXPECT_EQ(today["dau"], 1);
    EXPECT_EQ(today["new_players"], 1);
    EXPECT_EQ(st["funnel"]["players"], 1);
    for (const json& step : st["funnel"]["steps"]) EXPECT_EQ(step["players"], 1) << step.dump();
    EXPECT_EQ(st["funnel"]["lap_ends"]["players"], 1);
    EXPECT_EQ(st["funnel"]["epilogues"]["players"], 1);
    int replies = 0;
    for (const json& r : st["replies"]) {
        replies += r["replies"].get<int>();
        EXPECT_EQ(r["success_rate"], 1.0);
    }
    EXPECT_EQ(replies, 13);
    EXPECT_FALSE(st["ad_impressions"].empty());  // the play screen shows its banner
}

}  // namespace
