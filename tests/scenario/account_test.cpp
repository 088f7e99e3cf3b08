// Two devices (two documents folders) against one real server: the record
// goes to the cloud, a transfer moves the player from A to B (same uid, items
// and progress; A starts afresh), wrong passwords are refused and counted, and
// deleting the account leaves nothing of the player but ownerless ledger rows.
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "scenario.hpp"

namespace {

using nlohmann::json;
using scenario::RunResult;

constexpr const char* kTapReply1 = "tap 170 910";
constexpr const char* kTapYes = "tap 470 896";
constexpr const char* kTapSettings = "tap 266 150";  // the header's settings button
constexpr const char* kPassword = "hikkoshi-42";

class AccountScenario : public scenario::ScenarioTest {
protected:
    std::string deviceA() const { return dir + "/a"; }
    std::string deviceB() const { return dir + "/b"; }

    // A player past the prologue and the tutorial, the day's login offer made.
    void newDevice(const std::string& folder, json fields = json::object()) {
        std::filesystem::create_directories(folder);
        json record{{"prologue", 1}, {"tutorial", 1}, {"login_time", 99991231}, {"strength", 100}};
        record.update(fields);
        std::ofstream(folder + "/playerInfo.txt") << record.dump();
    }

    // One run of the game on a device: started, the commands, then its state.
    RunResult on(const std::string& folder, std::vector<std::string> commands) {
        documents = folder;
        std::vector<std::string> script = {"wait-net 10", "wait 100", "wait-net 10", "wait 1500", "wait-net 10"};
        script.insert(script.end(), commands.begin(), commands.end());
        script.insert(script.end(), {"wait 100", "state", "quit"});
        RunResult r = runGame(script);
        EXPECT_EQ(r.exitStatus, 0) << r.stderrText << r.stdoutText;
        return r;
    }

    static std::string file(const std::string& path) {
        std::ifstream f(path);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    static std::string uidOf(const std::string& folder) {
        return json::parse(file(folder + "/userInfo.txt"), nullptr, false).value("uid", "");
    }

    // What the server's database holds.
    std::int64_t count(const std::string& sql, const std::string& bind = "") {
        sqlite3* db = nullptr;
        std::int64_t n = -1;
        if (sqlite3_open_v2((dir + "/server.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(db, 5000);
            sqlite3_stmt* stmt = nullptr;
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
                if (!bind.empty()) sqlite3_bind_text(stmt, 1, bind.c_str(), -1, SQLITE_TRANSIENT);
                const int rc = sqlite3_step(stmt);
                n = rc == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : rc == SQLITE_DONE ? 0 : -1;
            }
            sqlite3_finalize(stmt);
        }
        sqlite3_close(db);
        return n;
    }

    // The answer lines of alerts, in order.
    static std::vector<json> alerts(const RunResult& r) {
        std::vector<json> out;
        for (const auto& l : r.lines)
            if (l.is_object() && l.contains("alert") && !l.contains("scene") && l["alert"].is_object())
                out.push_back(l["alert"]);
        return out;
    }

    // The settings, the transfer page, a new id with the password: the id shown.
    std::string issueOn(const std::string& folder) {
        RunResult r = on(folder, {kTapSettings, "wait 300", "tap-name transfer", "tap-name issue", "tap-name password",
                                  std::string("type ") + kPassword, "tap-name issue_send", "wait-net 10", "wait 100",
                                  "wait-net 10", "wait 100"});
        const json s = scenario::lastState(r);
        EXPECT_EQ(s["account"]["page"], "issued") << r.stdoutText;
        return s["account"]["transfer_id"].is_string() ? s["account"]["transfer_id"].get<std::string>() : "";
    }

    // The transfer entered on a device, confirmed, and its result alert closed.
    RunResult enterOn(const std::string& folder, const std::string& id, const std::string& password) {
        return on(folder, {kTapSettings,
                           "wait 300",
                           "tap-name transfer",
                           "tap-name enter",
                           "tap-name transfer-id-field",
                           "type " + id,
                           "tap-name password",
                           "type " + password,
                           "tap-name enter_send",
                           "alert",
                           "alert-press 1",
                           "wait-net 10",
                           "wait 100",
                           "alert",
                           "alert-press 1",
                           "wait 100",
                           "wait-net 10",
                           "wait 1500",
                           "wait-net 10",
                           "wait 1500"});
    }
};

TEST_F(AccountScenario, ATransferMovesThePlayerToAnotherDeviceAndTheOldOneStartsAfresh) {
    // A plays a reply (phase 1 always lands): books, phase, look and experience change, and go to the cloud.
    newDevice(deviceA(), {{"storyPhase", 1}, {"level", 1}, {"experience", 0}});
    RunResult played = on(deviceA(), {kTapReply1, "wait 400", kTapYes, "wait 4200", "wait 2500", "wait-net 10"});
    const json a = scenario::lastState(played);
    ASSERT_EQ(a["playerInfoData"]["storyPhase"], 2) << played.stdoutText;
    const std::string uid = uidOf(deviceA());
    ASSERT_FALSE(uid.empty());
    EXPECT_GE(a["account"]["version"].get<int>(), 1) << "the record was saved to the cloud";
    EXPECT_EQ(count("SELECT COUNT(*) FROM cloud_saves WHERE uid = ?1", uid), 1);
    // The player holds 7 items on the server.
    ASSERT_EQ(count("UPDATE users SET item = 7 WHERE uid = ?1", uid), 0);

    const std::string id = issueOn(deviceA());
    ASSERT_EQ(id.size(), 10u);

    // B is a device of its own player until the transfer.
    newDevice(deviceB());
    RunResult before = on(deviceB(), {});
    const std::string other = uidOf(deviceB());
    ASSERT_FALSE(other.empty());
    ASSERT_NE(other, uid);

    // A wrong password first: refused, counted, and B stays who it was.
    RunResult wrong = enterOn(deviceB(), id, "not-the-one");
    const auto said = alerts(wrong);
    ASSERT_GE(said.size(), 2u) << wrong.stdoutText;
    EXPECT_EQ(said[1]["message"], "パスワードが違います。（あと4回）");
    EXPECT_EQ(uidOf(deviceB()), other);
    EXPECT_EQ(count("SELECT failures FROM transfers WHERE uid = ?1", uid), 1);

    // Typed as a player might: lower case, with a hyphen.
    std::string typed = id.substr(0, 5) + "-" + id.substr(5);
    for (char& c : typed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    RunResult moved = enterOn(deviceB(), typed, kPassword);
    const auto done = alerts(moved);
    ASSERT_GE(done.size(), 2u) << moved.stdoutText;
    EXPECT_EQ(done[1]["message"], "データの引き継ぎが完了しました。");
    const json b = scenario::lastState(moved);
    EXPECT_EQ(b["scene"], "Controller.play");
    EXPECT_EQ(b["userInfoData"]["id"], uid);
    EXPECT_EQ(b["userInfoData"]["item"], 7);
    for (const char* key : {"storyPhase", "level", "experience", "strength"})
        EXPECT_EQ(b["playerInfoData"][key], a["playerInfoData"][key]) << key;
    EXPECT_EQ(json::parse(file(deviceB() + "/avatar_data.txt"), nullptr, false),
              json::parse(file(deviceA() + "/avatar_data.txt"), nullptr, false));
    EXPECT_EQ(count("SELECT COUNT(*) FROM transfers"), 0) << "the id works once";

    // A's next call is refused as an invalid token: it forgets the player and starts as a new one.
    RunResult after = on(deviceA(), {"wait 100", "wait-net 10", "wait 1000"});
    const json a2 = scenario::lastState(after);
    EXPECT_NE(uidOf(deviceA()), uid);
    EXPECT_FALSE(uidOf(deviceA()).empty()) << "registered afresh";
    EXPECT_EQ(a2["scene"], "Controller.screen") << "the prologue again";
    EXPECT_EQ(a2["playerInfoData"]["prologue"], 0);
    EXPECT_EQ(a2["playerInfoData"]["storyPhase"], 1);
    EXPECT_TRUE(a2["account"]["transfer_id"].is_null());
    // B still plays as the player.
    EXPECT_EQ(scenario::lastState(on(deviceB(), {}))["userInfoData"]["id"], uid);
}

TEST_F(AccountScenario, DeletingTheAccountLeavesOnlyOwnerlessLedgerRows) {
    newDevice(deviceA(), {{"storyPhase", 4}, {"level", 4}});
    on(deviceA(), {"wait 2500", "wait-net 10"});
    const std::string uid = uidOf(deviceA());
    ASSERT_FALSE(uid.empty());
    ASSERT_EQ(count("SELECT COUNT(*) FROM cloud_saves WHERE uid = ?1", uid), 1);
    ASSERT_GE(count("SELECT COUNT(*) FROM ledger WHERE uid = ?1", uid), 1);
    const std::int64_t ledgerRows = count("SELECT COUNT(*) FROM ledger");

    // The first confirmation declined: nothing happens.
    RunResult kept = on(deviceA(), {kTapSettings, "wait 300", "tap-name delete", "alert", "alert-press 2"});
    EXPECT_EQ(uidOf(deviceA()), uid);
    EXPECT_EQ(count("SELECT COUNT(*) FROM users WHERE uid = ?1", uid), 1);

    RunResult r =
        on(deviceA(), {kTapSettings, "wait 300", "tap-name delete", "alert", "alert-press 1", "alert", "alert-press 1",
                       "wait-net 10", "wait 100", "alert", "alert-press 1", "wait 100", "wait-net 10", "wait 1000"});
    const auto said = alerts(r);
    ASSERT_EQ(said.size(), 3u) << r.stdoutText;
    EXPECT_EQ(said[0]["title"], "アカウント削除");
    EXPECT_EQ(said[1]["title"], "最終確認");
    EXPECT_EQ(said[2]["message"], "アカウントを削除しました。ご利用ありがとうございました。");
    const json s = scenario::lastState(r);
    EXPECT_EQ(s["scene"], "Controller.screen") << "a first start: the prologue";
    EXPECT_EQ(s["playerInfoData"]["prologue"], 0);
    EXPECT_NE(uidOf(deviceA()), uid);

    for (const char* table : {"users", "ledger", "cloud_saves", "transfers", "campaign_marks"})
        EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table + " WHERE uid = ?1", uid), 0) << table;
    EXPECT_GE(count("SELECT COUNT(*) FROM ledger WHERE uid IS NULL"), 1);
    // The new player's registration is the only row added.
    EXPECT_EQ(count("SELECT COUNT(*) FROM ledger"), ledgerRows + 1);
}

}  // namespace
