#pragma once
// A fresh kumori-server on a free loopback port with its own database, and
// runs of the headless game against it with a fresh documents folder.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace scenario {

struct RunResult {
    int exitStatus = -1;
    std::vector<nlohmann::json> lines;   // one JSON value per driver command
    std::string stderrText;
};

class ScenarioTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs `kumori --headless` with the script (one command per line) and the
    // given extra flags; the documents folder is kept between runs of a test.
    RunResult runGame(const std::vector<std::string>& script,
                      const std::vector<std::string>& flags = {});

    // A test may change the server's settings before it starts.
    virtual void editServerConfig(nlohmann::json& config) { (void)config; }

    // Changes the saved player record in the documents folder.
    void editPlayerRecord(const std::function<void(nlohmann::json&)>& edit);

    void stopServer();
    std::string serverUrl() const;       // ".../side/velmora/"
    std::string documents;               // this test's documents folder
    std::string dir;                     // this test's scratch folder
    int port = 0;

private:
    int serverPid_ = -1;
};

// The JSON of the last "state" line of a run, or null.
nlohmann::json lastState(const RunResult& r);
// Every "state" line of a run, in order.
std::vector<nlohmann::json> states(const RunResult& r);

}  // namespace scenario
