// The console's listener, accounts, sessions, CSRF tokens, login limit and roles, on SQLite and PostgreSQL.
#include "admin_cli.hpp"
#include "admin_fixture.hpp"
#include "crypto.hpp"
#include "process.hpp"

#include <fstream>
#include <iterator>
#include <regex>

#include <sstream>

namespace kumori::server::test {
namespace {

// Tests who gets into the console and for how long. Accounts are added to storage, logins go over
// HTTP, and the session cookie and CSRF token that come back are replayed whole, altered or left
// out to see which calls are refused. Fixtures that differ only in their settings cover session
// ages and the login limit. Further tests run the account command against the live server's
// database, start the real program to inspect its log, and try to rewrite the audit log with plain
// SQL.
class AdminListener : public AdminFixture {};

INSTANTIATE_TEST_SUITE_P(Backends, AdminListener, ::testing::Values(Backend::sqlite, Backend::postgresql),
                         backend_name);

// Every page and call but the login refuses a caller without a current session: pages send to the login page,
// the API answers 401. A cookie that names no session, a malformed one and a logged-out one count as none.
TEST_P(AdminListener, RefusesEveryCallWithoutASession) {
    add_account("ayu", AdminRole::owner);
    // Logging out on the server does not clear the cookie held in this object, so gone goes on
    // presenting a session id that was once valid.
    Operator gone = login("ayu");
    ASSERT_EQ(gone.send("POST", "/admin/api/logout")->status, 200);

    Operator forged = anonymous();
    // A random id under the right cookie name: it must be refused because no such session is
    // stored.
    forged.cookie = "kumori_admin=" + random_hex(32);
    Operator malformed = anonymous();
    // Two cookies of the same name, neither of them a session id, so the parser has to cope with
    // both the repetition and the odd characters.
    malformed.cookie = "kumori_admin=../../etc; kumori_admin=zz";

    // Some of these paths do not exist. They must still answer 401 or redirect rather than 404, so
    // the session is checked before the path is looked up and a stranger cannot tell which paths
    // are real.
    const std::vector<std::pair<std::string, std::string>> calls = {
        {"GET", "/admin/api/audit"},
        {"GET", "/admin/api/session"},
        {"GET", "/admin/api/accounts"},
        {"GET", "/admin/api/players?uid=x"},
        {"POST", "/admin/api/logout"},
        {"PUT", "/admin/api/popups/x"},
        {"POST", "/admin/api/players/x/grant"},
        {"DELETE", "/admin/api/players/x"},
        {"GET", "/admin/api/nothing"},
        {"GET", "/admin/"},
        {"GET", "/admin/audit"},
        {"GET", "/admin/no-such-page"},
    };
    for (const Operator& op : {anonymous(), forged, malformed, gone}) {
        for (const auto& [method, path] : calls) {
            auto res = method == "GET" ? op.get(path) : op.send(method, path, nlohmann::json::object());
            ASSERT_TRUE(res) << method << ' ' << path;
            // rfind with position 0 tests for a prefix. A GET outside the API counts as a page and
            // is redirected; everything else must get the 401.
            const bool page = path.rfind("/admin/api/", 0) != 0 && method == "GET";
            if (page) {
                EXPECT_EQ(res->status, 303) << op.cookie << ' ' << path;
                EXPECT_EQ(res->get_header_value("Location"), "/admin/login");
            } else {
                EXPECT_EQ(res->status, 401) << op.cookie << ' ' << method << ' ' << path << ' ' << res->body;
            }
        }
    }
    // The login page itself is open, and holds no token.
    auto page = anonymous().get("/admin/login");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("ログイン"), std::string::npos);
}

// The game's listener never answers the console, and the console's never answers the game.
TEST_P(AdminListener, KeepsTheConsoleOffTheGamesPort) {
    add_account("ayu", AdminRole::owner);
    httplib::Client game("127.0.0.1", port_);
    for (const char* path : {"/admin/", "/admin/login", "/admin/api/audit"}) {
        auto res = game.Get(path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 404) << path;
    }
    // Name and password are right, so the 404 shows that the game's port has no login at all, and
    // no cookie may come with it.
    auto login_there = game.Post("/admin/api/login", R"({"name":"ayu","password":"ayuayu-pw"})", "application/json");
    ASSERT_TRUE(login_there);
    EXPECT_EQ(login_there->status, 404);
    EXPECT_TRUE(login_there->get_header_value("Set-Cookie").empty());

    // Logged in this time, because without a session the answer would not show whether the game's
    // path exists here.
    const Operator op = login("ayu");
    auto res = op.get(std::string(kBasePath) + "popup/x");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
}

TEST_P(AdminListener, LogsInWithTheRightPasswordOnly) {
    add_account("ayu", AdminRole::editor);
    struct Case {
        std::string body;
        int status;
    };
    // A wrong password and an unknown name both give 401, so the status does not reveal which
    // names exist. Bodies that are not an object with two strings give 400. The valid login comes
    // last and shows that the failures before it did not block the account.
    const std::vector<Case> cases = {
        {R"({"name":"ayu","password":"wrong"})", 401},
        {R"({"name":"ayu","password":"AYUAYU-PW"})", 401},
        {R"({"name":"nobody","password":"ayuayu-pw"})", 401},
        {R"({"name":"ayu"})", 400},
        {R"({"name":"ayu","password":7})", 400},
        {R"(not json)", 400},
        {R"(["ayu","ayuayu-pw"])", 400},
        {R"({"name":"ayu","password":"ayuayu-pw"})", 200},
    };
    httplib::Client c("127.0.0.1", admin_port_);
    for (const Case& k : cases) {
        auto res = c.Post("/admin/api/login", k.body, "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, k.status) << k.body << ": " << res->body;
        // The cookie must be there exactly when the login succeeded; a refused attempt may not
        // leave one.
        EXPECT_EQ(res->get_header_value("Set-Cookie").empty(), k.status != 200) << k.body;
    }
    // The path exists but takes no GET, hence 405 rather than 404.
    auto get = c.Get("/admin/api/login");
    ASSERT_TRUE(get);
    EXPECT_EQ(get->status, 405);
}

// A login or a change sent from another site's page is refused, whatever it carries.
TEST_P(AdminListener, RefusesCallsFromAnotherSitesPage) {
    add_account("ayu", AdminRole::owner);
    // The console's own origin includes the port, which changes from run to run.
    const std::string here = "http://127.0.0.1:" + std::to_string(admin_port_);
    EXPECT_EQ(login_call("ayu", "ayuayu-pw", {{"Origin", "http://evil.example"}})->status, 403);
    // This origin begins with the console's own, so comparing prefixes would accept it; only a
    // match of the whole value will do.
    EXPECT_EQ(login_call("ayu", "ayuayu-pw", {{"Origin", here + ".evil.example"}})->status, 403);
    EXPECT_EQ(login_call("ayu", "ayuayu-pw", {{"Origin", here}})->status, 200);
    Operator op = login("ayu");
    auto c = op.client();
    // The operator's own headers are kept and only a foreign Origin is added, so the refusal is
    // down to that header and not to a missing session.
    httplib::Headers h = op.headers();
    h.emplace("Origin", "http://evil.example");
    auto res = c.Post("/admin/api/logout", h, "", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
    EXPECT_EQ(op.get("/admin/api/session")->status, 200) << "still logged in";
}

TEST_P(AdminListener, SessionCookieIsHttpOnlyStrictAndSecureBehindHttps) {
    add_account("ayu", AdminRole::viewer);
    auto plain = login_call("ayu", "ayuayu-pw");
    ASSERT_TRUE(plain);
    const std::string c = plain->get_header_value("Set-Cookie");
    EXPECT_NE(c.find("HttpOnly"), std::string::npos) << c;
    EXPECT_NE(c.find("SameSite=Strict"), std::string::npos) << c;
    // The path keeps browsers from sending the cookie to anything outside the console.
    EXPECT_NE(c.find("Path=/admin/"), std::string::npos) << c;
    // Over plain HTTP the attribute has to be absent, since a browser may refuse to keep or return
    // a Secure cookie there and the operator could not stay logged in.
    EXPECT_EQ(c.find("Secure"), std::string::npos) << c;

    // The server itself speaks plain HTTP; a proxy in front of it reports HTTPS through this
    // header, and that is what turns Secure on.
    auto https = login_call("ayu", "ayuayu-pw", {{"X-Forwarded-Proto", "https"}});
    ASSERT_TRUE(https);
    EXPECT_NE(https->get_header_value("Set-Cookie").find("; Secure"), std::string::npos);
}

// The database holds a digest of the session id, never the id, and no password.
TEST_P(AdminListener, StoresNeitherTheSessionIdNorThePassword) {
    add_account("ayu", AdminRole::viewer);
    const Operator op = login("ayu");
    // The cookie field holds name=value, so the name and the equals sign are cut off to get the
    // bare id.
    const std::string id = op.cookie.substr(std::string("kumori_admin=").size());
    ASSERT_EQ(id.size(), 64u);
    const auto sessions = storage_->query("SELECT id_hash, name FROM admin_sessions", {});
    ASSERT_EQ(sessions.size(), 1u);
    // The stored key is the SHA-256 of the id, so a copy of the table gives nobody a cookie to
    // send.
    EXPECT_EQ(*sessions[0][0], sha256_hex(id));
    const auto accounts = storage_->query("SELECT password_hash FROM admin_accounts", {});
    ASSERT_EQ(accounts.size(), 1u);
    // The value starts with the marker of an encoded Argon2id hash, which carries its own salt and
    // cost settings.
    EXPECT_EQ(accounts[0][0]->rfind("$argon2id$", 0), 0u) << *accounts[0][0];
    EXPECT_EQ(accounts[0][0]->find("ayuayu-pw"), std::string::npos);
    // The CSRF token is not the session id either.
    EXPECT_NE(op.csrf, id);
}

TEST_P(AdminListener, RefusesAChangeWithoutItsCsrfToken) {
    add_account("ayu", AdminRole::owner);
    // A second owner, so that there is a real CSRF token belonging to a different session.
    add_account("ren", AdminRole::owner);
    Operator op = login("ayu");
    const Operator other = login("ren");

    Operator none = op;
    none.csrf.clear();
    // A token that is valid for ren must fail with ayu's cookie: it is bound to one session, not
    // merely known to the server.
    Operator someone_elses = op;
    someone_elses.csrf = other.csrf;
    Operator cut = op;
    // The first 63 characters of the right token. A comparison that stops at the shorter length
    // would let it pass.
    cut.csrf = op.csrf.substr(0, 63);
    for (const Operator& bad : {none, someone_elses, cut}) {
        auto res = bad.send("POST", "/admin/api/logout");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 403) << bad.csrf;
    }
    // Reads need no token; the session is still there after the refused changes.
    auto read = none.get("/admin/api/session");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->status, 200);
    // The session call hands the token out again, so a page that was reloaded can get it back
    // without a new login.
    EXPECT_EQ(nlohmann::json::parse(read->body)["csrf"], op.csrf);

    auto out = op.send("POST", "/admin/api/logout");
    ASSERT_TRUE(out);
    EXPECT_EQ(out->status, 200);
    // Max-Age=0 makes the browser drop the cookie; the 401 that follows shows that the server has
    // ended the session on its side as well.
    EXPECT_NE(out->get_header_value("Set-Cookie").find("Max-Age=0"), std::string::npos);
    EXPECT_EQ(op.get("/admin/api/session")->status, 401);
}

// An idle limit of ten minutes and an absolute limit of one hour. The ages in the test below are
// chosen around 600 and 3600 seconds, so change them together.
class AdminShortSessions : public AdminFixture {
    void configure(Config& c) override {
        c.admin_session_idle_s = 600;
        c.admin_session_max_s = 3600;
    }
};

INSTANTIATE_TEST_SUITE_P(Backends, AdminShortSessions, ::testing::Values(Backend::sqlite, Backend::postgresql),
                         backend_name);

// A session ends once idle too long, and once too old however busy; its row goes with it.
TEST_P(AdminShortSessions, EndsIdleAndOldSessions) {
    add_account("ayu", AdminRole::viewer);
    // How many seconds ago the session was created and last used, and the status the next call
    // must get.
    struct Case {
        const char* what;
        std::int64_t created_ago, seen_ago;
        int status;
    };
    // 590 seconds idle is under 600 and passes, 610 is over and fails. The last row was used 5
    // seconds ago but is 3610 seconds old, so activity does not extend the absolute limit. The 10
    // seconds either side leave room for a slow run.
    const std::vector<Case> cases = {
        {"fresh", 10, 10, 200},
        {"idle just under the limit", 3000, 590, 200},
        {"idle past the limit", 3000, 610, 401},
        {"busy but past the absolute limit", 3610, 5, 401},
    };
    for (const Case& k : cases) {
        // A new login for each case, because an expired session is deleted by the call that finds
        // it.
        const Operator op = login("ayu");
        const std::string key = sha256_hex(op.cookie.substr(std::string("kumori_admin=").size()));
        const std::int64_t now = unix_now();
        // The timestamps are moved into the past in the database, which spares the test from
        // waiting an hour.
        ASSERT_TRUE(storage_->transact({{"UPDATE admin_sessions SET created_at = $2, seen_at = $3 WHERE id_hash = $1",
                                         {key, now - k.created_ago, now - k.seen_ago}}}));
        auto res = op.get("/admin/api/session");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, k.status) << k.what;
        const auto left = storage_->query("SELECT 1 FROM admin_sessions WHERE id_hash = $1", {key});
        // The refused call must also have removed the row; a session still valid keeps its own.
        EXPECT_EQ(left.size(), k.status == 200 ? 1u : 0u) << k.what;
    }
}

class AdminLoginLimit : public AdminFixture {
    // Low enough that three attempts use up the allowance and the fourth is refused.
    void configure(Config& c) override { c.admin_login_rate = {1, 3, false}; }
};

INSTANTIATE_TEST_SUITE_P(Backends, AdminLoginLimit, ::testing::Values(Backend::sqlite), backend_name);

// Attempts past the burst are refused before the password is looked at, the right one too.
TEST_P(AdminLoginLimit, RefusesAttemptsPastTheBurst) {
    add_account("ayu", AdminRole::viewer);
    // Wrong guesses inside the allowance still get the ordinary 401, so the change to 429 marks
    // exactly where the limit begins.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(login_call("ayu", "wrong")->status, 401);
    auto res = login_call("ayu", "ayuayu-pw");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 429);
    // The refusal tells the client how long to wait before another try.
    EXPECT_FALSE(res->get_header_value("Retry-After").empty());
    EXPECT_TRUE(res->get_header_value("Set-Cookie").empty());
}

TEST_P(AdminListener, EachRoleMayDoWhatItIsFor) {
    add_account("own", AdminRole::owner);
    add_account("edi", AdminRole::editor);
    add_account("sup", AdminRole::support);
    add_account("vie", AdminRole::viewer);
    // Reading the audit log is everyone's; the accounts are the owner's.
    struct Case {
        // The account's name, then the statuses expected for reading the audit log and for listing
        // accounts.
        std::string name;
        int audit, accounts;
    };
    for (const Case& k :
         std::vector<Case>{{"own", 200, 200}, {"edi", 200, 403}, {"sup", 200, 403}, {"vie", 200, 403}}) {
        const Operator op = login(k.name);
        EXPECT_EQ(op.get("/admin/api/audit")->status, k.audit) << k.name;
        EXPECT_EQ(op.get("/admin/api/accounts")->status, k.accounts) << k.name;
    }
}

TEST_P(AdminListener, CommandLineAddsListsAndRemovesAccounts) {
    // The command is pointed at the database the running server already uses, so its changes have
    // to show in that server without a restart.
    const std::string db = GetParam() == Backend::sqlite ? (dir_.path() / "k.db").string() : cluster_->uri();
    // Runs the command as the shell would, with the password on standard input, and returns the
    // exit code. On each run it also checks that the error text does not repeat the password.
    auto run = [&](std::vector<std::string> args, const std::string& input, std::string* out_text = nullptr) {
        args.push_back("--db");
        args.push_back(db);
        std::istringstream in(input);
        std::ostringstream out, err;
        const int rc = admin_command(args, in, out, err);
        if (out_text) *out_text = out.str();
        EXPECT_EQ(err.str().find("long-enough-pw"), std::string::npos);
        return rc;
    };
    // The exit codes keep three outcomes apart: 0 for done, 1 for a valid request the present
    // accounts do not allow (name taken, nobody to remove), and 2 for arguments or a password that
    // are not acceptable.
    EXPECT_EQ(run({"add", "mika", "--role", "support"}, "long-enough-pw\n"), 0);
    EXPECT_EQ(run({"add", "mika", "--role", "owner"}, "long-enough-pw\n"), 1) << "taken";
    EXPECT_EQ(run({"add", "kai", "--role", "root"}, "long-enough-pw\n"), 2) << "no such role";
    EXPECT_EQ(run({"add", "kai"}, "long-enough-pw\n"), 2) << "no role";
    EXPECT_EQ(run({"add", "kai", "--role", "viewer"}, "short\n"), 2) << "password too short";
    EXPECT_EQ(run({"add", "kai", "--role", "viewer"}, ""), 2) << "no password";
    EXPECT_EQ(run({"add", "a b", "--role", "viewer"}, "long-enough-pw\n"), 2) << "bad name";
    std::string listed;
    EXPECT_EQ(run({"list"}, "", &listed), 0);
    // One line per account with a tab between name and role. The role is still support, so the
    // refused second add did not overwrite the first, and no kai was left behind.
    EXPECT_EQ(listed, "mika\tsupport\n");

    // The account logs in with the password it was given, and is gone with its sessions once removed.
    auto res = login_call("mika", "long-enough-pw");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    Operator op = anonymous();
    // Everything after the first semicolon is attributes; a client sends back only the name=value
    // part. The CSRF token stays unset, which is enough because only reads follow.
    op.cookie = res->get_header_value("Set-Cookie").substr(0, res->get_header_value("Set-Cookie").find(';'));
    EXPECT_EQ(op.get("/admin/api/session")->status, 200);
    EXPECT_EQ(run({"remove", "mika"}, ""), 0);
    EXPECT_EQ(run({"remove", "mika"}, ""), 1);
    // The cookie worked a moment ago, so the 401 shows that removing the account ended its open
    // session too.
    EXPECT_EQ(op.get("/admin/api/session")->status, 401);
    EXPECT_EQ(run({"list"}, "", &listed), 0);
    EXPECT_EQ(listed, "");
}

// The program says where its console listens, and its output never holds a password or a session id.
TEST(AdminProgram, PrintsTheConsoleAndLogsNoSecrets) {
    TempDir dir;
    const std::string db = (dir.path() / "k.db").string();
    {
        // The account must exist before the program starts, because the test logs in through the
        // program alone.
        std::istringstream in("pass-word-in-the-log\n");
        std::ostringstream out, err;
        ASSERT_EQ(admin_command({"add", "ayu", "--role", "owner", "--db", db}, in, out, err), 0) << err.str();
    }
    const std::string log = (dir.path() / "err.log").string();
    const auto settings = dir.path() / "settings.json";
    // The access log is switched on so that the program writes as much as it can about requests;
    // otherwise finding no secret in the log would prove little.
    std::ofstream(settings) << R"({"access_log": true})";
    // Port 0 lets the system pick free ports, so runs do not collide, and the printed line is then
    // the only way to learn the console's port.
    Spawned s = spawn(
        {KUMORI_SERVER_PROGRAM, "--port", "0", "--admin-port", "0", "--db", db, "--config", settings.string()}, log);
    // The game's line comes first and has to be read to reach the console's; it is kept to explain
    // a failed match.
    const std::string game_line = read_line(s.out);
    const std::string console_line = read_line(s.out);
    // The match refers into console_line rather than copying it, so that string must stay alive
    // and unchanged until the port has been read.
    std::smatch m;
    ASSERT_TRUE(
        std::regex_match(console_line, m, std::regex(R"(kumori-server: console on http://127\.0\.0\.1:(\d+)/admin/)")))
        << game_line << '\n'
        << console_line;
    httplib::Client c("127.0.0.1", std::stoi(m[1]));
    auto wrong = c.Post("/admin/api/login", R"({"name":"ayu","password":"wrong-pass-word"})", "application/json");
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 401);
    auto ok = c.Post("/admin/api/login", R"({"name":"ayu","password":"pass-word-in-the-log"})", "application/json");
    ASSERT_TRUE(ok);
    ASSERT_EQ(ok->status, 200);
    const std::string cookie = ok->get_header_value("Set-Cookie");
    // The id is the 64 characters after the first equals sign; the cookie's attributes follow it.
    const std::string id = cookie.substr(cookie.find('=') + 1, 64);
    const std::string csrf = nlohmann::json::parse(ok->body)["csrf"];
    // A refused request is the one the console logs.
    EXPECT_EQ(c.Post("/admin/api/logout", {{"Cookie", "kumori_admin=" + id}}, std::string(2 * 1024 * 1024, 'x'),
                     "application/json")
                  ->status,
              413);
    EXPECT_EQ(
        c.Post("/admin/api/logout", {{"Cookie", "kumori_admin=" + id}, {"X-CSRF-Token", csrf}}, "", "application/json")
            ->status,
        200);
    // The program must treat SIGTERM as a request to stop and exit with 0. Waiting for it also
    // means that its log is complete before it is read.
    kill(s.pid, SIGTERM);
    EXPECT_EQ(wait_exit(s.pid), 0);
    close(s.out);
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The mistyped password is searched for as well, since a near miss can give away the real one,
    // along with the session id and CSRF token that were sent in headers.
    for (const std::string& secret : {std::string("pass-word-in-the-log"), std::string("wrong-pass-word"), id, csrf}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in\n" << text;
    }
}

// The audit log takes new entries only: an UPDATE or DELETE is refused by the database itself.
TEST_P(AdminListener, AuditLogIsAppendOnly) {
    // The entry is written through the usual class, but the changes below go straight to the
    // storage as SQL, so the refusal cannot come from AdminData.
    AdminData data(*storage_);
    data.audit("ayu", "test", "x", std::nullopt, std::string("1"));
    EXPECT_ANY_THROW(storage_->transact({{"UPDATE admin_audit SET operator = 'someone'", {}}}));
    EXPECT_ANY_THROW(storage_->transact({{"DELETE FROM admin_audit", {}}}));
    const auto rows = data.audit_log({});
    // Still one row, with its original operator: neither refused statement had any effect.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].operator_name, "ayu");
    EXPECT_EQ(rows[0].new_value, "1");
    // An entry written without an old value reads back without one, which keeps it distinct from a
    // value that was empty.
    EXPECT_FALSE(rows[0].old_value);
}

}  // namespace
}  // namespace kumori::server::test
