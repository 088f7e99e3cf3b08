// Quitting the game: every exit ends cleanly, whichever screen is up and
// whether the server answers, drops the connection or hangs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "scenario.hpp"

namespace {

using nlohmann::json;
using scenario::RunResult;

// A loopback port that takes connections and never answers.
class HangingPort {
public:
    HangingPort() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 64) != 0) return;
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~HangingPort() {
        if (fd_ >= 0) close(fd_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/side/velmora/"; }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

class ExitScenario : public scenario::ScenarioTest {
protected:
    // A returning player past the introduction, with today's offer seen.
    void returningPlayer() {
        RunResult first = runGame({"wait-net 10", "wait 200", "wait-net 10", "wait 200", "quit"});
        ASSERT_EQ(first.exitStatus, 0) << first.stderrText;
        const std::string path = documents + "/playerInfo.txt";
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        json record = json::parse(ss.str(), nullptr, false);
        ASSERT_TRUE(record.is_object()) << ss.str();
        record["prologue"] = 1;
        record["tutorial"] = 1;
        record["login_time"] = 99991231;
        record["storyPhase"] = 3;  // the review prompt is offered on the charge screen
        std::ofstream(path) << record.dump();
    }
};

struct ExitCase {
    const char* screen;
    const char* footerTap;
    const char* server;  // "up", "gone" (connection refused) or "hanging"
};

// Scenes' objects used to be destroyed at exit in no chosen order, and the
// charge or album scene's leave then used emitters already gone.
TEST_F(ExitScenario, QuittingOnAnyScreenIsCleanInEveryRun) {
    returningPlayer();
    HangingPort hanging;
    ASSERT_GT(hanging.port(), 0);
    const ExitCase cases[] = {
        {"Controller.charge", "tap 240 1076", "up"},      {"Controller.album", "tap 400 1076", "up"},
        {"Controller.charge", "tap 240 1076", "hanging"}, {"Controller.album", "tap 400 1076", "hanging"},
        {"Controller.charge", "tap 240 1076", "gone"},    {"Controller.album", "tap 400 1076", "gone"},
    };
    constexpr int kRuns = 6;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.screen) + " with the server " + c.server);
        const std::string server = c.server == std::string("hanging") ? hanging.url()
                                   : c.server == std::string("gone")  ? "http://127.0.0.1:1/side/velmora/"
                                                                      : serverUrl();
        std::vector<std::string> script = {"wait 1000", c.footerTap, "wait 1500", "state", "exit", "quit"};
        if (c.server == std::string("up"))
            script = {"wait-net 10", "wait 1000", "wait-net 10", c.footerTap, "wait-net 10",
                      "wait 1500",   "state",     "exit",        "quit"};
        for (int run = 0; run < kRuns; ++run) {
            RunResult r = runGame(script, {"--server", server});
            ASSERT_EQ(r.exitStatus, 0) << "run " << run << ": " << r.stderrText;
            EXPECT_EQ(r.stderrText.find("Sanitizer"), std::string::npos) << r.stderrText;
            EXPECT_EQ(r.stderrText.find("runtime error"), std::string::npos) << r.stderrText;
            EXPECT_EQ(scenario::lastState(r)["scene"], c.screen);
        }
    }
}

}  // namespace
