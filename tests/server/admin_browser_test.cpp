// The console driven in headless chromium (tests/web/console_check.js) against a server on SQLite and on
// PostgreSQL: log in, a change refused without its CSRF token, a popup edited and served, a grant with its
// ledger and audit rows, log out.
#include "admin_fixture.hpp"
#include "crypto.hpp"
#include "process.hpp"

#include <fstream>
#include <iterator>

namespace kumori::server::test {
namespace {

class AdminBrowser : public AdminFixture {
protected:
    void configure(Config& c) override {
        c.content_refresh_ms = 100;
        c.admin_preview_program = KUMORI_GAME_PROGRAM;
    }
};

INSTANTIATE_TEST_SUITE_P(Backends, AdminBrowser, ::testing::Values(Backend::sqlite, Backend::postgresql), backend_name);

TEST_P(AdminBrowser, AnOperatorLogsInEditsAPopupAndACampaignGrantsWithAReasonAndLogsOut) {
    for (const char* needed : {"/usr/bin/chromium", "/usr/bin/node", KUMORI_GAME_PROGRAM}) {
        if (access(needed, X_OK) != 0) GTEST_SKIP() << needed << " is not installed (scripts/setup installs it)";
    }
    add_account("mika", AdminRole::owner);
    const Account player = register_player("phone-1");
    TempDir profile;  // chromium's own, fresh for this run
    const std::string log = (dir_.path() / "console_check.log").string();
    std::vector<std::string> args = {"/usr/bin/node",
                                     KUMORI_CONSOLE_CHECK,
                                     "http://127.0.0.1:" + std::to_string(admin_port_),
                                     "http://127.0.0.1:" + std::to_string(port_),
                                     profile.path().string(),
                                     "mika",
                                     "mikamika-pw",
                                     player.uid};
    if (const char* shots = std::getenv("CONSOLE_SHOTS")) args.push_back(shots);
    Spawned s = spawn(args, log);
    std::string out;
    char buf[512];
    for (ssize_t n; (n = read(s.out, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    close(s.out);
    const int rc = wait_exit(s.pid);
    std::ifstream err_in(log);
    const std::string err((std::istreambuf_iterator<char>(err_in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(rc, 0) << out << err;

    // What the browser did is in the database as well.
    EXPECT_EQ(storage_->find_user(player.uid)->item, 8);
    EXPECT_EQ(storage_->ledger_sum(player.uid), 8);
    const auto entries = AdminData(*storage_).audit_log({"mika", "", "", 0, 50});
    std::vector<std::string> actions;
    for (const AuditEntry& e : entries) actions.push_back(e.action);
    EXPECT_EQ(actions,
              (std::vector<std::string>{"logout", "player.grant", "campaigns.update", "popup.update", "login"}));
    EXPECT_EQ(storage_->query("SELECT COUNT(*) FROM admin_sessions", {})[0][0], "0");
}

}  // namespace
}  // namespace kumori::server::test
