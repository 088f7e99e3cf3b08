// The operator's listener beyond the console's pages: health checks and /metrics without a session, the
// analytics counts as JSON (api/stats) and as charts (stats).
#include "admin_fixture.hpp"
#include "admin_stats.hpp"

#include <ctime>

namespace kumori::server::test {
namespace {

using nlohmann::json;

// Exercises the operator's listener where it serves machines and charts. Probes and metrics are
// fetched without a session, then again in a second fixture that demands a bearer token. For the
// statistics, a player is registered and analytics events are sent through the game's port, and
// the counts are read back through the admin port as JSON and as a page of SVG charts. The chart
// functions are also called directly with small and empty inputs.
class AdminStats : public AdminFixture {
protected:
    void configure(Config& c) override { c.register_rate.per_minute = 0; }
};

INSTANTIATE_TEST_SUITE_P(Backends, AdminStats, ::testing::Values(Backend::sqlite, Backend::postgresql), backend_name);

TEST_P(AdminStats, HealthAndMetricsNeedNoSession) {
    const Operator nobody = anonymous();
    for (const char* path : {"/healthz", "/readyz", "/metrics"}) {
        auto res = nobody.get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 200) << path;
    }
    auto res = nobody.get("/metrics");
    // The content type is compared with the server's own constant, since a scraper uses this
    // header to choose how to parse the text.
    EXPECT_EQ(res->get_header_value("Content-Type"), Metrics::kContentType);
    EXPECT_NE(res->body.find("kumori_http_connections{listener=\"admin\"}"), std::string::npos);
    EXPECT_NE(res->body.find("kumori_db_pool_connections{state=\"idle\"}"), std::string::npos);
    // Anything else outside /admin/ is still not found, and the game's listener has no /metrics.
    EXPECT_EQ(nobody.get("/metricsx")->status, 404);
    // Only GET is served at this path; another method is answered as if the path did not exist.
    EXPECT_EQ(nobody.send("POST", "/metrics")->status, 404);
    httplib::Client game("127.0.0.1", port_);
    EXPECT_EQ(game.Get("/metrics")->status, 404);
    // The readiness check, unlike the metrics, is served on both ports.
    EXPECT_EQ(game.Get("/readyz")->status, 200);
}

TEST_P(AdminStats, TheCountsAnswerAnOperatorOnly) {
    add_account("viewer", AdminRole::viewer);
    const Account a = register_player();
    // The events carry the current time so that they are counted under today, the last day of the
    // default range.
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    // One event of each of three kinds, so that each list in the answer has a single entry to find
    // at index 0.
    const json events = json::array({
        {{"event", "reply"}, {"params", {{"id", 21}, {"result", "success"}, {"step", 1}}}, {"time", now}},
        {{"event", "share"}, {"params", {{"type", "line"}, {"page", "growth"}}}, {"time", now}},
        {{"event", "ad_impression"}, {"params", {{"slot", "footer"}, {"network", "admob"}}}, {"time", now}},
    });
    // The event list travels as JSON text inside one field of the call. A stored count of 3 shows
    // that no event was dropped before the statistics are read.
    ASSERT_EQ(game_call("analytics/events.php",
                        {{"token", a.token}, {"uid", a.uid}, {"batch", "b1"}, {"events", events.dump()}})["stored"],
              3);

    EXPECT_EQ(anonymous().get("/admin/api/stats")->status, 401);
    const Operator op = login("viewer");
    auto res = op.get("/admin/api/stats");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    const json st = json::parse(res->body);
    ASSERT_EQ(st["days"].size(), 30u);  // the last 30 days by default, today last
    // With 30 days and today last, index 29 is today. The one registered player accounts for the
    // active and new player counts, and their 3 starting items for items_granted.
    EXPECT_EQ(st["days"][29]["dau"], 1);
    EXPECT_EQ(st["days"][29]["new_players"], 1);
    EXPECT_EQ(st["days"][29]["items_granted"], 3);
    EXPECT_EQ(st["funnel"]["steps"][0]["players"], 1);
    // The id was sent as the number 21 but is reported as text.
    EXPECT_EQ(st["replies"][0]["id"], "21");
    EXPECT_EQ(st["shares"][0]["type"], "line");
    EXPECT_EQ(st["ad_impressions"][0]["slot"], "footer");

    // Today's date is taken from the server's answer, so the test need not work out which day the
    // server counts as today.
    const std::string today = st["to"];
    // Both ends count: 2026-01-01 to 2026-12-31 is 365 days and accepted, while running on to
    // 2027-02-05 makes 401 and is refused. 2026-02-30 has the right shape but is no real date, so
    // checking the format alone is not enough.
    const std::vector<std::pair<std::string, int>> ranges = {
        {"?from=" + today + "&to=" + today, 200},
        {"?from=2026-01-01&to=2026-12-31", 200},
        {"?from=2026-01-01", 200},
        {"?from=2026-01-01&to=2027-02-05", 400},  // past the longest range
        {"?from=2026-02-01&to=2026-01-01", 400},  // reversed
        {"?from=yesterday", 400},
        {"?to=2026-02-30", 400},
    };
    for (const auto& [query, status] : ranges) {
        auto r = op.get("/admin/api/stats" + query);
        ASSERT_TRUE(r) << query;
        EXPECT_EQ(r->status, status) << query << ": " << r->body;
    }
    // A start without an end still yields 30 days, and a range whose ends are equal yields one
    // day, not zero.
    EXPECT_EQ(json::parse(op.get("/admin/api/stats?from=2026-01-01")->body)["days"].size(), 30u);
    EXPECT_EQ(json::parse(op.get("/admin/api/stats?from=" + today + "&to=" + today)->body)["days"].size(), 1u);
}

TEST_P(AdminStats, TheChartsPageDrawsTheRange) {
    add_account("viewer", AdminRole::viewer);
    register_player();
    const Operator op = login("viewer");
    auto res = op.get("/admin/stats?from=2026-12-01&to=2026-12-31");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    // The form keeps the requested start date, so the page shows which range it drew.
    EXPECT_NE(res->body.find("value=\"2026-12-01\""), std::string::npos);
    std::size_t charts = 0;
    // Counts the opening svg tags. Searching on from at + 1 steps past the tag just found; without
    // it the loop would find the same one for ever.
    for (std::size_t at = res->body.find("<svg"); at != std::string::npos; at = res->body.find("<svg", at + 1)) {
        ++charts;
    }
    EXPECT_EQ(charts, 5u);
    EXPECT_NE(res->body.find("12-31"), std::string::npos);
    EXPECT_NE(res->body.find("エピローグ"), std::string::npos);
    // The reversed range is refused as in the JSON call, but the page explains it to the reader in
    // its own language.
    auto bad = op.get("/admin/stats?from=2026-12-31&to=2026-12-01");
    EXPECT_EQ(bad->status, 400);
    EXPECT_NE(bad->body.find("from が to より後です"), std::string::npos);
    // A page sends a caller without a session on by redirect, where the JSON call above answers
    // 401.
    EXPECT_EQ(anonymous().get("/admin/stats")->status, 303);  // to the login page
}

class AdminMetricsToken : public AdminFixture {
protected:
    // The settings hold only the SHA-256 digest of the token, while the scraper sends the token
    // itself; putting the plain token here would make the right header fail.
    void configure(Config& c) override { c.metrics_token_sha256 = sha256_hex("scrape-secret"); }
};

INSTANTIATE_TEST_SUITE_P(Backends, AdminMetricsToken, ::testing::Values(Backend::sqlite), backend_name);

TEST_P(AdminMetricsToken, MetricsAskForTheBearerToken) {
    httplib::Client c("127.0.0.1", admin_port_);
    // The scheme counts as well as the value: only the word Bearer followed by the right token is
    // let in.
    const std::vector<std::pair<std::string, int>> cases = {
        {"", 401},
        {"Bearer wrong", 401},
        {"Basic c2NyYXBlLXNlY3JldA==", 401},
        {"Bearer scrape-secret", 200},
    };
    for (const auto& [auth, status] : cases) {
        httplib::Headers h;
        // The empty case sends no Authorization header at all, which is not the same as sending an
        // empty one.
        if (!auth.empty()) h.emplace("Authorization", auth);
        auto res = c.Get("/metrics", h);
        ASSERT_TRUE(res) << auth;
        EXPECT_EQ(res->status, status) << auth;
    }
    EXPECT_EQ(c.Get("/healthz")->status, 200);  // the health checks stay open
}

// The chart drawing itself: the axis takes the largest value, one label per shown day, nothing non-finite.
TEST(AdminCharts, LinesAndBarsStayInsideTheirFrame) {
    // The axis is shared by both series: the largest value is 9, and four steps of 3 reach 12, so
    // the labels 3 and 12 must appear. Scaling by the first series alone would start from 7.
    const std::string line =
        svg_line_chart({"01-01", "01-02", "01-03"}, {{"DAU", "#123456", {0, 7, 3}}, {"WAU", "#654321", {1, 9, 9}}});
    EXPECT_NE(line.find(">12<"), std::string::npos);  // the axis top above 9, in four whole steps
    EXPECT_NE(line.find(">3<"), std::string::npos);
    // Text searches suffice here, because a non-finite double is written as nan or inf when
    // formatted into a coordinate.
    EXPECT_EQ(line.find("nan"), std::string::npos);
    EXPECT_EQ(line.find("inf"), std::string::npos);
    EXPECT_NE(line.find("<polyline"), std::string::npos);
    // No labels and no points: positions worked out by dividing by the number of points must not
    // turn into 0 / 0.
    const std::string empty = svg_line_chart({}, {{"DAU", "#123456", {}}});
    EXPECT_EQ(empty.find("nan"), std::string::npos);
    // One bar of height zero makes the largest value 0, the other case where scaling could divide
    // by zero.
    const std::string one = svg_bar_chart({"a"}, {0}, "#000");
    EXPECT_EQ(one.find("nan"), std::string::npos);
    // Labels go into markup, so angle brackets must come out as entities.
    EXPECT_NE(svg_bar_chart({"<b>"}, {2}, "#000").find("&lt;b&gt;"), std::string::npos);
}

}  // namespace
}  // namespace kumori::server::test
