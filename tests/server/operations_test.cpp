// What an operator watches on a running server: health and readiness, the counters in Prometheus's text
// format (checked by Debian's promtool), the request log, and the analytics call.
#include "server_fixture.hpp"

#include "process.hpp"

#include <sqlite3.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace kumori::server::test {
namespace {

using nlohmann::json;

// Reads the log back, one JSON value per line. A line that is not JSON throws and so fails the
// test; a file that cannot be opened gives an empty list, which the callers' size checks catch.
std::vector<json> log_lines(const std::filesystem::path& file) {
    std::vector<json> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
}

// promtool's verdict on a metrics text: its exit status and what it printed.
std::pair<int, std::string> promtool_check(const std::string& text, const std::filesystem::path& dir) {
    const auto in = dir / "metrics.txt", out = dir / "promtool.txt";
    // The unnamed stream is closed at the end of this statement, so the text is on disk before the
    // shell command reads it.
    std::ofstream(in) << text;
    // Both output streams go into one file, so the returned text holds warnings as well as errors.
    const std::string cmd = "promtool check metrics < " + in.string() + " > " + out.string() + " 2>&1";
    const int rc = std::system(cmd.c_str());
    std::ifstream o(out);
    std::stringstream ss;
    ss << o.rdbuf();
    // std::system returns a wait status, not an exit code, so it is unpacked first; -1 stands for
    // a run that did not exit normally, and cannot be confused with a real exit code.
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, ss.str()};
}

// Asks the shell for the program without running it; exit status 0 means it was found on the path.
bool have_promtool() { return std::system("command -v promtool > /dev/null 2>&1") == 0; }

class Operations : public ServerFixture {
protected:
    // The log lies in the fixture's own folder, where the tests read it back and rename it.
    void configure(Config& c) override {
        c.request_log = (dir_.path() / "requests.log").string();
        c.register_rate.per_minute = 0;
    }

    // A form field carries text, so the events travel as a JSON document inside one field.
    json events_call(const Account& a, const std::string& batch, const json& events) {
        return call("analytics/events.php",
                    {{"token", a.token}, {"uid", a.uid}, {"batch", batch}, {"events", events.dump()}});
    }
};

TEST_F(Operations, HealthAndReadiness) {
    auto c = client();
    for (const char* path : {"/healthz", "/readyz"}) {
        auto res = c.Get(path);
        // Stops here on no answer, since the next lines dereference the result.
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 200) << path;
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
    }
    EXPECT_EQ(json::parse(c.Get("/readyz")->body)["status"], "ready");

    // A database another server left at another schema version: the process lives, it is not ready.
    sqlite3* db = nullptr;
    // A second connection to the file the running server uses, so the change reaches the server
    // from outside, as another process would make it.
    ASSERT_EQ(sqlite3_open((dir_.path() / "kumori.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version = 2", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    // Liveness does not depend on the database, while readiness does; the same client sees both
    // answers from one process.
    EXPECT_EQ(c.Get("/healthz")->status, 200);
    auto res = c.Get("/readyz");
    EXPECT_EQ(res->status, 503);
    EXPECT_EQ(json::parse(res->body)["status"], "unavailable");
    // The reason has to name the version found, here the 2 written above, so an operator can see
    // the mismatch from the answer alone.
    EXPECT_NE(json::parse(res->body)["reason"].get<std::string>().find("schema version 2"), std::string::npos);
}

TEST_F(Operations, TheRequestLogHasOneJsonLinePerCallAndNoSecret) {
    const Account a = register_user();
    call("user/init.php", {{"token", a.token}, {"uid", a.uid}});
    call("user/init.php", {{"token", "wrong"}, {"uid", a.uid}});
    EXPECT_EQ(client().Get("/side/velmora/no/such/thing?token=x")->status, 404);
    // Refused by the HTTP layer before any handler: counted and logged all the same.
    RawConnection raw(port_);
    // Only the header is sent: it announces 999999 bytes and none follow, so the 413 has to come
    // from the announced length.
    raw.send("POST /side/velmora/user/init.php HTTP/1.1\r\nHost: x\r\nContent-Length: 999999\r\n\r\n");
    EXPECT_EQ(status_of(raw.read_answer(std::chrono::seconds(5))), 413);

    const auto lines = log_lines(dir_.path() / "requests.log");
    // Five calls were made: the registration, two init calls, the unknown path and the oversized
    // request. The count is asserted because the code below indexes both lists up to it.
    ASSERT_EQ(lines.size(), 5u);
    struct Expected {
        const char* endpoint;
        int status;
        const char* uid;
    };
    // In the order the calls were made. The call with a wrong token still has status 200, as that
    // refusal is told in the JSON answer and not in the HTTP status. The unknown path is logged as
    // "other".
    const Expected expected[] = {{"user/register.php", 200, ""},
                                 {"user/init.php", 200, ""},
                                 {"user/init.php", 200, ""},
                                 {"other", 404, ""},
                                 {"user/init.php", 413, ""}};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i]["endpoint"], expected[i].endpoint) << i;
        EXPECT_EQ(lines[i]["status"], expected[i].status) << i;
        // The time must be UTC with exactly three decimals of a second; regex_match covers the
        // whole string, so nothing may follow the Z.
        EXPECT_TRUE(std::regex_match(lines[i]["time"].get<std::string>(),
                                     std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
    }
    EXPECT_EQ(lines[0]["uid"], a.uid);  // the new user
    EXPECT_EQ(lines[1]["uid"], a.uid);
    EXPECT_FALSE(lines[2].contains("uid"));  // a wrong token names nobody
    EXPECT_TRUE(lines[1]["latency_ms"].is_number());
    // The oversized request never reached a handler, so its line has no latency instead of a zero
    // that would look like a measurement.
    EXPECT_FALSE(lines[4].contains("latency_ms"));
    // Read again as plain text, so a token would be found in whatever field it had slipped into.
    std::ifstream in(dir_.path() / "requests.log");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find(a.token), std::string::npos);
    EXPECT_EQ(text.find("no/such"), std::string::npos);  // paths outside the table stay out of the log

    // Rotation: the file moves away, the server opens the name again.
    std::filesystem::rename(dir_.path() / "requests.log", dir_.path() / "requests.log.1");
    // Renaming does not disturb an open file: until the log is reopened, new lines would keep
    // going into the renamed one.
    ASSERT_TRUE(server_->reopen_log());
    call("user/init.php", {{"token", a.token}, {"uid", a.uid}});
    // The one call after the reopening is alone in the new file, and the old file keeps its five
    // lines, so nothing was lost or written twice.
    EXPECT_EQ(log_lines(dir_.path() / "requests.log").size(), 1u);
    EXPECT_EQ(log_lines(dir_.path() / "requests.log.1").size(), 5u);
}

TEST_F(Operations, MetricsCountCallsAndPassPromtool) {
    const Account a = register_user();
    for (int i = 0; i < 3; ++i) call("user/init.php", {{"token", a.token}, {"uid", a.uid}});
    const std::string deal = deal_token(a);
    consume(a, deal, "t1");
    client().Get("/healthz");
    client().Get("/side/velmora/nothing");
    // The 2 passed here is expected back below as the connection count of the admin listener.
    const std::string text = server_->metrics_text(2);
    for (const char* line : {
             "kumori_http_requests_total{endpoint=\"user/init.php\",status=\"200\"} 3",
             "kumori_http_requests_total{endpoint=\"user/register.php\",status=\"200\"} 1",
             "kumori_http_requests_total{endpoint=\"healthz\",status=\"200\"} 1",
             "kumori_http_requests_total{endpoint=\"other\",status=\"404\"} 1",
             "kumori_http_request_duration_seconds_count{endpoint=\"user/init.php\"} 3",
             "kumori_http_request_duration_seconds_bucket{endpoint=\"user/init.php\",le=\"+Inf\"} 3",
             "kumori_http_requests_in_flight 0",
             "kumori_http_connections{listener=\"admin\"} 2",
             "kumori_db_writer_queue_length 0",
             "# TYPE kumori_db_group_commit_duration_seconds histogram",
             "# TYPE process_cpu_seconds_total counter",
         }) {
        // The line break is part of the search, so a count of 3 does not match a line that says
        // 30.
        EXPECT_NE(text.find(std::string(line) + "\n"), std::string::npos) << line;
    }
    // At least the registration and the spend were committed in groups.
    std::smatch m;
    // Asserted, because without a match m[1] would be empty and the conversion to a number would
    // throw.
    ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(kumori_db_group_commit_writes_count (\d+))")));
    EXPECT_GE(std::stoi(m[1]), 2);
    ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(process_resident_memory_bytes (\d+))")));
    // More than 1 MiB, a floor that shows a real measurement without tying the test to a machine.
    EXPECT_GT(std::stoll(m[1]), 1 << 20);
    // Placed after the test's own checks, so those run even where promtool is missing.
    if (!have_promtool()) GTEST_SKIP() << "promtool is not installed (scripts/setup installs prometheus)";
    const auto [rc, said] = promtool_check(text, dir_.path());
    EXPECT_EQ(rc, 0) << said;
    // Silence is required too, so a remark about naming or help texts fails the test.
    EXPECT_EQ(said, "");
}

// Each thread counts into a shard of its own; the text adds them up, also a call started on one thread and
// ended on another.
TEST(MetricsCounters, ThreadsCountingAtOnceLoseNothing) {
    // The counts are by position in this list: index 0 is "a" and index 1 is "b".
    Metrics m({"a", "b"});
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&m, t] {
            // Per thread, 500 calls go to "a" and 500 to "b". The multiples of 10 are all even, so
            // the 100 errors fall on "a". Over 8 threads that makes 800 errors and 3200 successes
            // for "a", and 4000 successes for "b". Durations are 0.002 times the thread number, so
            // only thread 0, with 0 seconds, lands in the 0.001 bucket: 500 calls for "a".
            for (int i = 0; i < 1000; ++i) {
                m.call_started();
                m.answered(static_cast<std::size_t>(i % 2), i % 10 == 0 ? 500 : 200, 0.002 * t);
            }
        });
    }
    for (auto& t : threads) t.join();
    // All 8000 calls end on a thread that started none of them, so the in-flight number is zero
    // only when the text adds up every thread's share.
    std::thread([&m] {
        for (int i = 0; i < 8000; ++i) m.call_ended();
    }).join();
    const std::string text = m.render({});
    for (const char* line : {
             "kumori_http_requests_total{endpoint=\"a\",status=\"200\"} 3200\n",
             "kumori_http_requests_total{endpoint=\"a\",status=\"500\"} 800\n",
             "kumori_http_requests_total{endpoint=\"b\",status=\"200\"} 4000\n",
             "kumori_http_request_duration_seconds_count{endpoint=\"b\"} 4000\n",
             "kumori_http_request_duration_seconds_bucket{endpoint=\"a\",le=\"0.001\"} 500\n",
             "kumori_http_requests_in_flight 0\n",
         }) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    // An endpoint without calls gets no line by status, rather than a line of zero.
    EXPECT_EQ(text.find("endpoint=\"other\",status"), std::string::npos);
}

TEST_F(Operations, AnUploadedBatchIsStoredOnceAndCounted) {
    const Account a = register_user();
    // One time for both events and for the statistics below, so they ask about the same day.
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    const json events =
        json::array({{{"event", "play"}, {"params", json::object()}, {"time", now}},
                     {{"event", "reply"}, {"params", {{"id", 3}, {"result", "success"}, {"step", 1}}}, {"time", now}}});
    json first = events_call(a, "b1-1", events);
    EXPECT_EQ(first["result"], "success");
    EXPECT_EQ(first["stored"], 2);
    EXPECT_EQ(first["repeat"], false);
    // The same batch id again, as after a lost answer: it succeeds so that the sender can drop the
    // batch, but stores nothing.
    json again = events_call(a, "b1-1", events);
    EXPECT_EQ(again["result"], "success");
    EXPECT_EQ(again["stored"], 0);
    EXPECT_EQ(again["repeat"], true);

    // Each row spoils one field of an otherwise proper call, so the reason can come from that
    // field alone. The long batch id has 129 characters.
    const std::vector<std::pair<FieldList, std::string>> refused = {
        {{{"token", "nope"}, {"uid", a.uid}, {"batch", "b2"}, {"events", "[]"}}, "invalid token"},
        {{{"token", a.token}, {"uid", a.uid}, {"batch", ""}, {"events", "[]"}}, "bad batch id"},
        {{{"token", a.token}, {"uid", a.uid}, {"batch", "a b"}, {"events", "[]"}}, "bad batch id"},
        {{{"token", a.token}, {"uid", a.uid}, {"batch", std::string(129, 'b')}, {"events", "[]"}}, "bad batch id"},
        {{{"token", a.token}, {"uid", a.uid}, {"batch", "b3"}, {"events", "{"}}, "events must be a JSON array"},
    };
    for (const auto& [fields, reason] : refused) {
        json j = call("analytics/events.php", fields);
        EXPECT_EQ(j["result"], false) << reason;
        EXPECT_EQ(j["reason"], reason);
    }
    const AnalyticsSettings s;
    // The same day as start and end, so a range of one day has a first entry to look at.
    const json st = server_->stats(day_of(now, s), day_of(now, s));
    EXPECT_EQ(st["days"][0]["dau"], 1);
    EXPECT_EQ(st["days"][0]["new_players"], 1);
    EXPECT_EQ(st["funnel"]["steps"][0]["players"], 1);
    // Still 2, the size of the first upload: neither the repeat nor the refused calls added to it.
    EXPECT_NE(server_->metrics_text().find("kumori_analytics_events_stored_total 2\n"), std::string::npos);
}

}  // namespace
}  // namespace kumori::server::test
