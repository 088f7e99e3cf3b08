// Every install has its own device id, on both platforms.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "scenario.hpp"

namespace {

using nlohmann::json;

class DeviceScenario : public scenario::ScenarioTest {
protected:
    // Boots until registration is answered and reads the id from the final state. An id that is
    // not a string becomes "", so the caller's comparisons fail instead of the conversion
    // throwing.
    std::string deviceIdOf(const std::vector<std::string>& flags) {
        const scenario::RunResult r =
            runGame({"wait-net 10", "wait 100", "wait-net 10", "wait 100", "state", "quit"}, flags);
        EXPECT_EQ(r.exitStatus, 0) << r.stderrText;
        const json state = scenario::lastState(r);
        EXPECT_EQ(state["scene"], "Controller.screen") << "registered";
        const json id = state["game"]["device_id"];
        return id.is_string() ? id.get<std::string>() : "";
    }
    // A missing file also reads as "", which the check for a given id relies on.
    std::string kept() const {
        std::ifstream f(documents + "/device_id.txt");
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
};

TEST_F(DeviceScenario, EachInstallRegistersWithItsOwnKeptId) {
    const std::string first = deviceIdOf({});
    EXPECT_EQ(first.size(), 36u) << first;
    EXPECT_NE(first, "kumori-device-0001");
    EXPECT_EQ(kept(), first);
    EXPECT_EQ(deviceIdOf({}), first) << "the next start keeps it";

    const std::string firstDocuments = documents;
    // Pointing documents at a fresh directory stands for another install, and kept() follows the
    // same member.
    documents = dir + "/iphone";
    std::filesystem::create_directories(documents);
    const std::string iphone = deviceIdOf({"--platform", "iPhone OS"});
    // Only the length and the difference from the first id are checked, since the value is not
    // known beforehand.
    EXPECT_EQ(iphone.size(), 36u) << "iPhone OS has one too";
    EXPECT_NE(iphone, first) << "another install";

    documents = dir + "/given";
    std::filesystem::create_directories(documents);
    EXPECT_EQ(deviceIdOf({"--device-id", "qa-phone-3"}), "qa-phone-3");
    EXPECT_EQ(kept(), "") << "a given id is not kept";
    // Puts the fixture's own directory back before teardown.
    documents = firstDocuments;
}

}  // namespace
