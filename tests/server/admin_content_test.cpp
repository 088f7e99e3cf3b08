// Content changed live through the console, on SQLite and PostgreSQL: checked as the settings file is, kept as
// versions with a diff and a rollback, served by every server process within content_refresh_ms.
#include "admin_fixture.hpp"
#include "process.hpp"
#include "shared_content.hpp"

#include <chrono>
#include <fstream>
#include <thread>

namespace kumori::server::test {
namespace {

using nlohmann::json;

// Asks the game's public port for a popup with no login. No connection gives null and a body that
// is not JSON gives a discarded value, neither of which equals an expected popup, so a caller
// polling with eventually() simply tries again instead of failing on an exception.
json popup_answer(int port, const std::string& name) {
    httplib::Client c("127.0.0.1", port);
    auto res = c.Get(std::string(kBasePath) + "popup/" + name);
    if (!res) return nullptr;
    return json::parse(res->body, nullptr, false);
}

const json kNews = json::array({{{"type", "text"}, {"str", "お知らせ"}, {"x", 40}, {"y", 200}}});

class AdminContent : public AdminFixture {
protected:
    // Runs before the server is built, so this popup and this campaign are in the settings that
    // seed version 1. The campaign points at "hello", which therefore has to be among the popups.
    // The short refresh keeps the polls brief, and the fixed 120 ms wait in the campaign test is
    // sized to it.
    void configure(Config& c) override {
        c.content_refresh_ms = 50;
        c.admin_preview_program = KUMORI_GAME_PROGRAM;
        c.popups = {{"hello", json::array({{{"type", "text"}, {"str", "こんにちは"}}})}};
        c.campaigns.push_back({"hello-once", {"user/init.php"}, "hello", "", true});
    }
    // A skip in the base SetUp only returns from that function, leaving storage_ null. Without the
    // IsSkipped() check, add_account would dereference it. The account must exist before the
    // login.
    void SetUp() override {
        AdminFixture::SetUp();
        if (IsSkipped()) return;
        add_account("edi", AdminRole::editor);
        op_ = login("edi");
    }
    // Sends with the CSRF token of edi's login. The result is empty when no answer came, so it has
    // to be tested before use wherever that should be a plain test failure.
    httplib::Result put(const std::string& path, const json& body) {
        return op_.send("PUT", "/admin/api/" + path, body);
    }
    // Reads the number through the console's own API rather than from storage, so it also needs
    // op_ to hold a live session and the current port.
    std::int64_t newest() { return json::parse(op_.get("/admin/api/content")->body)["version"]; }
    Operator op_;
};

INSTANTIATE_TEST_SUITE_P(Backends, AdminContent, ::testing::Values(Backend::sqlite, Backend::postgresql), backend_name);

TEST_P(AdminContent, AnEditedPopupIsServedByTheGamesOwnCall) {
    EXPECT_EQ(newest(), 1) << "the settings file seeded the first version";
    auto res = put("popups/news", kNews);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(json::parse(res->body)["version"], 2);
    // The PUT returns once the version is kept, while the game's call may still answer from the
    // content it loaded before. Hence a poll rather than a single read.
    EXPECT_TRUE(eventually([&] { return popup_answer(port_, "news") == kNews; }));
    // A PUT replaces just the popup it names; the seeded one stays in the new version.
    EXPECT_EQ(popup_answer(port_, "hello")[0]["str"], "こんにちは");

    // The filter leaves out the entry that edi's login made, so exactly one is expected.
    const auto audit = json::parse(op_.get("/admin/api/audit?action=popup.update")->body)["entries"];
    ASSERT_EQ(audit.size(), 1u);
    EXPECT_EQ(audit[0]["operator"], "edi");
    EXPECT_EQ(audit[0]["target"], "popup/news");
    // The old and new values are keyed by the path of what changed. The JSON is const here, and
    // nlohmann's const operator[] requires the key to exist, so a popup that did not exist before
    // must be recorded as an explicit null.
    EXPECT_TRUE(audit[0]["old"]["/popups/news"].is_null());
    EXPECT_EQ(audit[0]["new"]["/popups/news"], kNews);
    EXPECT_EQ(audit[0]["new"]["version"], 2);
}

// Bad input is refused with the settings reader's message and nothing is kept or served.
TEST_P(AdminContent, RefusesWhatTheSettingsFileWouldRefuse) {
    struct Case {
        std::string path;
        json body;
        std::string message;  // a part of the error
    };
    // Each body breaks one rule: an object where a list is due, a popup that does not exist, 101
    // percent, an end (10) before its start (20). The later campaigns carry an ads_type and no
    // remote_popup, so their refusal cannot come from a missing popup.
    const std::vector<Case> cases = {
        {"popups/news", {{"type", "text"}}, "配列"},
        {"popups/bad name", kNews, "ポップアップ名"},
        {"campaigns/c1", {{"endpoints", {"user/init.php"}}, {"remote_popup", "missing"}}, "campaigns[].remote_popup"},
        {"campaigns/c1",
         {{"endpoints", {"user/init.php"}}, {"ads_type", "x"}, {"rollout_percent", 101}},
         "rollout_percent"},
        {"campaigns/c1",
         {{"endpoints", {"user/init.php"}}, {"ads_type", "x"}, {"starts_at", 20}, {"ends_at", 10}},
         "ends_at"},
        {"campaigns/c1", {{"endpoints", {"user/init.php"}}, {"ads_type", "x"}, {"min_app_ver", "1.x"}}, "min_app_ver"},
        {"campaigns/c1", {{"endpoints", {"user/init.php"}}, {"ads_type", "x"}, {"platforms", "iOS"}}, "platforms"},
        {"share", {{"growth", {{"comment", "@name のレベルが上がった"}}}}, "@name"},
        {"share", {{"selfie", {{"comment", "x"}}}}, "selfie"},
        {"ads", {{"ads", json::array({{{"service", "nend"}}})}}, "ads.ads"},
        {"ads", {{"hidden_wall", "yes"}}, "hidden_wall"},
        {"notification", {{"alert", "text"}}, "alert"},
        {"profile", {{"uid", "x"}}, "profile.uid"},
        {"profile", json::array(), "profile"},
        {"content", {{"document", {{"threads", 3}}}}, "threads"},
    };
    for (const Case& k : cases) {
        auto res = put(k.path, k.body);
        ASSERT_TRUE(res) << k.path;
        EXPECT_EQ(res->status, 400) << k.path << ' ' << k.body.dump();
        const std::string error = json::parse(res->body, nullptr, false).value("error", "");
        // The status alone would not show which rule refused the body, so the message must name
        // the field or text at fault.
        EXPECT_NE(error.find(k.message), std::string::npos) << k.path << ": " << error;
    }
    // put() can send nothing but well-formed JSON, so the broken text goes through the client
    // directly.
    auto not_json = op_.client().Put("/admin/api/popups/news", op_.headers(), "[{", "application/json");
    EXPECT_EQ(not_json->status, 400);
    EXPECT_EQ(newest(), 1);
    // Refused changes leave no audit entry either: edi's login is all there is.
    for (const AuditEntry& e : AdminData(*storage_).audit_log({"edi", "", "", 0, 50})) EXPECT_EQ(e.action, "login");
    EXPECT_EQ(json::parse(op_.get("/admin/api/versions")->body)["versions"].size(), 1u);
}

// The settings file made version 1, so the three changes here become 2 (the popup), 3 (its new
// text) and 4 (the profile). The numbers below rest on that order.
TEST_P(AdminContent, KeepsVersionsWithTheirDiffAndRollsBack) {
    ASSERT_EQ(put("popups/news", kNews)->status, 200);
    json changed = kNews;
    changed[0]["str"] = "新しいお知らせ";
    ASSERT_EQ(put("popups/news", changed)->status, 200);
    ASSERT_EQ(put("profile", {{"rare_item", 2}})->status, 200);
    ASSERT_EQ(newest(), 4);

    // The diff descends to the single value that differs, so a changed text shows as one entry at
    // /popups/news/0/str and not as a whole new popup. The first version in the path gives "old",
    // the second "new".
    const auto diff = json::parse(op_.get("/admin/api/versions/2/diff/3")->body)["changes"];
    ASSERT_EQ(diff.size(), 1u) << diff.dump();
    EXPECT_EQ(diff[0]["path"], "/popups/news/0/str");
    EXPECT_EQ(diff[0]["old"], "お知らせ");
    EXPECT_EQ(diff[0]["new"], "新しいお知らせ");
    EXPECT_TRUE(json::parse(op_.get("/admin/api/versions/3/diff/3")->body)["changes"].empty());
    // An unknown version and one that is not a number are both answered as not found.
    EXPECT_EQ(op_.get("/admin/api/versions/9/diff/3")->status, 404);
    EXPECT_EQ(op_.get("/admin/api/versions/abc")->status, 404);

    const auto list = json::parse(op_.get("/admin/api/versions")->body)["versions"];
    ASSERT_EQ(list.size(), 4u);
    // The newest comes first, so the version seeded from the settings file is the last of the
    // four.
    EXPECT_EQ(list[0]["version"], 4);
    EXPECT_EQ(list[0]["author"], "edi");
    EXPECT_EQ(list[3]["author"], kContentFromFile);

    // Back to version 2: the text of then, and the profile of then; kept as version 5.
    auto back = op_.send("POST", "/admin/api/versions/2/rollback", json::object());
    // A rollback publishes the old document as a new version, 5, and deletes nothing: versions 3
    // and 4 stay in the history.
    ASSERT_EQ(back->status, 200) << back->body;
    EXPECT_EQ(json::parse(back->body)["version"], 5);
    EXPECT_TRUE(eventually([&] { return popup_answer(port_, "news") == kNews; }));
    const Account a = register_player();
    // rare_item was set to 2 only in version 4, so going back to version 2 brings the 0 again.
    // This call is made once, after the poll above has seen the rolled back content served.
    EXPECT_EQ(game_call("user/init.php", {{"token", a.token}, {"uid", a.uid}})["profile"]["rare_item"], 0);
    EXPECT_EQ(json::parse(op_.get("/admin/api/audit?action=content.rollback")->body)["entries"][0]["target"],
              "version/2");

    // A viewer reads the versions but changes nothing.
    add_account("vie", AdminRole::viewer);
    const Operator viewer = login("vie");
    EXPECT_EQ(viewer.get("/admin/api/versions")->status, 200);
    // The viewer sends its own valid CSRF token and an acceptable body, so the 403 comes from its
    // role.
    EXPECT_EQ(viewer.send("POST", "/admin/api/versions/3/rollback", json::object())->status, 403);
    EXPECT_EQ(viewer.send("PUT", "/admin/api/popups/x", kNews)->status, 403);
}

// The ads answer, share texts, reminder texts and profile defaults the game's calls give follow the console.
TEST_P(AdminContent, TheGamesAnswersFollowEveryKindOfContent) {
    ASSERT_EQ(
        put("ads", {{"ads", json::array({{{"type", "banner"}, {"service", "admob"}}})}, {"ads_stage", 4}})->status,
        200);
    ASSERT_EQ(put("share", {{"std", {{"comment", "いっしょにあそぼう"}}}})->status, 200);
    ASSERT_EQ(put("notification", {{"alert", {{"charge", "満タンだよ"}, {"fever", "回復したよ"}}}, {"recovery", false}})
                  ->status,
              200);
    ASSERT_EQ(put("profile", {{"page_interval", 7}})->status, 200);
    // The answer of ads/init.php carries the share texts too, so one call shows both changes. All
    // conditions must hold in the same answer.
    EXPECT_TRUE(eventually([&] {
        const json ads = game_call("ads/init.php", {{"platform", "Android"}});
        return ads["ads_stage"] == 4 && ads["ads"][0]["service"] == "admob" &&
               ads["share"]["std"]["comment"] == "いっしょにあそぼう";
    }));
    const json n = game_call("notification/init.php", {{"platform", "Android"}});
    EXPECT_EQ(n["alert"]["charge"], "満タンだよ");
    EXPECT_EQ(n["recovery"], false);
    const Account a = register_player();
    EXPECT_EQ(game_call("user/init.php", {{"token", a.token}, {"uid", a.uid}})["profile"]["page_interval"], 7);
}

// A campaign is shown only within its times, to its platforms and app versions, and to its share of the uids.
TEST_P(AdminContent, CampaignsFollowTheirScheduleTargetingAndRollout) {
    ASSERT_EQ(put("popups/news", kNews)->status, 200);
    // The seeded campaign also answers user/init.php with a popup. Left in place, it could put
    // remote_popup into answers where the case expects none.
    ASSERT_EQ(op_.send("DELETE", "/admin/api/campaigns/hello-once")->status, 200);
    const std::int64_t now = unix_now();
    struct Case {
        json campaign;
        std::string platform, app_ver;
        bool shown;
    };
    // Versions compare number by number: 1.10.0 passes a minimum of 1.2 because 10 is above 2,
    // though as text it would sort before it. A missing part counts as zero, so 2.0.0 is still
    // within a maximum of 2.0 while 2.0.1 is past it. A call without a version fails a minimum,
    // and platform names match whatever their case.
    const std::vector<Case> cases = {
        {{}, "Android", "1.0.0", true},
        {{{"starts_at", now + 3600}}, "Android", "1.0.0", false},
        {{{"starts_at", now - 60}, {"ends_at", now + 60}}, "Android", "1.0.0", true},
        {{{"ends_at", now - 1}}, "Android", "1.0.0", false},
        {{{"platforms", {"iOS"}}}, "Android", "1.0.0", false},
        {{{"platforms", {"iOS", "android"}}}, "Android", "1.0.0", true},
        {{{"min_app_ver", "1.2"}}, "Android", "1.10.0", true},
        {{{"min_app_ver", "1.2"}}, "Android", "1.1.9", false},
        {{{"max_app_ver", "2.0"}}, "Android", "2.0.0", true},
        {{{"max_app_ver", "2.0"}}, "Android", "2.0.1", false},
        {{{"min_app_ver", "1.0"}}, "Android", "", false},
        {{{"rollout_percent", 0}}, "Android", "1.0.0", false},
    };
    for (const Case& k : cases) {
        // The first case's {} is a JSON null, which the assignments below turn into an object. It
        // stands for a campaign with no limits at all.
        json c = k.campaign;
        c["endpoints"] = {"user/init.php"};
        c["remote_popup"] = "news";
        // Every case uses the same name, so each campaign replaces the one before and a single
        // campaign is in play.
        ASSERT_EQ(put("campaigns/target", c)->status, 200) << c.dump();
        // Every change makes a version; the game serves it within the refresh.
        const std::int64_t version = newest();
        const Account a = register_player();
        // Polling would not do for the cases that expect no popup: the content from before the
        // change could satisfy them at once. The wait spans two refreshes of 50 ms with some to
        // spare.
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
        (void)version;
        const json answer = game_call(
            "user/init.php", {{"token", a.token}, {"uid", a.uid}, {"platform", k.platform}, {"app_ver", k.app_ver}});
        EXPECT_EQ(answer.contains("remote_popup"), k.shown) << c.dump() << ' ' << k.platform << ' ' << k.app_ver;
    }

    // A rollout shows the campaign to about its share of the players, each always the same way.
    Campaign half{"half", {"user/init.php"}, "news", "", false};
    // 30 percent of 2000 uids is 600. An even random split would have a standard deviation of
    // about 20, so the margin of 90 leaves more than four of them. The uids are the same in every
    // run.
    half.rollout_percent = 30;
    int shown = 0;
    for (int i = 0; i < 2000; ++i) {
        const std::string uid = "u" + std::to_string(i);
        const bool in = campaign_targets(half, now, "", "", uid);
        // Asked twice, the same uid must get the same answer, so a player does not see the
        // campaign come and go between calls.
        EXPECT_EQ(in, campaign_targets(half, now, "", "", uid));
        shown += in ? 1 : 0;
    }
    EXPECT_NEAR(shown, 600, 90);
    EXPECT_FALSE(campaign_targets(half, now, "", "", "")) << "a call without a uid is in no rollout";
}

// Two changes made on the same version cannot both be kept.
TEST_P(AdminContent, AChangeMadeOnAVersionOthersHavePassedIsRefused) {
    const json doc = SharedContent::version(*storage_, 0)->document;
    // The last argument is the version the change was made on. The first call finds 1 still newest
    // and makes 2; the second, also made on 1, is refused; the third is made on 2 and kept. The
    // document is the same each time, so even unchanged content makes a version.
    EXPECT_TRUE(SharedContent::publish(*storage_, doc, "a", "", 1));
    EXPECT_FALSE(SharedContent::publish(*storage_, doc, "b", "", 1));
    EXPECT_TRUE(SharedContent::publish(*storage_, doc, "b", "", 2));
}

// Restarting with the same settings file keeps the console's changes; a changed file is published over them.
TEST_P(AdminContent, TheSettingsFileSeedsAndOnlyAChangedOneIsPublishedAgain) {
    ASSERT_EQ(put("popups/news", kNews)->status, 200);
    stop_server();
    start_server();
    // Each start binds a port chosen by the system, so the operator must be pointed at the new
    // one. Its cookie still works, because sessions are kept in the database.
    op_.port = admin_port_;
    // Read without polling: a restarted server must serve the kept content from its first answer.
    EXPECT_EQ(popup_answer(port_, "news"), kNews);
    EXPECT_EQ(newest(), 2);

    Config changed = config_;
    changed.popups["other"] = json::array();
    // Constructing the server is enough to publish the changed settings; it is never bound or run.
    // The answers below come from the fixture's server, which picks version 3 up from the shared
    // database.
    GameServer restarted(changed, *storage_);
    EXPECT_EQ(newest(), 3);
    // An existing popup is served as an array and an unknown name as an object, so is_object()
    // tells that "news" is no longer there.
    EXPECT_TRUE(eventually([&] { return popup_answer(port_, "news").is_object(); })) << "news is gone again";
    EXPECT_TRUE(eventually([&] { return popup_answer(port_, "other") == json::array(); }));
}

TEST_P(AdminContent, PreviewsAPopupAsTheGameDrawsIt) {
    if (access(KUMORI_GAME_PROGRAM, X_OK) != 0) GTEST_SKIP() << "the game is not built";
    auto res = op_.send("POST", "/admin/api/preview", kNews);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(res->get_header_value("Content-Type"), "image/png");
    // A PNG starts with an 8-byte signature, then the length and type of its first chunk, 4 bytes
    // each. Width is thus at byte 16 and height at 20, and 24 bytes are needed to read both.
    ASSERT_GT(res->body.size(), 24u);
    EXPECT_EQ(res->body.substr(1, 3), "PNG");
    // PNG numbers are stored high byte first. The bytes are read as unsigned so that values above
    // 127 do not turn negative.
    auto be32 = [&](std::size_t at) {
        const auto* b = reinterpret_cast<const unsigned char*>(res->body.data() + at);
        return (b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
    };
    EXPECT_EQ(be32(16), 640);
    EXPECT_EQ(be32(20), 1136);
    EXPECT_EQ(op_.send("POST", "/admin/api/preview", {{"type", "text"}})->status, 400);
}

// Several server processes on one database: a change made through one's console is served by all of them.
TEST_P(AdminContent, EveryProcessServesTheNewVersion) {
    // Must name the same database as open_storage_handle(), or the spawned servers would never see
    // the change made below.
    const std::string db = GetParam() == Backend::sqlite ? (dir_.path() / "k.db").string() : cluster_->uri();
    const auto settings = dir_.path() / "settings.json";
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before a server reads it.
    std::ofstream(settings)
        << R"({"content_refresh_ms": 100, "popups": {"hello": [{"type": "text", "str": "こんにちは"}]},
        "campaigns": [{"name": "hello-once", "endpoints": ["user/init.php"], "remote_popup": "hello", "once_per_user": true}]})";
    std::vector<Spawned> servers;
    std::vector<int> ports;
    // One process serves an SQLite file at a time (another waits for its turn): beside this test's own server.
    const int processes = GetParam() == Backend::sqlite ? 1 : 3;
    for (int i = 0; i < processes; ++i) {
        servers.push_back(spawn(
            {KUMORI_SERVER_PROGRAM, "--port", "0", "--admin-port", "0", "--db", db, "--config", settings.string()},
            (dir_.path() / "servers.log").string()));
        const std::string line = read_line(servers.back().out);
        // With port 0 the system picks the port, and the server's first line tells which. The last
        // colon is the one before the port: a line ending in ":43121" gives 43121.
        const auto at = line.rfind(':');
        ASSERT_NE(at, std::string::npos) << line;
        ports.push_back(std::stoi(line.substr(at + 1)));
    }
    // Sent to the fixture's own server once the others are running, so they have to pick the
    // version up while serving rather than load it at their start.
    auto res = put("popups/news", kNews);
    ASSERT_EQ(res->status, 200);
    for (int port : ports) {
        EXPECT_TRUE(eventually([&] { return popup_answer(port, "news") == kNews; })) << port;
    }
    for (const Spawned& s : servers) {
        // SIGTERM must end in an orderly exit with status 0. The pipe is closed only after the
        // wait, since a server still writing to a closed one would get SIGPIPE.
        kill(s.pid, SIGTERM);
        EXPECT_EQ(wait_exit(s.pid), 0);
        close(s.out);
    }
}

}  // namespace
}  // namespace kumori::server::test
