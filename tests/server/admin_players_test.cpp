// The console's player tools on SQLite and PostgreSQL: search, grants with a reason, bans, export, deletion.
#include "admin_fixture.hpp"
#include "crypto.hpp"

#include <sqlite3.h>

namespace kumori::server::test {
namespace {

// Drives the console's player calls over HTTP and checks the effect from several sides: the JSON
// answer, the stored player, the ledger, the audit log and what the game's own endpoints say
// afterwards. Set-up logs in a support operator, whose session the tests share through op_; init
// plays the game client and body_of turns answers into JSON. Tests on this fixture run once per
// database backend. The last test stands apart: it writes an older SQLite file by hand and opens
// it with SqliteStorage directly, without a server.
class AdminPlayers : public AdminFixture {
protected:
    // The base set-up must run first, because adding an account and logging in need the storage
    // and the listener it prepares.
    void SetUp() override {
        AdminFixture::SetUp();
        // A skip raised inside the base SetUp returns from that function only. Without this check
        // the account and login steps would still run on a backend that was never set up.
        if (IsSkipped()) return;
        add_account("sup", AdminRole::support);
        op_ = login("sup");
    }

    // A request that got no answer gives a null JSON value, and a body that is not JSON gives a
    // discarded value instead of an exception, so a broken answer shows up as a failed comparison
    // in the test that asked.
    nlohmann::json body_of(const httplib::Result& res) {
        if (!res) return nullptr;
        return nlohmann::json::parse(res->body, nullptr, false);
    }

    // Calls the game as the player's client would. The device id matters most here: a call from an
    // id other than the registered one adds a second device to the player, which the search,
    // export and deletion tests rely on.
    nlohmann::json init(const Account& a, const std::string& device = "device-1") {
        return game_call("user/init.php", {{"token", a.token},
                                           {"uid", a.uid},
                                           {"app_ver", "1.3.0"},
                                           {"platform", "iOS"},
                                           {"model", "iPhone"},
                                           {"platform_ver", "17"},
                                           {"device_id", device}});
    }

    Operator op_;
};

INSTANTIATE_TEST_SUITE_P(Backends, AdminPlayers, ::testing::Values(Backend::sqlite, Backend::postgresql), backend_name);

// A player is found by uid, or by any device id they registered or called from.
TEST_P(AdminPlayers, FindsAPlayerByUidOrByAnyOfTheirDevices) {
    const Account a = register_player("phone-a");
    const Account b = register_player("phone-b");
    // The answer is not needed; the call is made so that tablet-a is recorded for player a.
    init(a, "tablet-a");  // the same player from a second device
    // A query string and the exact uids it must return, so an extra match fails as surely as a
    // missing one.
    struct Case {
        std::string query;
        std::vector<std::string> uids;
    };
    // An unknown uid is an empty list with status 200, not an error. The last query is a
    // percent-encoded piece of SQL with a quote in it; it must be compared as a plain device id
    // and match nobody, where pasting it into the statement would match every player.
    const std::vector<Case> cases = {
        {"uid=" + a.uid, {a.uid}},
        {"uid=" + b.uid, {b.uid}},
        {"device_id=phone-a", {a.uid}},
        {"device_id=tablet-a", {a.uid}},
        {"device_id=phone-b", {b.uid}},
        {"uid=nobody", {}},
        {"device_id=%27%20OR%201%3D1%20--", {}},
    };
    for (const Case& k : cases) {
        auto res = op_.get("/admin/api/players?" + k.query);
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200) << k.query;
        std::vector<std::string> got;
        // The parsed body needs a name of its own. Looping over body_of(res)["players"] directly
        // would keep a reference into a temporary that, before C++23, is destroyed before the
        // first pass.
        const auto found = body_of(res);
        for (const auto& p : found["players"]) got.push_back(p["uid"]);
        EXPECT_EQ(got, k.uids) << k.query;
    }
    // Exactly one filter is required: none at all and both together are each a bad request.
    for (const std::string q : {"", "uid=a&device_id=b"}) EXPECT_EQ(op_.get("/admin/api/players?" + q)->status, 400);

    // The page lists both devices and the last time each was seen.
    const auto page = body_of(op_.get("/admin/api/players/" + a.uid));
    ASSERT_EQ(page["devices"].size(), 2u) << page.dump();
    // The player keeps the device they registered with, although the latest call came from
    // tablet-a.
    EXPECT_EQ(page["player"]["device_id"], "phone-a");
    // Greater or equal, because registration and the last call can carry the same timestamp.
    EXPECT_GE(page["player"]["last_seen"].get<std::int64_t>(), page["player"]["created_at"].get<std::int64_t>());
    EXPECT_EQ(op_.get("/admin/api/players/nobody")->status, 404);
}

// A grant needs a whole number other than 0 and a reason; a bad request changes nothing.
TEST_P(AdminPlayers, RefusesAGrantWithoutAReasonOrANumber) {
    const Account a = register_player();
    const std::string path = "/admin/api/players/" + a.uid + "/grant";
    // Each body breaks one rule and is otherwise valid, so a 400 points at that rule: reason
    // missing, blank, 501 characters long or not a string, then count zero, a string, a fraction,
    // 100001 or missing. A new rule needs a row of its own here.
    const std::vector<nlohmann::json> bad = {
        {{"items", 5}},
        {{"items", 5}, {"reason", "   "}},
        {{"items", 5}, {"reason", std::string(501, 'x')}},
        {{"items", 5}, {"reason", 7}},
        {{"items", 0}, {"reason", "zero"}},
        {{"items", "5"}, {"reason", "text"}},
        {{"items", 1.5}, {"reason", "half"}},
        {{"items", 100001}, {"reason", "too many"}},
        {{"reason", "no count"}},
    };
    for (const auto& b : bad) {
        auto res = op_.send("POST", path, b);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400) << b.dump();
    }
    // A player starts with 3 items from registration, so 3 means none of the refused grants was
    // applied in part.
    EXPECT_EQ(storage_->find_user(a.uid)->item, 3);
    // The body is valid this time, so the 404 can only come from the unknown uid.
    EXPECT_EQ(op_.send("POST", "/admin/api/players/nobody/grant", {{"items", 1}, {"reason", "r"}})->status, 404);
    // Refused requests must leave no audit entry either, including the one for the unknown player.
    EXPECT_TRUE(AdminData(*storage_).audit_log({"sup", "player.grant", "", 0, 50}).empty());
}

// A grant and a revoke each write one ledger row naming the operator and the reason, and an audit entry with the
// count before and after; a revoke past the balance is refused whole.
TEST_P(AdminPlayers, GrantsAndRevokesWithALedgerRowAndAnAuditEntry) {
    const Account a = register_player();
    // Registration gave 3 items, so 5 more make the 8 expected in the answer.
    auto grant = op_.send("POST", "/admin/api/players/" + a.uid + "/grant", {{"items", 5}, {"reason", "lost items"}});
    ASSERT_TRUE(grant);
    ASSERT_EQ(grant->status, 200) << grant->body;
    EXPECT_EQ(body_of(grant)["item"], 8);
    // 8 - 9 would be -1. The request is well formed but conflicts with the balance, hence 409
    // rather than 400, and it must not be cut down to what the player has: the next revoke still
    // starts from 8 and ends at 6.
    auto over = op_.send("POST", "/admin/api/players/" + a.uid + "/grant", {{"items", -9}, {"reason", "too far"}});
    EXPECT_EQ(over->status, 409);
    auto revoke = op_.send("POST", "/admin/api/players/" + a.uid + "/grant", {{"items", -2}, {"reason", "double"}});
    ASSERT_EQ(revoke->status, 200);
    EXPECT_EQ(body_of(revoke)["item"], 6);

    EXPECT_EQ(storage_->find_user(a.uid)->item, 6);
    // The stored count and the sum of the ledger must agree: 3 + 5 - 2 = 6. A refused revoke that
    // still left a row would make the sum -3.
    EXPECT_EQ(storage_->ledger_sum(a.uid), 6);
    // The game sees the new count at once.
    EXPECT_EQ(game_call("item/get_item.php", {{"token", a.token}, {"uid", a.uid}, {"product_id", "2"}})["my_item"], 6);

    // Rows come newest first, so a limit of 2 shows the revoke and then the grant and leaves the
    // registration row for the next page.
    const auto page = body_of(op_.get("/admin/api/players/" + a.uid + "?ledger_limit=2"));
    ASSERT_EQ(page["ledger"].size(), 2u);
    EXPECT_EQ(page["ledger"][0]["delta"], -2);
    EXPECT_EQ(page["ledger"][0]["reason"], "double");
    EXPECT_EQ(page["ledger"][1]["delta"], 5);
    EXPECT_EQ(page["ledger"][1]["operator"], "sup");
    EXPECT_EQ(page["ledger"][1]["reason"], "lost items");
    EXPECT_EQ(page["ledger"][1]["kind"], "console");
    // The next page holds the registration's row alone.
    const auto older = body_of(op_.get("/admin/api/players/" + a.uid + "?ledger_limit=2&ledger_before=" +
                                       std::to_string(page["ledger_next"].get<std::int64_t>())));
    ASSERT_EQ(older["ledger"].size(), 1u);
    EXPECT_EQ(older["ledger"][0]["kind"], "register");
    EXPECT_TRUE(older["ledger_next"].is_null());

    // Two entries for three requests, since the refused revoke is not logged. The same endpoint
    // logs a positive count as player.grant and a negative one as player.revoke, newest first.
    const auto audit = body_of(op_.get("/admin/api/audit?target=player/" + a.uid))["entries"];
    ASSERT_EQ(audit.size(), 2u) << audit.dump();
    EXPECT_EQ(audit[0]["action"], "player.revoke");
    EXPECT_EQ(audit[1]["action"], "player.grant");
    EXPECT_EQ(audit[1]["operator"], "sup");
    EXPECT_EQ(audit[1]["old"]["item"], 3);
    EXPECT_EQ(audit[1]["new"]["item"], 8);
    EXPECT_EQ(audit[1]["new"]["reason"], "lost items");
}

// A banned player's calls are answered exactly as calls with a wrong token; lifting the ban lets them back in.
TEST_P(AdminPlayers, ABannedPlayerIsAnsweredAsAnInvalidToken) {
    const Account a = register_player();
    const Account other = register_player("other");
    // The reference answer, taken before the ban. Later answers are compared with this whole JSON
    // value, so even an extra field that gave the ban away would fail.
    const auto wrong = game_call("user/init.php", {{"token", "not-the-token"}, {"uid", a.uid}});
    // Fetched while the player may still call, so that the spend tried during the ban carries a
    // real deal token and is refused for the ban, not for a missing token.
    const auto item = game_call("item/get_item.php", {{"token", a.token}, {"uid", a.uid}, {"product_id", "2"}});
    const std::string deal = item["deal_token"];
    // A ban without a reason must not take effect: the valid ban on the next line expects 200, and
    // banning an already banned player answers 409.
    EXPECT_EQ(op_.send("POST", "/admin/api/players/" + a.uid + "/ban", nlohmann::json::object())->status, 400);
    ASSERT_EQ(op_.send("POST", "/admin/api/players/" + a.uid + "/ban", {{"reason", "cheating"}})->status, 200);
    EXPECT_EQ(op_.send("POST", "/admin/api/players/" + a.uid + "/ban", {{"reason", "again"}})->status, 409);

    // The calls differ in what they do, from reading to sharing to spending, because the ban has
    // to hold on each endpoint and not just at start-up.
    const std::vector<std::pair<std::string, FieldList>> calls = {
        {"user/init.php", {{"token", a.token}, {"uid", a.uid}}},
        {"item/get_item.php", {{"token", a.token}, {"uid", a.uid}, {"product_id", "2"}}},
        {"incentive/share.php", {{"token", a.token}, {"uid", a.uid}, {"type", "line"}}},
        {"item/consume_unmanaged.php",
         {{"token", a.token}, {"uid", a.uid}, {"product_id", "-1"}, {"transaction_id", "tx-1"}, {"deal_token", deal}}},
    };
    for (const auto& [endpoint, fields] : calls) EXPECT_EQ(game_call(endpoint, fields), wrong) << endpoint;
    EXPECT_EQ(init(other)["result"], "success") << "another player is untouched";

    ASSERT_EQ(op_.send("DELETE", "/admin/api/players/" + a.uid + "/ban", {{"reason", "appeal"}})->status, 200);
    // Lifting a ban that is no longer there is a conflict, the mirror of banning twice.
    EXPECT_EQ(op_.send("DELETE", "/admin/api/players/" + a.uid + "/ban", {{"reason", "appeal"}})->status, 409);
    EXPECT_EQ(init(a)["result"], "success");
    // Compared with the count read before the ban. Had the refused consume call gone through, the
    // profile would show fewer items.
    EXPECT_EQ(init(a)["profile"]["item"], item["my_item"]) << "the banned player's spend spent nothing";
    // Five ban and unban requests were sent, but only the two that changed something are logged;
    // the 400 and both 409s are not.
    const auto audit = body_of(op_.get("/admin/api/audit?target=player/" + a.uid))["entries"];
    ASSERT_EQ(audit.size(), 2u);
    EXPECT_EQ(audit[0]["action"], "player.unban");
    EXPECT_EQ(audit[1]["action"], "player.ban");
    EXPECT_EQ(audit[1]["new"]["reason"], "cheating");
}

// The export holds what is kept about the player, and none of the secrets standing for their token.
TEST_P(AdminPlayers, ExportsEverythingHeldAboutAPlayerButTheSecrets) {
    const Account a = register_player("phone-a");
    // Adds a second device, so the export has to list more than the one kept from registration.
    init(a, "tablet-a");
    // 3 from registration and 2 from this grant give the 5 items and the two ledger rows expected
    // in the export.
    ASSERT_EQ(op_.send("POST", "/admin/api/players/" + a.uid + "/grant", {{"items", 2}, {"reason", "gift"}})->status,
              200);
    auto res = op_.get("/admin/api/players/" + a.uid + "/export");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    EXPECT_NE(res->get_header_value("Content-Disposition").find("attachment"), std::string::npos);
    const auto j = body_of(res);
    EXPECT_EQ(j["player"]["uid"], a.uid);
    EXPECT_EQ(j["player"]["item"], 5);
    EXPECT_EQ(j["ledger"].size(), 2u);
    EXPECT_EQ(j["devices"].size(), 2u);
    // These three are checked by key only: the sections must be present even though this test puts
    // nothing in them.
    EXPECT_TRUE(j.contains("campaign_marks"));
    EXPECT_TRUE(j.contains("cloud_save"));
    EXPECT_TRUE(j.contains("events"));
    // The raw body is searched rather than single fields, so the token or its SHA-256 digest is
    // caught under whatever key it might appear.
    EXPECT_EQ(res->body.find(a.token), std::string::npos);
    EXPECT_EQ(res->body.find(sha256_hex(a.token)), std::string::npos);
    // Reading out a player's data is logged like a change, although it alters nothing.
    EXPECT_EQ(body_of(op_.get("/admin/api/audit?action=player.export"))["entries"].size(), 1u);
    EXPECT_EQ(op_.get("/admin/api/players/nobody/export")->status, 404);
}

// Deleting removes the identity and the items; the ledger keeps its rows without the uid; the act is logged.
TEST_P(AdminPlayers, DeletesThePlayerAndKeepsTheLedgerRowsWithoutThem) {
    const Account a = register_player("phone-a");
    // The second player is the control: their row, device and session with the game must survive
    // the deletion.
    const Account b = register_player("phone-b");
    init(a, "tablet-a");
    // The ban gives the player a row in player_bans, so the check below that the table is empty
    // for this uid proves a removal.
    ASSERT_EQ(op_.send("POST", "/admin/api/players/" + a.uid + "/ban", {{"reason", "request"}})->status, 200);
    // Both registrations wrote a row, so this is 2, and the ban adds none. Deletion must leave the
    // total alone while one of the rows loses its uid.
    const auto rows_before = storage_->query("SELECT COUNT(*) FROM ledger", {});
    EXPECT_EQ(op_.send("DELETE", "/admin/api/players/" + a.uid, nlohmann::json::object())->status, 400);
    ASSERT_EQ(op_.send("DELETE", "/admin/api/players/" + a.uid, {{"reason", "privacy request"}})->status, 200);

    EXPECT_FALSE(storage_->find_user(a.uid));
    EXPECT_EQ(storage_->query("SELECT COUNT(*) FROM ledger", {}), rows_before);
    EXPECT_EQ(storage_->query("SELECT COUNT(*) FROM ledger WHERE uid = $1", {a.uid})[0][0], "0");
    // Only the deleted player's registration row is detached. Two here would mean the other
    // player's history was cut loose as well. Counts come back from query as text.
    EXPECT_EQ(storage_->query("SELECT COUNT(*) FROM ledger WHERE uid IS NULL", {})[0][0], "1");
    // The tables keyed by uid that must hold nothing about the player afterwards. A new table of
    // that kind belongs in this list too.
    for (const char* sql :
         {"SELECT COUNT(*) FROM player_devices WHERE uid = $1", "SELECT COUNT(*) FROM player_bans WHERE uid = $1",
          "SELECT COUNT(*) FROM campaign_marks WHERE uid = $1"}) {
        EXPECT_EQ(storage_->query(sql, {a.uid})[0][0], "0") << sql;
    }
    EXPECT_TRUE(body_of(op_.get("/admin/api/players?device_id=tablet-a"))["players"].empty());
    EXPECT_EQ(body_of(op_.get("/admin/api/players?device_id=phone-b"))["players"].size(), 1u);
    // To the game a deleted player looks like one with a wrong token; nothing in the answer says
    // that the account once existed.
    EXPECT_EQ(init(a)["reason"], "invalid token");
    EXPECT_EQ(init(b)["result"], "success");
    // The second deletion finds nobody and must add no audit entry, which the count of 1 below
    // confirms.
    EXPECT_EQ(op_.send("DELETE", "/admin/api/players/" + a.uid, {{"reason", "again"}})->status, 404);

    const auto audit = body_of(op_.get("/admin/api/audit?action=player.delete"))["entries"];
    ASSERT_EQ(audit.size(), 1u);
    // The uid stays in the log as the target, so that the act can be traced, while the whole entry
    // is searched to show that the device id does not.
    EXPECT_EQ(audit[0]["target"], "player/" + a.uid);
    EXPECT_EQ(audit[0]["new"]["reason"], "privacy request");
    EXPECT_EQ(audit[0].dump().find("phone-a"), std::string::npos) << "no device id kept in the log";
}

// A player's own profile settings win over the defaults in the game's answers; the server's members stay its own.
TEST_P(AdminPlayers, SetsAPlayersOwnProfileSettings) {
    const Account a = register_player();
    const std::string path = "/admin/api/players/" + a.uid + "/profile";
    // In order: no reason, two attempts to set members that belong to the server (item and uid), a
    // profile that is not an object, and no profile at all.
    for (const nlohmann::json& bad : std::vector<nlohmann::json>{
             {{"profile", {{"rare_item", 2}}}},
             {{"profile", {{"item", 99}}}, {"reason", "more items"}},
             {{"profile", {{"uid", "other"}}}, {"reason", "r"}},
             {{"profile", "text"}, {"reason", "r"}},
             {{"reason", "no profile"}},
         }) {
        EXPECT_EQ(op_.send("PUT", path, bad)->status, 400) << bad.dump();
    }
    // An empty profile object passes the checks, so the 404 comes from the unknown uid.
    EXPECT_EQ(
        op_.send("PUT", "/admin/api/players/nobody/profile", {{"profile", nlohmann::json::object()}, {"reason", "r"}})
            ->status,
        404);
    ASSERT_EQ(op_.send("PUT", path, {{"profile", {{"rare_item", 2}}}, {"reason", "tester"}})->status, 200);
    // Read through the game's own call: the override shows up beside the item count and uid, which
    // still come from the player's record.
    const auto profile = init(a)["profile"];
    EXPECT_EQ(profile["rare_item"], 2);
    EXPECT_EQ(profile["item"], 3);
    EXPECT_EQ(profile["uid"], a.uid);
    const auto audit = body_of(op_.get("/admin/api/audit?action=player.profile"))["entries"];
    ASSERT_EQ(audit.size(), 1u);
    // The old value is an empty object, which also shows that none of the refused bodies above was
    // stored.
    EXPECT_EQ(audit[0]["old"]["profile"], nlohmann::json::object());
    EXPECT_EQ(audit[0]["new"]["profile"]["rare_item"], 2);
}

// Looking at a player is open to the roles tried here, while granting and exporting need support
// or owner. Support is not in the table because the fixture's own operator has that role and the
// other tests act through it.
TEST_P(AdminPlayers, OnlySupportAndOwnerActOnPlayers) {
    const Account a = register_player();
    add_account("own", AdminRole::owner);
    add_account("edi", AdminRole::editor);
    add_account("vie", AdminRole::viewer);
    // A role's account name and the status its grant and export calls must get; reading is
    // expected to give 200 in each row.
    struct Case {
        std::string name;
        int acts;
    };
    for (const Case& k : std::vector<Case>{{"own", 200}, {"edi", 403}, {"vie", 403}}) {
        const Operator op = login(k.name);
        // Both the JSON call and the page for people are read, since each has to let the role in.
        EXPECT_EQ(op.get("/admin/api/players/" + a.uid)->status, 200) << k.name;
        EXPECT_EQ(op.get("/admin/players/" + a.uid)->status, 200) << k.name;
        EXPECT_EQ(op.send("POST", "/admin/api/players/" + a.uid + "/grant", {{"items", 1}, {"reason", "r"}})->status,
                  k.acts)
            << k.name;
        EXPECT_EQ(op.get("/admin/api/players/" + a.uid + "/export")->status, k.acts) << k.name;
    }
}

// A database file from before the console (its ledger without operator and reason) opens with its rows kept,
// and takes the console's grants.
TEST(AdminStorage, OpensAnOlderSqliteFileAndKeepsItsLedger) {
    // Declared before the storage, so it is destroyed after it and outlives the open database
    // file.
    TempDir dir;
    const std::string path = (dir.path() / "old.db").string();
    {
        // The old file is written through the plain SQLite API in a scope of its own and closed
        // before SqliteStorage opens it, so the storage meets it as a file left by an earlier run.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        // The ledger has no operator or reason column, and user_version 3 marks the schema's age.
        // Keep this text frozen when the current schema changes: it stands for files that already
        // exist.
        const char* old = R"sql(
CREATE TABLE users (uid TEXT PRIMARY KEY, token_hash TEXT NOT NULL, item INTEGER NOT NULL DEFAULT 0 CHECK (item >= 0),
  consume_count INTEGER NOT NULL DEFAULT 0, deal_token TEXT, profile TEXT NOT NULL DEFAULT '{}',
  app_ver TEXT, platform TEXT, model TEXT, platform_ver TEXT, device_id TEXT, created_at INTEGER NOT NULL);
CREATE TABLE ledger (id INTEGER PRIMARY KEY, uid TEXT REFERENCES users(uid), kind TEXT NOT NULL, ref TEXT,
  product_id TEXT, delta INTEGER NOT NULL, balance INTEGER NOT NULL CHECK (balance >= 0), created_at INTEGER NOT NULL);
INSERT INTO users (uid, token_hash, item, created_at) VALUES ('u1', 'h', 3, 1);
INSERT INTO ledger (uid, kind, delta, balance, created_at) VALUES ('u1', 'register', 3, 3, 1);
PRAGMA user_version = 3;
)sql";
        ASSERT_EQ(sqlite3_exec(db, old, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    // Opening is what brings the file up to date; no separate upgrade call is made.
    SqliteStorage s(path);
    EXPECT_EQ(s.ledger_sum("u1"), 3);
    // The insert names the two newer columns, so it fails unless opening the file added them.
    ASSERT_TRUE(
        s.transact({{"INSERT INTO ledger (uid, kind, delta, balance, created_at, operator, reason)"
                     " VALUES ('u1', 'console', 1, 4, 2, 'sup', 'why')",
                     {}}}));
    EXPECT_EQ(s.query("SELECT operator, reason FROM ledger WHERE kind = 'console'", {}),
              (std::vector<SqlRow>{{std::string("sup"), std::string("why")}}));
    EXPECT_TRUE(s.delete_player("u1"));
    // Both rows, the old registration and the new console grant, outlive the player with their uid
    // cleared, so the rule for deletion holds for upgraded files too.
    EXPECT_EQ(s.query("SELECT COUNT(*) FROM ledger WHERE uid IS NULL", {})[0][0], "2");
}

}  // namespace
}  // namespace kumori::server::test
