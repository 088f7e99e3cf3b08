// The boot against a real server: first start, returning player, broken cache.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "scenario.hpp"

namespace {

using nlohmann::json;
using scenario::RunResult;

// The record of a new player once the counters have started.
const json kFreshRecord = {
    {"login_time", 0},   {"strength", 100}, {"strengthLimit", 20}, {"experience", 0}, {"experienceLimit", 20},
    {"potionLimit", 20}, {"storyPhase", 1}, {"prologue", 0},       {"epilogue", 0},   {"twitter", 0},
    {"review", 0},       {"tutorial", 0},   {"login_num", 0},      {"level", 1},      {"lap", 1},
    {"share_date", 0},   {"is_share", 1},   {"is_fever", 0},       {"fevering", 0},   {"shareing", 0},
    {"feverTime", 0},    {"feverShare", 0}, {"charge_diff", 3600}, {"chargeShare", 0}};

// The state printed before any frame ran (nothing answered yet), and the
// state once every request is answered.
const std::vector<std::string> kBootScript = {"state",    "wait-net 10", "wait 100", "wait-net 10",
                                              "wait 100", "state",       "quit"};

// Every boot() in a test runs the game over the same documents folder, so what one run saves is
// what the next one finds: a second boot() is a returning player unless the test clears or edits
// the files in between.
class BootScenario : public scenario::ScenarioTest {
protected:
    std::string documentPath(const std::string& name) const { return documents + "/" + name; }
    // Tells three outcomes apart: no value when the file can't be opened, a JSON null when its
    // text doesn't parse, otherwise the parsed document. Tests therefore check both the optional
    // and is_object() before they read a field.
    std::optional<json> readDocument(const std::string& name) const {
        std::ifstream f(documentPath(name));
        if (!f) return std::nullopt;
        std::stringstream ss;
        ss << f.rdbuf();
        // The false turns off exceptions, so broken text comes back as a discarded value instead
        // of ending the test with a throw.
        auto j = json::parse(ss.str(), nullptr, false);
        if (j.is_discarded()) return json();
        return j;
    }
    void writeDocument(const std::string& name, const std::string& text) const {
        std::ofstream(documentPath(name)) << text;
    }
    // Picks the first answer carrying a "scene" key. With kBootScript that is the state asked for
    // ahead of any wait, while scenario::lastState gives the one after the requests. A run that
    // printed no state yields null, which callers must rule out before indexing.
    static json firstState(const RunResult& r) {
        for (const auto& l : r.lines)
            if (l.is_object() && l.contains("scene")) return l;
        return nullptr;
    }
    RunResult boot() {
        RunResult r = runGame(kBootScript);
        // EXPECT rather than ASSERT, since GoogleTest's ASSERT macros return without a value and
        // can't be used in a function that returns one. A bad exit is recorded and the test
        // carries on with whatever was printed.
        EXPECT_EQ(r.exitStatus, 0) << r.stderrText;
        return r;
    }
};

TEST_F(BootScenario, FirstStartRegistersAndMovesOnToTheStoryScreen) {
    RunResult r = boot();
    const json before = firstState(r);
    ASSERT_TRUE(before.is_object()) << r.stderrText;
    EXPECT_EQ(before["scene"], "Controller.start");
    // The whole record is compared, so a default that is added, dropped or changed fails here
    // until kFreshRecord matches it.
    EXPECT_EQ(before["playerInfoData"], kFreshRecord) << "the defaults, then the two counters";
    EXPECT_EQ(before["userInfoData"], json::object());
    EXPECT_TRUE(before["game"]["isDeveloped"]) << "restricted until the ads reply";

    const json after = scenario::lastState(r);
    EXPECT_EQ(after["scene"], "Controller.screen");
    EXPECT_EQ(after["previousScene"], "Controller.start");
    EXPECT_TRUE(after["userInfoData"].contains("id"));
    EXPECT_TRUE(after["userInfoData"].contains("token"));
    EXPECT_FALSE(after["game"]["isDeveloped"]) << "the local server shows the wall";

    auto record = readDocument("playerInfo.txt");
    ASSERT_TRUE(record && record->is_object());
    EXPECT_TRUE(record->contains("beganTime"));
    // beganTime is a stamp with no fixed value, so only its presence is checked; it is taken out
    // of a copy before the exact comparison.
    json withoutStamp = *record;
    withoutStamp.erase("beganTime");
    EXPECT_EQ(withoutStamp, kFreshRecord);

    auto cache = readDocument("userInfo.txt");
    ASSERT_TRUE(cache && cache->is_object());
    // The same identity goes by "uid" in the cache file and by "id" in the state.
    EXPECT_EQ((*cache)["uid"], after["userInfoData"]["id"]);
    struct stat st {};
    ASSERT_EQ(stat(documentPath("userInfo.txt").c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the cache holds the token";
}

TEST_F(BootScenario, ASecondStartReplaysTheCacheBeforeTheServerAnswers) {
    boot();
    auto cache = readDocument("userInfo.txt");
    ASSERT_TRUE(cache && cache->is_object());
    const json uid = (*cache)["uid"];
    // Copied before the cache is altered; a reference would follow the edit to 99 and the last
    // checks would compare against the wrong count.
    const json serverItems = (*cache)["item"];
    // A stale count in the cache: the server's answer replaces it.
    (*cache)["item"] = 99;
    writeDocument("userInfo.txt", cache->dump());

    RunResult r = boot();
    const json before = firstState(r);
    ASSERT_TRUE(before.is_object()) << r.stderrText;
    EXPECT_EQ(before["scene"], "Controller.screen") << "moved on before any answer";
    // 99 exists only in the edited file, so seeing it here proves that this state came from the
    // cache and not from a reply.
    EXPECT_EQ(before["userInfoData"]["item"], 99);
    EXPECT_EQ(before["userInfoData"]["id"], uid);

    const json after = scenario::lastState(r);
    EXPECT_EQ(after["scene"], "Controller.screen");
    EXPECT_EQ(after["userInfoData"]["id"], uid) << "the same user, not a new registration";
    EXPECT_EQ(after["userInfoData"]["item"], serverItems);
    EXPECT_EQ((*readDocument("userInfo.txt"))["item"], serverItems);
}

TEST_F(BootScenario, AnUnusableCacheLeadsToRegistration) {
    // Three ways to be unusable: text cut off in mid-string, a valid object with a uid but no
    // token, and valid JSON that is not an object.
    for (const char* broken : {"{\"uid\": \"abc", "{\"uid\": \"someone\"}", "[]"}) {
        SCOPED_TRACE(broken);
        // Each round registers and writes a good cache, so the folder is emptied to keep the next
        // round from starting with it.
        std::filesystem::remove_all(documents);
        std::filesystem::create_directories(documents);
        writeDocument("userInfo.txt", broken);
        RunResult r = boot();
        const json before = firstState(r);
        ASSERT_TRUE(before.is_object()) << r.stderrText;
        EXPECT_EQ(before["scene"], "Controller.start");
        const json after = scenario::lastState(r);
        EXPECT_EQ(after["scene"], "Controller.screen");
        auto cache = readDocument("userInfo.txt");
        ASSERT_TRUE(cache && cache->is_object());
        EXPECT_TRUE(cache->contains("token"));
        EXPECT_NE((*cache)["uid"], "someone");
    }
}

TEST_F(BootScenario, WithoutAServerTheLaunchPictureStaysAndTheClientAlerts) {
    stopServer();
    std::vector<std::string> script;
    // Each refused attempt is retried 50 ms later, up to 100 attempts.
    for (int i = 0; i < 130; ++i) {
        // The 60 ms wait outlasts the 50 ms retry gap, so a retry can fall due in every round. The
        // waits alone add up to 130 x 60 = 7800 ms, against 100 x 50 = 5000 ms of gaps.
        script.push_back("wait-net 2");
        script.push_back("wait 60");
    }
    script.push_back("state");
    script.push_back("quit");
    RunResult r = runGame(script);
    const json after = scenario::lastState(r);
    ASSERT_TRUE(after.is_object()) << r.stderrText;
    EXPECT_EQ(after["scene"], "Controller.start");
    EXPECT_TRUE(after["game"]["isDeveloped"]);
    EXPECT_FALSE(after["alert"].is_null()) << "the connection alert";
    EXPECT_EQ(after["userInfoData"], json::object());
}

// The server's database restored from before the player registered: the
// token it no longer knows leads to a registration afresh on that start, and
// the player's own progress stays as it was.
TEST_F(BootScenario, ATokenTheServerForgotLeadsToANewIdentityAndKeepsTheProgress) {
    const json registered = lastState(boot());
    ASSERT_TRUE(registered.is_object());
    const json firstId = registered["userInfoData"]["id"];
    // Values other than the fresh record's 1, 1 and 0, so that progress being reset would show in
    // the checks below.
    editPlayerRecord([](json& r) {
        r["storyPhase"] = 4;
        r["level"] = 4;
        r["prologue"] = 1;
    });
    stopServer();
    // SQLite may keep committed data in the -wal file, so it goes together with the database and
    // its -shm index. This happens between stopServer and startServer, while no process has them
    // open. Removing a file that isn't there is no error.
    for (const char* f : {"/server.db", "/server.db-wal", "/server.db-shm"}) std::filesystem::remove(dir + f);
    startServer();

    // The documents folder was left alone, so this start still brings the token issued under the
    // deleted database.
    const json again = lastState(boot());
    ASSERT_TRUE(again.is_object());
    EXPECT_NE(again["userInfoData"]["id"], firstId);
    EXPECT_TRUE(again["userInfoData"]["token"].is_string());
    EXPECT_EQ(again["userInfoData"]["item"], 3) << "a new player's items, so consumes work again";
    EXPECT_EQ(again["playerInfoData"]["storyPhase"], 4);
    EXPECT_EQ(again["playerInfoData"]["level"], 4);

    // The next start is known by that new identity.
    const json third = lastState(boot());
    EXPECT_EQ(third["userInfoData"]["id"], again["userInfoData"]["id"]);
    // Both id and token must match the previous run's: yet another registration would have
    // replaced them.
    EXPECT_EQ(third["userInfoData"]["token"], again["userInfoData"]["token"]);
}

}  // namespace
