// Analytics on the server: reading an upload, days, and the counts made from the stored events, the users and
// the ledger, against SQLite and PostgreSQL alike.
#include "analytics.hpp"
#include "crypto.hpp"
#include "pg_cluster.hpp"
#include "pg_storage.hpp"
#include "server_fixture.hpp"

#include <sqlite3.h>

#include <ctime>

namespace kumori::server::test {
namespace {

using nlohmann::json;

// Day numbers count from 1970-01-01 as 0, so 2024-02-29 is 19782. A text that names no such day
// must give nullopt, not a neighbouring day or an exception.
TEST(AnalyticsDays, TextAndNumbersAgree) {
    // Two spellings are read: ten characters with dashes and eight bare digits. The refused rows
    // each break one rule: 29 February outside a leap year, month 13, a day before the epoch,
    // missing zero padding, a trailing character, and the wrong separator.
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
        {"1970-01-01", 0},
        {"19700102", 1},
        {"2027-01-03", 20821},
        {"2024-02-29", 19782},
        {"2023-02-29", std::nullopt},
        {"2027-13-01", std::nullopt},
        {"1969-12-31", std::nullopt},
        {"2027-1-3", std::nullopt},
        {"20270103x", std::nullopt},
        {"", std::nullopt},
        {"2027/01/03", std::nullopt},
        {"abcd-ef-gh", std::nullopt},
    };
    for (const auto& [text, day] : cases) {
        EXPECT_EQ(parse_day(text), day) << text;
        // day_text writes the dashed form, so only ten-character texts can come back unchanged;
        // "19700102" would return as "1970-01-02".
        if (day && text.size() == 10) {
            EXPECT_EQ(day_text(*day), text);
        }
    }
}

TEST(AnalyticsDays, TheOffsetMovesWhereADayBegins) {
    // utc keeps the default settings, so its checks also hold the default offset at zero.
    AnalyticsSettings utc, japan, west;
    japan.utc_offset_minutes = 540;
    west.utc_offset_minutes = -300;
    const std::int64_t midnight = 20821LL * 86400;  // 2027-01-03 00:00 UTC
    EXPECT_EQ(day_of(midnight, utc), 20821);
    EXPECT_EQ(day_of(midnight - 1, utc), 20820);
    // The offset is 540 * 60 = 32400 seconds, so this instant falls on local midnight of day 20821
    // and one second earlier still belongs to 20820.
    EXPECT_EQ(day_of(midnight - 9 * 3600, japan), 20821);  // 09:00 in Japan is the same day
    EXPECT_EQ(day_of(midnight - 9 * 3600 - 1, japan), 20820);
    // With five hours taken off, 04:00 UTC is 23:00 of the day before.
    EXPECT_EQ(day_of(midnight + 4 * 3600, west), 20820);
    // Plain integer division would turn -1 / 86400 into 0 and put the last second of 1969 on
    // 1970-01-01.
    EXPECT_EQ(day_of(-1, utc), -1);  // before the epoch rounds down, not towards zero
}

TEST(AnalyticsBatch, ReadsEventsAndWhatTheCountsGroupBy) {
    AnalyticsSettings s;
    // One hour into day 20821: an event a minute old is still on that day, and one exactly 86400
    // seconds old is on 20820.
    const std::int64_t now = 20821LL * 86400 + 3600;
    // Nine entries are events to keep. The last four are to be skipped: a bare number, an object
    // without a name, an empty name, and a name of 65 characters.
    const json events = json::array({
        {{"event", "reply"}, {"params", {{"id", 12}, {"result", "success"}, {"step", 3}}}, {"time", now - 60}},
        {{"event", "share"}, {"params", {{"type", "twitter"}, {"page", "fever"}}}, {"time", now}},
        {{"event", "ad_impression"}, {"params", {{"slot", "footer"}, {"network", "admob"}}}},
        {{"event", "epilogue"}, {"params", {{"look", 15}}}, {"time", now - 86400}},
        {{"event", "success"}, {"params", {{"stage", 4.0}}}, {"time", "not a time"}},
        {{"event", "consumeUnmanaged"}, {"params", {{"result", false}, {"reason", ""}}}},
        {{"event", "play"}, {"time", now + 3 * 86400}},        // a device clock days ahead
        {{"event", "charge"}, {"time", now - 500LL * 86400}},  // before the retention window
        {{"event", "big"}, {"params", {{"text", std::string(5000, 'x')}}}},
        42,
        {{"params", json::object()}},
        {{"event", ""}},
        {{"event", std::string(65, 'e')}},
    });
    // A bad entry costs only itself: it raises skipped, while error stays empty and the rest of
    // the batch is read.
    const EventBatch b = read_event_batch(events.dump(), now, s);
    ASSERT_TRUE(b.error.empty()) << b.error;
    EXPECT_EQ(b.skipped, 4u);
    // This must stop the test on a wrong size, because the loop below uses the same index for the
    // events and the nine expected rows.
    ASSERT_EQ(b.events.size(), 9u);
    // label, ref and value are drawn from different parameters for each event name. A reply gives
    // result, id and step; a share gives type and page; an ad impression gives slot and network.
    struct Expected {
        const char* name;
        std::int64_t day;
        const char* label;
        const char* ref;
        std::int64_t value;
    };
    // Kept events stay in the order they were sent. "play" and "charge" carry times outside what
    // is accepted, so both are filed under the day of arrival, 20821, rather than dropped. Values
    // are normalised too: the stage 4.0 becomes 4, the id 12 becomes the text "12", and the result
    // false becomes "false".
    const Expected expected[] = {
        {"reply", 20821, "success", "12", 3},
        {"share", 20821, "twitter", "fever", 0},
        {"ad_impression", 20821, "footer", "admob", 0},
        {"epilogue", 20820, "", "", 15},
        {"success", 20821, "", "", 4},
        {"consumeUnmanaged", 20821, "false", "", 0},
        {"play", 20821, "", "", 0},
        {"charge", 20821, "", "", 0},
        {"big", 20821, "", "", 0},
    };
    for (std::size_t i = 0; i < b.events.size(); ++i) {
        const StoredEvent& e = b.events[i];
        EXPECT_EQ(e.name, expected[i].name);
        EXPECT_EQ(e.day, expected[i].day) << e.name;
        EXPECT_EQ(e.label, expected[i].label) << e.name;
        EXPECT_EQ(e.ref, expected[i].ref) << e.name;
        EXPECT_EQ(e.value, expected[i].value) << e.name;
    }
    EXPECT_EQ(b.events[4].time, now);     // a time that is no number: when it came
    // The event itself survives with its name and day; the 5000-character text costs it only its
    // parameters.
    EXPECT_EQ(b.events[8].params, "{}");  // parameters past the limit are not kept
    // The stored parameters keep their JSON types, so the id is still a number here although ref
    // holds it as text.
    EXPECT_EQ(json::parse(b.events[0].params)["id"], 12);
}

TEST(AnalyticsBatch, RefusesWhatIsNoList) {
    AnalyticsSettings s;
    // The limit counts entries, not usable events: "[1,2,3,4]" holds nothing that could be stored,
    // yet it is refused for having four.
    s.max_batch_events = 3;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "events must be a JSON array"},
        {"{\"event\":\"play\"}", "events must be a JSON array"},
        {"[{\"event\":\"play\"}", "events must be a JSON array"},
        {"[1,2,3,4]", "too many events"},
    };
    for (const auto& [text, error] : cases) EXPECT_EQ(read_event_batch(text, 0, s).error, error) << text;
    // An empty list is a valid batch with nothing in it, unlike an empty text.
    EXPECT_TRUE(read_event_batch("[]", 0, s).error.empty());
}

enum class Backend { sqlite, postgresql };

// Each test runs once per backend and speaks to the Storage interface, so both databases must give
// the same answers to the same calls.
class AnalyticsStorage : public ::testing::TestWithParam<Backend> {
protected:
    // The skip check has to come before the cluster is made, since a machine without PostgreSQL
    // could not start one. SQLite needs only a file in the test's own folder.
    void SetUp() override {
        if (GetParam() == Backend::postgresql) {
            KUMORI_SKIP_WITHOUT_POSTGRESQL();
            cluster_ = std::make_unique<PgCluster>();
            storage_ = std::make_unique<PgStorage>(cluster_->uri());
        } else {
            storage_ = std::make_unique<SqliteStorage>((dir_.path() / "k.db").string());
        }
    }

    // Moves a user's registration (the storage stamps it with the time it was made).
    void registered_at(const std::string& uid, std::int64_t epoch) {
        // The change goes through a second connection straight to the database, beside the one the
        // storage holds open.
        const std::string sql = "UPDATE users SET created_at = " + std::to_string(epoch) + " WHERE uid = '" + uid + "'";
        if (GetParam() == Backend::postgresql) {
            pqxx::connection c(cluster_->uri());
            // A nontransaction commits each statement as it runs, so no commit call is needed
            // before returning.
            pqxx::nontransaction tx(c);
            tx.exec(sql);
            return;
        }
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((dir_.path() / "k.db").c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }

    // Registers a user at 01:00 UTC of the given day, in two steps because create_user takes no
    // time. The settings under test have no offset, so the user lands in the cohort of exactly
    // that day.
    void user(const std::string& uid, std::int64_t day, std::int64_t items = 0) {
        ASSERT_TRUE(storage_->create_user(uid, sha256_hex("t"), Registration{}, items));
        registered_at(uid, day * 86400 + 3600);
    }

    // The time is midnight of the same day, which keeps day and time in agreement under the
    // default settings.
    static StoredEvent event(std::int64_t day, std::string name, std::string label = "", std::string ref = "",
                             std::int64_t value = 0) {
        return {day, day * 86400, std::move(name), std::move(label), std::move(ref), value, "{}"};
    }

    // Members are destroyed in reverse order, so the storage closes before the cluster it talks to
    // and before the folder that holds its file. Keep storage_ declared after both.
    TempDir dir_;
    std::unique_ptr<PgCluster> cluster_;
    std::unique_ptr<Storage> storage_;
    AnalyticsSettings settings_;
};

// The lambda ends each test name with the backend, so a failure shows which database disagreed.
INSTANTIATE_TEST_SUITE_P(Backends, AnalyticsStorage, ::testing::Values(Backend::sqlite, Backend::postgresql),
                         [](const auto& info) { return info.param == Backend::sqlite ? "sqlite" : "postgresql"; });

// A batch is known by user and batch id together. Repeating the pair returns false and adds no
// rows, so an app may resend after a lost answer.
TEST_P(AnalyticsStorage, ABatchIsStoredOncePerUser) {
    const std::vector<StoredEvent> events = {event(100, "play"), event(100, "charge")};
    EXPECT_TRUE(storage_->store_events("u1", "b-1", 100, events));
    EXPECT_FALSE(storage_->store_events("u1", "b-1", 100, events));  // the app sent it again
    EXPECT_TRUE(storage_->store_events("u2", "b-1", 100, events));   // another install's batch of that id
    // An empty batch is accepted as new as well; it adds no rows, which is why u1 still has two
    // below.
    EXPECT_TRUE(storage_->store_events("u1", "b-2", 100, {}));
    // Rows come back as text in both backends, so the count is compared with "2".
    const Rows rows = storage_->read_rows("SELECT uid, COUNT(*) FROM events GROUP BY uid ORDER BY uid", {});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"u1", "2"}));
    EXPECT_EQ(rows[1], (std::vector<std::string>{"u2", "2"}));
}

TEST_P(AnalyticsStorage, CountsPlayersActivesRetentionAndTheStory) {
    // With today 40 days after d0, day 30 of the first two cohorts (d0 + 30 and d0 + 31) has
    // passed, and a zero there is a real result.
    const std::int64_t d0 = 20000, today = d0 + 40;
    user("a", d0);
    user("b", d0);
    user("c", d0 + 1);
    user("late", d0 + 32);  // a cohort whose day-7 is known but not its day-30
    ASSERT_TRUE(storage_->store_events(
        "a", "1", d0,
        {event(d0, "play"), event(d0, "reply", "success", "5", 1), event(d0, "reply", "success", "6", 2),
         event(d0, "reply", "failure", "5", 1), event(d0, "share", "twitter", "fever"), event(d0, "share", "twitter"),
         event(d0, "ad_impression", "footer", "admob"), event(d0, "ad_impression", "footer", "admob")}));
    ASSERT_TRUE(
        storage_->store_events("a", "2", d0 + 1,
                               {event(d0 + 1, "reply", "success", "7", 13), event(d0 + 1, "lap_end", "", "", 15),
                                event(d0 + 1, "epilogue", "", "", 15), event(d0 + 1, "epilogue", "", "", 15)}));
    ASSERT_TRUE(storage_->store_events("a", "3", d0 + 7, {event(d0 + 7, "play")}));
    ASSERT_TRUE(storage_->store_events("b", "1", d0,
                                       {event(d0, "reply", "failure", "5", 0), event(d0, "share", "line", "growth"),
                                        event(d0, "ad_impression", "interstitial", "chartboost")}));
    ASSERT_TRUE(storage_->store_events("c", "1", d0 + 1, {event(d0 + 1, "play")}));
    ASSERT_TRUE(storage_->store_events("late", "1", d0 + 33, {event(d0 + 33, "play")}));

    // Both ends of the range count, so d0 to d0 + 7 gives eight days. The separate today decides
    // which retention days are already known.
    const json st = analytics_stats(*storage_, d0, d0 + 7, today, settings_);
    ASSERT_EQ(st["days"].size(), 8u);
    EXPECT_EQ(st["from"], day_text(d0));
    const json& first = st["days"][0];
    const json& second = st["days"][1];
    const json& eighth = st["days"][7];
    EXPECT_EQ(first["new_players"], 2);
    EXPECT_EQ(second["new_players"], 1);
    EXPECT_EQ(first["dau"], 2);
    EXPECT_EQ(second["dau"], 2);  // a and c
    // The week ending on d0 + 1 still holds d0, so b counts beside a and c.
    EXPECT_EQ(second["wau"], 3);
    EXPECT_EQ(eighth["dau"], 1);
    EXPECT_EQ(eighth["wau"], 2);  // a (day 7) and c (day 1); b's day 0 is out of the week
    EXPECT_EQ(eighth["mau"], 3);
    EXPECT_EQ(first["shares"], 2);  // the hand-over to the popup, without a page, is not a second share
    // Two footer impressions by a and one interstitial by b: impressions are counted as events,
    // not as distinct players.
    EXPECT_EQ(first["ad_impressions"], 3);

    // One row for d0 and one for d0 + 1. Days in the range on which nobody registered get no
    // cohort.
    ASSERT_EQ(st["retention"].size(), 2u);
    const json& cohort = st["retention"][0];
    EXPECT_EQ(cohort["cohort"], day_text(d0));
    EXPECT_EQ(cohort["players"], 2);
    // Of the two players who registered on d0, only a came back on d0 + 1, hence the rate of 0.5.
    // The same player's "play" on d0 + 7 makes day7 one.
    EXPECT_EQ(cohort["day1"], 1);
    EXPECT_EQ(cohort["day7"], 1);
    EXPECT_EQ(cohort["day30"], 0);
    EXPECT_DOUBLE_EQ(cohort["day1_rate"].get<double>(), 0.5);
    // c was seen only on the day of registration, which does not count as coming back.
    EXPECT_EQ(st["retention"][1]["day1"], 0);

    const json& funnel = st["funnel"];
    // a and b sent replies; c only sent a "play" and is not in the funnel.
    EXPECT_EQ(funnel["players"], 2);
    ASSERT_EQ(funnel["steps"].size(), 13u);
    EXPECT_EQ(funnel["steps"][0], json({{"step", 1}, {"players", 1}}));  // b never got a good reply
    // The last step is reached through a's successful reply with the value 13, sent a day after
    // the first ones.
    EXPECT_EQ(funnel["steps"][12]["players"], 1);
    EXPECT_EQ(funnel["lap_ends"], json({{"count", 1}, {"players", 1}}));
    // a sent two epilogue events, so count is 2 while players stays 1.
    EXPECT_EQ(funnel["epilogues"], json({{"count", 2}, {"players", 1}}));
    EXPECT_EQ(funnel["epilogues_by_look"], json::array({{{"look", 15}, {"count", 2}, {"players", 1}}}));

    const json replies = st["replies"];
    // Replies are grouped by id over all players. Id "5" has a success and a failure from a and a
    // failure from b: three replies, one success, a rate of 1/3.
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[0]["id"], "5");
    EXPECT_EQ(replies[0]["replies"], 3);
    EXPECT_EQ(replies[0]["successes"], 1);
    EXPECT_NEAR(replies[0]["success_rate"].get<double>(), 1.0 / 3, 1e-9);
    EXPECT_EQ(replies[2]["id"], "7");

    EXPECT_EQ(st["shares"], json::array({{{"type", "line"}, {"count", 1}}, {{"type", "twitter"}, {"count", 1}}}));
    EXPECT_EQ(st["ad_impressions"],
              json::array({{{"slot", "footer"}, {"count", 2}}, {{"slot", "interstitial"}, {"count", 1}}}));

    // The late cohort: seen on its first day after, its day-30 still to come.
    const json late = analytics_stats(*storage_, d0 + 32, d0 + 32, today, settings_)["retention"][0];
    EXPECT_EQ(late["day1"], 1);
    // Day 7 is d0 + 39, already past, so this is a known 0. Day 30 is d0 + 62, after today, and
    // must be null so that it cannot be read as nobody returning.
    EXPECT_EQ(late["day7"], 0);
    EXPECT_TRUE(late["day30"].is_null());
    EXPECT_TRUE(late["day30_rate"].is_null());
}

TEST_P(AnalyticsStorage, ADeletedPlayerLeavesNoEvents) {
    user("gone", 100);
    user("stays", 100);
    ASSERT_TRUE(storage_->store_events("gone", "1", 100, {event(100, "play")}));
    ASSERT_TRUE(storage_->store_events("stays", "1", 100, {event(100, "play")}));
    ASSERT_TRUE(storage_->delete_player("gone"));
    // The tables are read directly because a row left in just one of them might not show in the
    // counts.
    EXPECT_EQ(storage_->read_rows("SELECT uid FROM events", {}), (Rows{{"stays"}}));
    EXPECT_EQ(storage_->read_rows("SELECT uid FROM active_days", {}), (Rows{{"stays"}}));
    EXPECT_EQ(storage_->read_rows("SELECT uid FROM event_batches", {}), (Rows{{"stays"}}));
}

TEST_P(AnalyticsStorage, CountsItemsGrantedAndSpentPerDay) {
    // The real clock is used here because the storage stamps ledger entries itself; the day is
    // worked out with the same settings as the counts.
    const std::int64_t today = day_of(static_cast<std::int64_t>(std::time(nullptr)), settings_);
    ASSERT_TRUE(storage_->create_user("u", sha256_hex("t"), Registration{}, 3));
    ASSERT_EQ(storage_->grant_once("u", "share", "twitter", 2).status, GrantStatus::granted);
    // A consume has to present a deal token issued to the user beforehand.
    const std::string deal = storage_->issue_deal_token("u", "d1")->deal_token;
    ASSERT_EQ(storage_->consume("u", deal, "tx1", "p", "d2").status, ConsumeStatus::consumed);
    const json st = analytics_stats(*storage_, today - 1, today, today, settings_);
    // Three items from registration and two from the share make the 5 granted today. The range
    // starts yesterday, so index 1 is today and index 0 must stay at zero.
    EXPECT_EQ(st["items"], json({{"granted", {{"register", 3}, {"share", 2}}}, {"spent", {{"consume", 1}}}}));
    EXPECT_EQ(st["days"][1]["items_granted"], 5);
    EXPECT_EQ(st["days"][1]["items_spent"], 1);
    EXPECT_EQ(st["days"][0]["items_granted"], 0);
}

TEST_P(AnalyticsStorage, ExpiringDropsTheOldDaysOnly) {
    ASSERT_TRUE(storage_->store_events("u", "old", 10, {event(10, "play")}));
    ASSERT_TRUE(storage_->store_events("u", "new", 12, {event(12, "play")}));
    // Day 10 lies before the given day and goes; day 12 stays.
    storage_->expire_events(11);
    EXPECT_EQ(analytics_stats(*storage_, 10, 12, 12, settings_)["days"][0]["dau"], 0);
    EXPECT_EQ(analytics_stats(*storage_, 10, 12, 12, settings_)["days"][2]["dau"], 1);
    // The mark of the old batch went with its events: the same batch now counts again.
    EXPECT_TRUE(storage_->store_events("u", "old", 12, {event(12, "play")}));
    // The batch "new" was not expired, so its mark still turns a repeat away.
    EXPECT_FALSE(storage_->store_events("u", "new", 12, {event(12, "play")}));
    std::string reason;
    EXPECT_TRUE(storage_->ready(reason)) << reason;
}

}  // namespace
}  // namespace kumori::server::test
