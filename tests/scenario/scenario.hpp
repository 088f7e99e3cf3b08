#pragma once
// A fresh kumori-server on a free loopback port with its own database, and
// runs of the headless game against it with a fresh documents folder.
#include <gtest/gtest.h>

#include <memory>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace scenario {

struct RunResult {
    int exitStatus = -1;
    std::vector<nlohmann::json> lines;  // one JSON value per driver command
    std::string stdoutText;             // standard output as it came
    std::string stderrText;
};

// A game run fed one command at a time, so that a test can act between them.
class GameSession {
public:
    // Standard error goes to the file errPath.
    GameSession(const std::vector<std::string>& args, const std::string& errPath);
    ~GameSession();
    GameSession(const GameSession&) = delete;
    GameSession& operator=(const GameSession&) = delete;
    bool running() const { return pid_ > 0; }
    // Sends one command and returns its answer line (null when none came in 60 s).
    nlohmann::json send(const std::string& command);
    // Ends the input and waits for the program; its exit status.
    int finish();
    std::string stderrText() const;

private:
    int pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string pending_, errPath_;
};

class ScenarioTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs `kumori --headless` with the script (one command per line) and the
    // given extra flags; the documents folder is kept between runs of a test.
    RunResult runGame(const std::vector<std::string>& script, const std::vector<std::string>& flags = {});

    // A game fed command by command, with the same folders and flags as runGame.
    std::unique_ptr<GameSession> startGame(const std::vector<std::string>& flags = {});

    void startServer();  // on `port` again, the same database
    // A test may change the server's settings before it starts.
    virtual void editServerConfig(nlohmann::json& config) { (void)config; }

    // Changes the saved player record in the documents folder.
    void editPlayerRecord(const std::function<void(nlohmann::json&)>& edit);

    void stopServer();
    std::string serverUrl() const;  // ".../side/velmora/"
    std::string documents;          // this test's documents folder
    std::string dir;                // this test's scratch folder
    int port = 0;

private:
    int serverPid_ = -1;
};

// The JSON of the last "state" line of a run, or null.
nlohmann::json lastState(const RunResult& r);
// Every "state" line of a run, in order.
std::vector<nlohmann::json> states(const RunResult& r);

}  // namespace scenario
