/*
 * Turns uploaded event lists into rows to store, and stored rows into the numbers of the stats
 * answer. On the way in, an upload is checked as a whole and then element by element, and an event
 * gets a local day plus the label, ref and value the queries group by. On the way out, the SQL
 * statements run through Storage, their text cells are gathered in ordered containers, and one
 * JSON object is built. The day number is computed in C++ by day_of and again inside the users and
 * ledger statements, so the two must agree on the offset.
 */
#include "analytics.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>

namespace kumori::server {

using nlohmann::json;

namespace {

constexpr std::int64_t kDay = 86400;

// The statements the counts run, written once for both backends: $1, $2, ... are whole numbers.
// Days of users and the ledger come from their epoch seconds: $1 and $2 bound the seconds, $3 is the offset.
constexpr const char* kNewPlayers =
    "SELECT day, COUNT(*) FROM (SELECT (created_at + $3) / 86400 AS day FROM users"
    " WHERE created_at >= $1 AND created_at < $2) u GROUP BY day";
// The recursive part yields one row per day from $1 to $2, so a day without activity still gets a
// row. The windows include the day itself: for day 100 they cover days 94 to 100 and 71 to 100,
// which can reach back before $1.
constexpr const char* kActives =
    "WITH RECURSIVE d(day) AS (SELECT CAST($1 AS BIGINT) UNION ALL SELECT day + 1 FROM d WHERE day < $2)"
    " SELECT d.day,"
    " (SELECT COUNT(*) FROM active_days a WHERE a.day = d.day),"
    " (SELECT COUNT(DISTINCT a.uid) FROM active_days a WHERE a.day BETWEEN d.day - 6 AND d.day),"
    " (SELECT COUNT(DISTINCT a.uid) FROM active_days a WHERE a.day BETWEEN d.day - 29 AND d.day)"
    " FROM d ORDER BY d.day";
// A player counts as kept only when active on exactly that day, not on some day up to it: the
// cohort of day 100 is looked up on days 101, 107 and 130. analytics_stats reads the three sums by
// position, so their order matters.
constexpr const char* kRetention =
    "SELECT c.day, COUNT(*),"
    " SUM(CASE WHEN EXISTS (SELECT 1 FROM active_days a WHERE a.uid = c.uid AND a.day = c.day + 1) THEN 1 ELSE 0 END),"
    " SUM(CASE WHEN EXISTS (SELECT 1 FROM active_days a WHERE a.uid = c.uid AND a.day = c.day + 7) THEN 1 ELSE 0 END),"
    " SUM(CASE WHEN EXISTS (SELECT 1 FROM active_days a WHERE a.uid = c.uid AND a.day = c.day + 30) THEN 1 ELSE 0 END)"
    " FROM (SELECT uid, (created_at + $3) / 86400 AS day FROM users WHERE created_at >= $1 AND created_at < $2) c"
    " GROUP BY c.day ORDER BY c.day";
// Gains and spending are summed apart so they do not cancel out: entries of +5, -2 and -3 of one
// kind on one day give g = 5 and s = 5.
constexpr const char* kItems =
    "SELECT day, kind, SUM(g), SUM(s) FROM (SELECT (created_at + $3) / 86400 AS day, kind,"
    " CASE WHEN delta > 0 THEN delta ELSE 0 END AS g, CASE WHEN delta < 0 THEN -delta ELSE 0 END AS s"
    " FROM ledger WHERE created_at >= $1 AND created_at < $2) l GROUP BY day, kind";
// Each player's furthest step (net good replies) in the range.
constexpr const char* kFunnel =
    "SELECT m, COUNT(*) FROM (SELECT uid, MAX(value) AS m FROM events"
    " WHERE name = 'reply' AND day BETWEEN $1 AND $2 GROUP BY uid) t GROUP BY m";
constexpr const char* kLapEnds =
    "SELECT name, value, COUNT(*), COUNT(DISTINCT uid) FROM events"
    " WHERE name IN ('lap_end', 'epilogue') AND day BETWEEN $1 AND $2 GROUP BY name, value";
// Distinct players are counted again without the value, because a player with epilogues of two
// looks is in two rows of kLapEnds and would be counted twice if those were added.
constexpr const char* kLapPlayers =
    "SELECT name, COUNT(DISTINCT uid) FROM events"
    " WHERE name IN ('lap_end', 'epilogue') AND day BETWEEN $1 AND $2 GROUP BY name";
constexpr const char* kReplies =
    "SELECT ref, COUNT(*), SUM(CASE WHEN label = 'success' THEN 1 ELSE 0 END) FROM events"
    " WHERE name = 'reply' AND day BETWEEN $1 AND $2 GROUP BY ref";
// Shares started from a page (a Twitter share also logs its hand-over to the popup, without a page) and ads shown.
constexpr const char* kLabelled =
    "SELECT day, name, label, COUNT(*) FROM events"
    " WHERE ((name = 'share' AND ref <> '') OR name = 'ad_impression') AND day BETWEEN $1 AND $2"
    " GROUP BY day, name, label";

std::int64_t integer(const std::string& text) {
    if (text.empty()) return 0;
    try {
        // stoll stops at the first character that is not part of the number, so "12.0" already
        // gives 12 here; the fallback runs only when stoll throws.
        return static_cast<std::int64_t>(std::stoll(text));
    } catch (...) {
        // A sum the database wrote as a decimal ("12.0").
        try {
            return static_cast<std::int64_t>(std::stod(text));
        } catch (...) {
            return 0;
        }
    }
}

// A parameter as the text the counts group by: texts as they are, numbers and true/false written out.
std::string text_of(const json& v) {
    if (v.is_string()) return v.get<std::string>().substr(0, 200);
    if (v.is_number_integer() || v.is_number_unsigned() || v.is_boolean()) return v.dump();
    // A whole float is written without its fraction, so 3.0 and 3 both become "3" and fall in one
    // group; 2.5 stays "2.5".
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (d == static_cast<double>(static_cast<std::int64_t>(d))) return std::to_string(static_cast<std::int64_t>(d));
        return v.dump();
    }
    return "";
}

std::optional<std::int64_t> whole_of(const json& v) {
    if (v.is_number_integer() || v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // Casting a double that does not fit an int64 is undefined, so the bounds come first; NaN
        // fails both comparisons and gives nothing.
        if (d > -1e15 && d < 1e15) return static_cast<std::int64_t>(d);
    }
    if (v.is_string()) {
        const std::string s = v.get<std::string>();
        if (!s.empty() && s.size() < 16 && s.find_first_not_of("-0123456789") == std::string::npos) {
            try {
                return std::stoll(s);
            } catch (...) {
            }
        }
    }
    return std::nullopt;
}

// The first of the keys the parameters hold.
std::string first_text(const json& params, std::initializer_list<const char*> keys) {
    // The first key present decides, even when its text comes out empty: {"result": null, "type":
    // "x"} gives "", not "x".
    for (const char* k : keys) {
        if (auto it = params.find(k); it != params.end()) return text_of(*it);
    }
    return "";
}

// Unlike first_text, this passes over a key whose value has no whole number: {"step": "a", "look":
// 2} gives 2. Without a usable key the result is 0.
std::int64_t first_whole(const json& params, std::initializer_list<const char*> keys) {
    for (const char* k : keys) {
        if (auto it = params.find(k); it != params.end()) {
            if (auto n = whole_of(*it)) return *n;
        }
    }
    return 0;
}

}  // namespace

std::int64_t day_of(std::int64_t epoch_seconds, const AnalyticsSettings& s) {
    const std::int64_t t = epoch_seconds + s.utc_offset_minutes * 60;
    // Integer division rounds toward zero, so negative times are negated, rounded up and negated
    // back to get the floor: t = -1 gives day -1, not 0.
    return t >= 0 ? t / kDay : -((-t + kDay - 1) / kDay);
}

std::string day_text(std::int64_t day) {
    const std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{day}}};
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()));
    return buf;
}

std::optional<std::int64_t> parse_day(const std::string& text) {
    std::string digits;
    if (text.size() == 10 && text[4] == '-' && text[7] == '-') {
        digits = text.substr(0, 4) + text.substr(5, 2) + text.substr(8, 2);
    } else if (text.size() == 8) {
        digits = text;
    } else {
        return std::nullopt;
    }
    // Checked before stoi, which would accept a sign or leading blank and throw on letters.
    if (digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const int y = std::stoi(digits.substr(0, 4));
    const unsigned m = static_cast<unsigned>(std::stoi(digits.substr(4, 2)));
    const unsigned d = static_cast<unsigned>(std::stoi(digits.substr(6, 2)));
    const std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
    // ok() refuses dates that do not exist, such as 2023-02-29. With years before 1970 refused
    // too, a parsed day is never negative; 20240229 gives 19782.
    if (!ymd.ok() || y < 1970) return std::nullopt;
    return std::chrono::sys_days{ymd}.time_since_epoch().count();
}

EventBatch read_event_batch(const std::string& text, std::int64_t received, const AnalyticsSettings& s) {
    EventBatch batch;
    // With exceptions off, malformed text gives a discarded value, which is not an array and so
    // ends in the same error.
    const json list = json::parse(text, nullptr, false);
    if (!list.is_array()) {
        batch.error = "events must be a JSON array";
        return batch;
    }
    if (list.size() > s.max_batch_events) {
        batch.error = "too many events";
        return batch;
    }
    const std::int64_t earliest = received - s.retention_days * kDay;
    for (const json& e : list) {
        const auto name = e.is_object() ? e.find("event") : e.end();
        if (!e.is_object() || name == e.end() || !name->is_string() || name->get<std::string>().empty() ||
            name->get<std::string>().size() > 64) {
            ++batch.skipped;
            continue;
        }
        StoredEvent out;
        out.name = name->get<std::string>();
        json params = json::object();
        if (auto p = e.find("params"); p != e.end() && p->is_object()) params = *p;
        out.params = params.dump(-1, ' ', false, json::error_handler_t::replace);
        // Only the stored JSON is emptied: `params` still holds the full object, so label, ref and
        // value below are taken from it all the same.
        if (out.params.size() > s.max_params_bytes) out.params = "{}";
        std::int64_t time = received;
        if (auto t = e.find("time"); t != e.end()) {
            if (auto n = whole_of(*t)) time = *n;
        }
        out.time = time;
        // The stored time stays as the client sent it; only the day falls back to `received`. With
        // 400 days of retention, a time 401 days old or two days ahead takes that path.
        out.day = day_of(time >= earliest && time <= received + kDay ? time : received, s);
        // What the counts group by: a reply's result, a share's type or an ad's slot; a reply's story entry, a
        // share's page or an ad's network; a reply's step or a look.
        out.label = first_text(params, {"result", "type", "slot"});
        out.ref = first_text(params, {"id", "page", "network"});
        out.value = first_whole(params, {"step", "look", "stage"});
        batch.events.push_back(std::move(out));
    }
    return batch;
}

json analytics_stats(Storage& storage, std::int64_t from, std::int64_t to, std::int64_t today,
                     const AnalyticsSettings& s) {
    const std::int64_t offset = s.utc_offset_minutes * 60;
    // Half-open bounds in epoch seconds: hi is the first second after the day `to`. With 540
    // minutes and from = to = 1, lo is 54000 and hi is 140400; in the SQL (54000 + 32400) / 86400
    // gives day 1.
    const std::int64_t lo = from * kDay - offset, hi = (to + 1) * kDay - offset;
    const std::vector<std::int64_t> seconds = {lo, hi, offset};
    const std::vector<std::int64_t> days = {from, to};

    struct Day {
        std::int64_t new_players = 0, dau = 0, wau = 0, mau = 0, granted = 0, spent = 0, shares = 0, ads = 0;
    };
    std::map<std::int64_t, Day> by_day;
    // operator[] creates the entry, so a day without rows is reported with zeros and the series
    // has no gaps.
    for (std::int64_t d = from; d <= to; ++d) by_day[d];

    for (const auto& r : storage.read_rows(kNewPlayers, seconds)) by_day[integer(r[0])].new_players = integer(r[1]);
    for (const auto& r : storage.read_rows(kActives, days)) {
        Day& d = by_day[integer(r[0])];
        d.dau = integer(r[1]);
        d.wau = integer(r[2]);
        d.mau = integer(r[3]);
    }
    std::map<std::string, std::int64_t> granted, spent;
    for (const auto& r : storage.read_rows(kItems, seconds)) {
        Day& d = by_day[integer(r[0])];
        d.granted += integer(r[2]);
        d.spent += integer(r[3]);
        if (integer(r[2])) granted[r[1]] += integer(r[2]);
        if (integer(r[3])) spent[r[1]] += integer(r[3]);
    }
    std::map<std::string, std::int64_t> shares, ads;
    for (const auto& r : storage.read_rows(kLabelled, days)) {
        Day& d = by_day[integer(r[0])];
        const std::int64_t n = integer(r[3]);
        // kLabelled selects two names only, so what is not a share is an ad impression; a third
        // name would need its own branch.
        if (r[1] == "share") {
            d.shares += n;
            shares[r[2]] += n;
        } else {
            d.ads += n;
            ads[r[2]] += n;
        }
    }

    json series = json::array();
    for (const auto& [day, d] : by_day) {
        // A row's day creates its entry in the map whatever its value, so days outside the range
        // are dropped here.
        if (day < from || day > to) continue;
        series.push_back({{"day", day_text(day)},
                          {"new_players", d.new_players},
                          {"dau", d.dau},
                          {"wau", d.wau},
                          {"mau", d.mau},
                          {"items_granted", d.granted},
                          {"items_spent", d.spent},
                          {"shares", d.shares},
                          {"ad_impressions", d.ads}});
    }

    json retention = json::array();
    for (const auto& r : storage.read_rows(kRetention, seconds)) {
        const std::int64_t cohort = integer(r[0]);
        const std::int64_t players = integer(r[1]);
        json row = {{"cohort", day_text(cohort)}, {"players", players}};
        const std::pair<const char*, int> ks[] = {{"day1", 1}, {"day7", 7}, {"day30", 30}};
        for (std::size_t i = 0; i < 3; ++i) {
            const auto& [key, k] = ks[i];
            // A day still to come has no count yet.
            if (cohort + k > today) {
                // Null, not 0, so that an unknown day does not read as nobody returning. For
                // cohort 100 and today 107, day1 and day7 have counts and day30 is null.
                row[key] = nullptr;
                row[std::string(key) + "_rate"] = nullptr;
                continue;
            }
            const std::int64_t kept = integer(r[2 + i]);
            row[key] = kept;
            row[std::string(key) + "_rate"] =
                players > 0 ? static_cast<double>(kept) / static_cast<double>(players) : 0.0;
        }
        retention.push_back(std::move(row));
    }

    // Players whose furthest step reached each of 1..13, and how many replied at all.
    std::map<std::int64_t, std::int64_t> furthest;
    std::int64_t replying = 0;
    for (const auto& r : storage.read_rows(kFunnel, days)) {
        furthest[integer(r[0])] += integer(r[1]);
        // Includes players whose furthest step is below 1, so this total can exceed the count
        // shown for step 1.
        replying += integer(r[1]);
    }
    json steps = json::array();
    for (std::int64_t step = 1; step <= 13; ++step) {
        std::int64_t reached = 0;
        // A player is held once, at the furthest step, and counts for the steps before it too.
        // With 5 players at 3 and 2 at 13, steps 1 to 3 show 7 and steps 4 to 13 show 2.
        for (const auto& [m, n] : furthest) {
            if (m >= step) reached += n;
        }
        steps.push_back({{"step", step}, {"players", reached}});
    }
    json lap_ends = {{"count", 0}, {"players", 0}};
    json epilogues = json::array();
    std::int64_t epilogue_count = 0;
    for (const auto& r : storage.read_rows(kLapEnds, days)) {
        if (r[0] == "lap_end") {
            lap_ends["count"] = lap_ends["count"].get<std::int64_t>() + integer(r[2]);
        } else {
            epilogue_count += integer(r[2]);
            epilogues.push_back({{"look", integer(r[1])}, {"count", integer(r[2])}, {"players", integer(r[3])}});
        }
    }
    json epilogue_total = {{"count", epilogue_count}, {"players", 0}};
    for (const auto& r : storage.read_rows(kLapPlayers, days)) {
        (r[0] == "lap_end" ? lap_ends : epilogue_total)["players"] = integer(r[1]);
    }

    std::vector<std::tuple<std::int64_t, std::string, std::int64_t, std::int64_t>> replies;
    for (const auto& r : storage.read_rows(kReplies, days)) {
        // The number leads the tuple so that "2" sorts before "10". An id that is not a number
        // gets 0 as its key, and equal keys are ordered by the text.
        replies.emplace_back(whole_of(json(r[0])).value_or(0), r[0], integer(r[1]), integer(r[2]));
    }
    std::sort(replies.begin(), replies.end());
    json reply_rows = json::array();
    for (const auto& [num, id, tries, ok] : replies) {
        reply_rows.push_back(
            {{"id", id},
             {"replies", tries},
             {"successes", ok},
             {"success_rate", tries > 0 ? static_cast<double>(ok) / static_cast<double>(tries) : 0.0}});
    }

    auto counted = [](const std::map<std::string, std::int64_t>& m, const char* key) {
        json out = json::array();
        for (const auto& [k, n] : m) out.push_back({{key, k}, {"count", n}});
        return out;
    };
    // In these braces a list made of pairs that start with a text becomes a JSON object; the two
    // item maps become objects keyed by kind.
    return {{"from", day_text(from)},
            {"to", day_text(to)},
            {"utc_offset_minutes", s.utc_offset_minutes},
            {"days", series},
            {"retention", retention},
            {"funnel",
             {{"players", replying},
              {"steps", steps},
              {"lap_ends", lap_ends},
              {"epilogues", epilogue_total},
              {"epilogues_by_look", epilogues}}},
            {"replies", reply_rows},
            {"shares", counted(shares, "type")},
            {"items", {{"granted", granted}, {"spent", spent}}},
            {"ad_impressions", counted(ads, "slot")}};
}

}  // namespace kumori::server
