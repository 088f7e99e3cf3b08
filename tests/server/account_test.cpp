// The account calls over loopback: cloud saves, transfer ids, deleting one's account, and the pages of terms.
#include "server_fixture.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <set>

namespace kumori::server::test {
namespace {

using nlohmann::json;

// Helpers for the account calls plus a direct look into the database. Each test registers its own
// players; the limit of three failures lets a test reach the lock with few guesses.
class AccountCalls : public ServerFixture {
protected:
    void configure(Config& c) override {
        c.account.transfer_max_failures = 3;
        c.account.transfer_rate.per_minute = 0;  // the address limit has a test of its own
    }

    FieldList as(const Account& a, FieldList more = {}) {
        FieldList f = {{"token", a.token}, {"uid", a.uid}};
        f.insert(f.end(), more.begin(), more.end());
        return f;
    }

    // version is a string so that malformed numbers can be sent as they are; data is the save as
    // JSON text.
    json save(const Account& a, const std::string& version, const std::string& data) {
        return call("account/save.php", as(a, {{"version", version}, {"data", data}}));
    }

    // On refusal the test is marked failed and an empty id comes back instead of an exception.
    std::string issue(const Account& a, const std::string& password) {
        const json j = call("account/transfer_issue.php", as(a, {{"password", password}}));
        EXPECT_EQ(j["result"], "success") << j.dump();
        return j.value("transfer_id", "");
    }

    // Carries no token or uid: the receiving device proves itself by id and password alone.
    json use(const std::string& id, const std::string& password) {
        return call("account/transfer_use.php", {{"transfer_id", id}, {"password", password}, {"platform", "Android"}});
    }

    // Rows of the server's database.
    std::int64_t count(const std::string& sql) {
        sqlite3* db = nullptr;
        // -1 stands for a query that could not run, which no expected count equals; a result of 0
        // really came from the database.
        std::int64_t n = -1;
        if (sqlite3_open_v2((dir_.path() / "kumori.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* stmt = nullptr;
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
                sqlite3_step(stmt) == SQLITE_ROW)
                n = sqlite3_column_int64(stmt, 0);
            // Both clean-up calls accept null, so they run whichever step failed.
            sqlite3_finalize(stmt);
        }
        sqlite3_close(db);
        return n;
    }
};

// A save maps file names to file contents as strings, so the JSON inside playerInfo.txt is escaped
// once more.
const std::string kRecord = R"({"playerInfo.txt":"{\"storyPhase\":4}","story.txt":"[]","avatar_data.txt":"[]"})";

TEST_F(AccountCalls, ASaveIsKeptAndLoadedWithItsVersion) {
    const Account a = register_user();
    // Before any save, load succeeds with version 0 and an empty object, so the first save can be
    // version 1.
    json j = call("account/load.php", as(a));
    EXPECT_EQ(j["result"], "success");
    EXPECT_EQ(j["version"], 0);
    EXPECT_EQ(j["data"], json::object());

    j = save(a, "1", kRecord);
    EXPECT_EQ(j["result"], "success");
    EXPECT_EQ(j["version"], 1);
    j = call("account/load.php", as(a));
    EXPECT_EQ(j["version"], 1);
    EXPECT_EQ(j["data"], json::parse(kRecord));

    // The race rule: a save whose version is not above the kept one is refused and told the kept version.
    j = save(a, "1", R"({"playerInfo.txt":"other"})");
    EXPECT_EQ(j["result"], false);
    EXPECT_EQ(j["reason"], "stale version");
    EXPECT_EQ(j["version"], 1);
    // Loading again proves that the refused save left the stored one untouched.
    EXPECT_EQ(call("account/load.php", as(a))["data"], json::parse(kRecord));
    EXPECT_EQ(save(a, "2", R"({"playerInfo.txt":"newer"})")["version"], 2);
    EXPECT_EQ(call("account/load.php", as(a))["data"]["playerInfo.txt"], "newer");

    // One player's save is theirs alone.
    const Account b = register_user();
    EXPECT_EQ(call("account/load.php", as(b))["version"], 0);
}

TEST_F(AccountCalls, ABadSaveIsRefusedAndChangesNothing) {
    const Account a = register_user();
    // Version 5 is kept first so that version 6 would be accepted: the cases with 6 are then
    // refused for their data alone.
    ASSERT_EQ(save(a, "5", kRecord)["result"], "success");
    // 48 * 1024 is 49152 letters; with the 21 characters around them the save has 49173 bytes.
    const std::string big = R"({"playerInfo.txt":")" + std::string(48 * 1024, 'x') + R"("})";
    // The versions cover missing, zero, negative, fractional and exponent forms; 9007199254740993
    // is 2^53 + 1, the first whole number a double cannot hold. The data must be an object whose
    // values are strings, so an array, a nested object and a number are refused.
    const struct {
        const char* version;
        std::string data;
        const char* reason;
    } cases[] = {
        {"", kRecord, "bad version"},
        {"0", kRecord, "bad version"},
        {"-6", kRecord, "bad version"},
        {"6.5", kRecord, "bad version"},
        {"1e3", kRecord, "bad version"},
        {"9007199254740993", kRecord, "bad version"},
        {"6", "", "bad data"},
        {"6", "not json", "bad data"},
        {"6", "[]", "bad data"},
        {"6", R"({"playerInfo.txt":{"storyPhase":4}})", "bad data"},
        {"6", R"({"playerInfo.txt":3})", "bad data"},
        {"6", big, "save too large"},
    };
    for (const auto& c : cases) {
        const json j = save(a, c.version, c.data);
        EXPECT_EQ(j["result"], false) << c.version << " " << c.data.substr(0, 40);
        EXPECT_EQ(j["reason"], c.reason) << c.version << " " << c.data.substr(0, 40);
    }
    // One load after the loop checks the cases together: the save from before the loop must still
    // be there.
    const json kept = call("account/load.php", as(a));
    EXPECT_EQ(kept["version"], 5);
    EXPECT_EQ(kept["data"], json::parse(kRecord));
}

TEST_F(AccountCalls, ATransferMovesThePlayerAndLogsTheOldDeviceOut) {
    const Account a = register_user();
    ASSERT_EQ(share(a, "login_share20270103")["result"], "success");  // 3 + 1 items
    ASSERT_EQ(save(a, "7", kRecord)["result"], "success");
    // Called directly because issue() returns only the id and the expiry is checked too.
    const json issued = call("account/transfer_issue.php", as(a, {{"password", "hikkoshi-42"}}));
    ASSERT_EQ(issued["result"], "success");
    const std::string id = issued["transfer_id"];
    ASSERT_EQ(id.size(), 10u);
    EXPECT_EQ(id.find_first_not_of(std::string(kTransferAlphabet)), std::string::npos) << id;
    // Seven days, 604800 seconds.
    EXPECT_EQ(issued["expires_in"], 7 * 24 * 3600);
    EXPECT_GT(issued["expires_at"].get<std::int64_t>(), 0);
    // The password is kept only as an Argon2id hash.
    EXPECT_EQ(count("SELECT COUNT(*) FROM transfers WHERE password_hash LIKE '$argon2id$%'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM transfers WHERE password_hash LIKE '%hikkoshi%'"), 0);

    // Typed by hand: lower case, with a hyphen and spaces.
    const std::string typed = " " + id.substr(0, 5) + "-" + id.substr(5) + " ";
    // An id ACDEFGHJKM would be sent as " acdef-ghjkm ", which the server has to bring back to the
    // issued form.
    std::string lower = typed;
    // tolower needs the value of an unsigned char; a negative char would be undefined behaviour.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const json j = use(lower, "hikkoshi-42");
    ASSERT_EQ(j["result"], "success") << j.dump();
    EXPECT_EQ(j["type"], "transfer");
    EXPECT_EQ(j["profile"]["uid"], a.uid);
    EXPECT_EQ(j["profile"]["item"], 4);
    EXPECT_TRUE(j["profile"].contains("charge_diff"));
    EXPECT_EQ(j["save"]["version"], 7);
    EXPECT_EQ(j["save"]["data"], json::parse(kRecord));
    // The uid stays and only the token changes, which is what shuts the old device out.
    const Account b{a.uid, j["profile"]["token"]};
    EXPECT_NE(b.token, a.token);

    // The old device's token is refused by every call; the new one works.
    for (const std::string& endpoint : GameServer::player_calls()) {
        // The same wide set of fields goes to every call, so that a refusal comes from the token
        // and not from a missing field. Version 8 is above the kept 7, so an accepted save would
        // show in the load further down.
        const json old = call(endpoint, as(a, {{"version", "8"},
                                               {"data", "{}"},
                                               {"password", "another-1"},
                                               {"product_id", "-1"},
                                               {"transaction_id", "tx-old"},
                                               {"deal_token", "d"},
                                               {"type", "x"}}));
        EXPECT_EQ(old["result"], false) << endpoint;
        EXPECT_EQ(old["reason"], "invalid token") << endpoint;
        EXPECT_EQ(old.value("moved", false), true) << endpoint << ": the device left is told the player moved";
    }
    // Only the token the transfer replaced says so: another wrong token is just wrong.
    for (const std::string& token : {std::string(64, 'a'), a.token.substr(1)}) {
        // One token is made up, the other is the old one without its first character: a near match
        // must not count as the replaced token.
        const json wrong = call("user/init.php", {{"token", token}, {"uid", a.uid}});
        EXPECT_EQ(wrong["reason"], "invalid token");
        EXPECT_FALSE(wrong.contains("moved")) << token;
    }
    EXPECT_EQ(call("user/init.php", as(b))["profile"]["item"], 4);
    EXPECT_EQ(call("account/load.php", as(b))["version"], 7);

    // The id works once.
    EXPECT_EQ(use(id, "hikkoshi-42")["reason"], "invalid transfer id");
}

TEST_F(AccountCalls, WrongPasswordsAreCountedAndLockTheId) {
    const Account a = register_user();
    const std::string id = issue(a, "right-pass");
    json j = use(id, "wrong-pass");
    EXPECT_EQ(j["result"], false);
    EXPECT_EQ(j["reason"], "wrong password");
    // Three failures are allowed, so the first wrong guess leaves 2, the next 1 and the third 0.
    EXPECT_EQ(j["remaining"], 2);
    EXPECT_EQ(use(id, "Right-pass")["remaining"], 1);
    EXPECT_EQ(use(id, "x")["remaining"], 0) << "a password no one could have set counts too";
    // With no guesses left even the right password is refused.
    j = use(id, "right-pass");
    EXPECT_EQ(j["result"], false);
    EXPECT_EQ(j["reason"], "transfer locked");
    EXPECT_EQ(call("user/init.php", as(a))["result"], "success") << "the player keeps playing where they are";
    // A new id starts with every guess again and replaces the locked one.
    const std::string again = issue(a, "right-pass");
    EXPECT_NE(again, id);
    EXPECT_EQ(use(id, "right-pass")["reason"], "invalid transfer id");
    EXPECT_EQ(use(again, "right-pass")["result"], "success");
}

TEST_F(AccountCalls, OnlyAGoodPasswordMakesAnId) {
    const Account a = register_user();
    // The limits are 6 to 32 characters: five and 33 fail here, six and 32 pass below. Spaces,
    // tabs and characters beyond ASCII are refused, full-width letters included.
    for (const std::string& bad : std::vector<std::string>{"", "five5", std::string(33, 'a'), "with space", "tab\tbed",
                                                           "パスワード123", "ｐａｓｓｗｏｒｄ"}) {
        const json j = call("account/transfer_issue.php", as(a, {{"password", bad}}));
        EXPECT_EQ(j["result"], false) << bad;
        EXPECT_EQ(j["reason"], "bad password") << bad;
    }
    for (const std::string& good : std::vector<std::string>{"sixsix", std::string(32, 'z'), "P@ss!w0rd#~"}) {
        EXPECT_EQ(issue(a, good).size(), 10u) << good;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM transfers"), 1) << "each new id replaced the one before";
}

TEST_F(AccountCalls, IdsThatCannotBeOnesAreRefusedWithoutALookUp) {
    const Account a = register_user();
    const std::string id = issue(a, "right-pass");
    // The cases are an empty text, one character too few, one too many, ten characters ending in 0
    // or O, which no id contains, and a piece of SQL.
    for (const std::string& bad : std::vector<std::string>{"", id.substr(1), id + "A", id.substr(0, 9) + "0",
                                                           id.substr(0, 9) + "O", "'; DROP TABLE users; --"}) {
        EXPECT_EQ(use(bad, "right-pass")["reason"], "invalid transfer id") << bad;
    }
    // The single row shows 0 failures: texts that cannot be ids use up no guesses.
    EXPECT_EQ(count("SELECT failures FROM transfers"), 0);
    EXPECT_EQ(use(id, "right-pass")["result"], "success");
}

TEST_F(AccountCalls, DeletingTheAccountLeavesOnlyOwnerlessLedgerRows) {
    const Account a = register_user();
    // A second player shows at the end that the deletion reached only one account.
    const Account other = register_user();
    ASSERT_EQ(share(a, "login_share20270103")["result"], "success");
    ASSERT_EQ(consume(a, deal_token(a), "tx-1")["result"], "success");
    ASSERT_EQ(save(a, "1", kRecord)["result"], "success");
    const std::string id = issue(a, "right-pass");

    const json j = call("account/delete.php", as(a));
    EXPECT_EQ(j["result"], "success");

    // The uid is unknown to every call that acts for a player.
    const auto calls = GameServer::player_calls();
    // Makes sure the list holds the calls that matter here; the loop below would pass on an empty
    // list.
    for (const char* endpoint : {"user/init.php", "item/get_item.php", "account/load.php", "account/delete.php"})
        EXPECT_NE(std::find(calls.begin(), calls.end(), endpoint), calls.end()) << endpoint;
    for (const std::string& endpoint : calls) {
        const json after = call(endpoint, as(a, {{"version", "2"},
                                                 {"data", "{}"},
                                                 {"password", "right-pass"},
                                                 {"product_id", "-1"},
                                                 {"transaction_id", "tx-2"},
                                                 {"deal_token", "d"},
                                                 {"type", "again"}}));
        EXPECT_EQ(after["reason"], "invalid token") << endpoint;
        // A deleted player is not a moved one: "moved" belongs to a token replaced by a transfer.
        EXPECT_FALSE(after.contains("moved")) << endpoint;
    }
    EXPECT_EQ(use(id, "right-pass")["reason"], "invalid transfer id");
    for (const char* table : {"users", "ledger", "cloud_saves", "transfers", "campaign_marks"}) {
        // Ledger rows survive only with uid set to NULL, so searching by uid finds none there
        // either.
        EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table + " WHERE uid = '" + a.uid + "'"), 0) << table;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM ledger WHERE uid IS NULL"), 3);  // registration, share, spend
    // The ownerless rows still add up: 3 at registration, 1 for the share, 1 spent, so 3.
    EXPECT_EQ(count("SELECT SUM(delta) FROM ledger WHERE uid IS NULL"), 3 + 1 - 1);
    EXPECT_EQ(call("user/init.php", as(other))["profile"]["item"], 3);
}

TEST_F(AccountCalls, TermsAndPrivacyPagesAreServed) {
    for (const auto& [path, title] : {std::pair{"terms.php", "利用規約"}, {"privacy.php", "プライバシーポリシー"}}) {
        auto res = client().Get(std::string(kBasePath) + path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 200) << path;
        EXPECT_NE(res->body.find(std::string("<h1>") + title + "</h1>"), std::string::npos) << path;
        EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
    }
}

// Puts markup in the title and in one of the texts below it to see both escaped.
class PagesFromSettings : public ServerFixture {
    void configure(Config& c) override { c.account.terms = {"規約 <b>", {"一つ目", "<script>x</script>"}}; }
};

TEST_F(PagesFromSettings, TheTermsComeFromTheSettingsEscaped) {
    auto res = client().Get(std::string(kBasePath) + "terms.php");
    ASSERT_TRUE(res);
    EXPECT_NE(res->body.find("<h1>規約 &lt;b&gt;</h1>"), std::string::npos) << res->body;
    EXPECT_NE(res->body.find("一つ目"), std::string::npos);
    EXPECT_EQ(res->body.find("<script>"), std::string::npos);
}

class TransferRate : public ServerFixture {
    // With these settings three quick calls get through and the next ones are held back.
    void configure(Config& c) override { c.account.transfer_rate = {1, 3, false}; }
};

TEST_F(TransferRate, GuessesFromOneAddressAreLimited) {
    int limited = 0;
    for (int i = 0; i < 5; ++i) {
        // post_raw gives the status and headers. The id has a valid form but was issued to no one,
        // so a guess that passes the limit is answered "invalid transfer id".
        auto res = post_raw("account/transfer_use.php",
                            app_body({{"transfer_id", "ACDEFGHJKM"}, {"password", "guess-" + std::to_string(i)}}),
                            std::string("multipart/form-data; boundary=") + kBoundary);
        if (res.status == 429) {
            ++limited;
            EXPECT_FALSE(res.get_header_value("Retry-After").empty());
        } else {
            EXPECT_EQ(json::parse(res.body)["reason"], "invalid transfer id");
        }
    }
    EXPECT_EQ(limited, 2);
}

TEST(TransferIds, TypedFormsAreNormalised) {
    const struct {
        const char* typed;
        const char* id;
    } cases[] = {
        {"ACDEF-GHJKM", "ACDEFGHJKM"},
        {"acdef ghjkm", "ACDEFGHJKM"},
        {"  AC-DE-FG-HJ-KM ", "ACDEFGHJKM"},
        {"ACDEFGHJK", ""},
        {"ACDEFGHJKMN", ""},
        {"ACDEFGHJK0", ""},
        {"ACDEFGHJKI", ""},
        {"ACDEFGHJＫＭ", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(normalized_transfer_id(c.typed), c.id) << c.typed;
}

}  // namespace
}  // namespace kumori::server::test
