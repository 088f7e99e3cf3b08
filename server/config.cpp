/*
 * Builds the server's settings from a JSON file and holds the rules that decide who a campaign
 * reaches. Loading parses the file, starts from the built-in defaults and overwrites only the keys
 * present; the first value that breaks a rule throws an error naming its key, so no partly read
 * Config is returned. Some checks depend on earlier steps, as campaigns refer to popups by name
 * and popups therefore have to be read first. The helpers after that work on the finished
 * settings: they hand limits to the HTTP server, fill in the resource directory, write a campaign
 * back as JSON and match it against a call.
 */
#include "config.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kumori::server {

using nlohmann::json;

namespace {

// Never returns, which is why callers use the value right after the check without an else. The
// message reads like: config: "share_items" must be 1 or more.
[[noreturn]] void bad(const std::string& key, const char* what) {
    throw std::runtime_error("config: \"" + key + "\" must be " + what);
}

// The type of `out` picks the overload and with it the accepted JSON type. A missing key leaves
// `out` as it was, which is how defaults survive; a key set to null is present and is refused.
void read(const json& j, const char* key, std::string& out) {
    if (!j.contains(key)) return;
    if (!j[key].is_string()) bad(key, "a text");
    out = j[key].get<std::string>();
}

void read(const json& j, const char* key, bool& out) {
    if (!j.contains(key)) return;
    if (!j[key].is_boolean()) bad(key, "true or false");
    out = j[key].get<bool>();
}

void read(const json& j, const char* key, std::int64_t& out) {
    if (!j.contains(key)) return;
    if (!j[key].is_number_integer()) bad(key, "a whole number");
    out = j[key].get<std::int64_t>();
}

// The parser stores only non-negative whole numbers as unsigned, so -1 and 3.0 are refused before
// the value is compared with `min`.
void read_count(const json& j, const char* key, std::size_t& out, std::size_t min) {
    if (!j.contains(key)) return;
    if (!j[key].is_number_unsigned() || j[key].get<std::size_t>() < min) {
        bad(key, min > 0 ? "a whole number above 0" : "a whole number");
    }
    out = j[key].get<std::size_t>();
}

// Fractions are allowed, so 0.5 is valid; 0 is not, and 86400 is the largest value accepted.
void read_seconds(const json& j, const char* key, double& out) {
    if (!j.contains(key)) return;
    if (!j[key].is_number() || !(j[key].get<double>() > 0) || j[key].get<double>() > 86400) {
        bad(key, "a number of seconds above 0 (at most 86400)");
    }
    out = j[key].get<double>();
}

// Replaces the whole object, unlike merge_object. A file whose notification.alert holds only
// "charge" therefore loses the default "fever" text.
void read_object(const json& j, const char* key, json& out) {
    if (!j.contains(key)) return;
    if (!j[key].is_object()) bad(key, "an object");
    out = j[key];
}

// Member objects overlay the defaults key by key.
void merge_object(const json& j, const char* key, json& out) {
    if (!j.contains(key)) return;
    if (!j[key].is_object()) bad(key, "an object");
    // Values are copied without a type check, and keys the defaults do not have are added.
    for (const auto& [k, v] : j[key].items()) out[k] = v;
}

// A token bucket's settings; `name` is how messages call the member.
void read_rate(const json& j, const std::string& key, RateSettings& out, const std::string& name = "") {
    if (!j.contains(key)) return;
    const std::string shown = name.empty() ? key : name;
    const json& r = j[key];
    if (!r.is_object()) bad(shown, "an object");
    // Both members are checked first, because value() below throws the library's own type error on
    // a text, without the name shown here.
    for (const char* member : {"per_minute", "burst"}) {
        if (r.contains(member) && (!r[member].is_number() || r[member].get<double>() < 0)) {
            bad(shown + "." + member, "a number, 0 or more");
        }
    }
    out.per_minute = r.value("per_minute", out.per_minute);
    out.burst = r.value("burst", out.burst);
    read(r, "exempt_loopback", out.exempt_loopback);
    // Tested on the merged result, so a file that sets only one member is checked against the
    // default of the other. A positive rate needs room for one whole token; with per_minute at 0
    // the burst does not matter.
    if (out.per_minute > 0 && out.burst < 1) bad(shown + ".burst", "1 or more");
}

void read_page(const json& j, const char* key, TextPage& out) {
    if (!j.contains(key)) return;
    const json& p = j[key];
    const std::string name = std::string("account.") + key;
    if (!p.is_object()) bad(name, "an object with \"title\" and \"paragraphs\"");
    read(p, "title", out.title);
    if (p.contains("paragraphs")) {
        if (!p["paragraphs"].is_array()) bad(name + ".paragraphs", "an array of texts");
        // The list from the file replaces the default paragraphs and is not appended to them;
        // without this key they stay.
        out.paragraphs.clear();
        for (const auto& t : p["paragraphs"]) {
            if (!t.is_string()) bad(name + ".paragraphs", "an array of texts");
            out.paragraphs.push_back(t.get<std::string>());
        }
    }
}

}  // namespace

Config Config::defaults() {
    Config c;
    // The base that from_json overlays key by key. It must not hold uid, token or item, which
    // from_json refuses after the merge.
    c.profile = {
        {"rare_item", 0},       {"is_share", 1},           {"is_review", 1},    {"is_incentive", 1},
        {"ads_type", "banner"}, {"interstitial", 0},       {"ads_stage", 0},    {"page_interval", 3},
        {"res_interval", 3},    {"recover_type", "share"}, {"is_debug", false}, {"is_tested", false},
        {"is_block", false},    {"charge_diff", 3600},
    };
    c.ads = json::array();
    c.share = json::object();
    c.notification_tags = json::object();
    c.notification_alert = {
        {"charge", "チャージページが満タンになりました！"},
        {"fever", "ハートが全回復しました。ストーリーを読もう！"},
    };
    c.popups = json::object();
    c.account.terms = {"利用規約",
                       {"この規約は、本アプリ「くもりのカノジョ」の利用について定めるものです。",
                        "アカウントはお一人につき一つとし、引き継ぎIDとパスワードは他人に教えないでください。",
                        "運営は、不正な利用があったときアカウントを停止することがあります。"}};
    // The last two literals have no comma between them, so the compiler joins them and the page
    // has three paragraphs. A comma there would split the third one in two.
    c.account.privacy = {
        "プライバシーポリシー",
        {"本アプリは、遊ぶために必要な情報（ユーザーID、進行状況、所持アイテム）をサーバーに保存します。",
         "引き継ぎのパスワードは元に戻せない形（Argon2id）でのみ保存します。",
         "アカウントを削除すると、ユーザーID、進行状況、所持アイテムは消去されます。"
         "アイテムの増減の記録は、誰のものか分からない形で残ります。"}};
    return c;
}

// Works on a local copy of the defaults, so a throw halfway changes nothing for the caller. Range
// checks that stand outside a contains() test run on the final value, whether it came from the
// file or from the defaults.
Config Config::from_json(const json& j) {
    if (!j.is_object()) throw std::runtime_error("config: the file must hold one JSON object");
    Config c = defaults();
    read(j, "public_base_url", c.public_base_url);
    read_count(j, "body_limit", c.body_limit, 1);
    read_count(j, "header_limit", c.header_limit, 256);
    read_count(j, "max_headers", c.max_headers, 1);
    read_seconds(j, "request_timeout", c.request_timeout);
    read_seconds(j, "idle_timeout", c.idle_timeout);
    read(j, "decode_compressed_bodies", c.decode_compressed_bodies);
    // "cores" is kept as 0, a number the file may not give directly. The last branch takes both a
    // valid count and a missing key, where read_count changes nothing.
    if (j.contains("threads") && j["threads"] == "cores") {
        c.threads = 0;
    } else if (j.contains("threads") && !(j["threads"].is_number_unsigned() && j["threads"].get<std::size_t>() > 0)) {
        bad("threads", "a whole number above 0 or \"cores\"");
    } else {
        read_count(j, "threads", c.threads, 1);
    }
    read_count(j, "wait_threads", c.wait_threads, 1);
    read_count(j, "answer_threads", c.answer_threads, 0);
    read_count(j, "max_connections", c.max_connections, 1);
    read_count(j, "keep_alive_max", c.keep_alive_max, 1);
    read(j, "access_log", c.access_log);
    read(j, "request_log", c.request_log);
    read_seconds(j, "shutdown_grace", c.shutdown_grace);
    read(j, "metrics_token_sha256", c.metrics_token_sha256);
    // Empty is accepted; otherwise it must be exactly 64 characters, and uppercase digits are
    // refused.
    if (!c.metrics_token_sha256.empty() &&
        (c.metrics_token_sha256.size() != 64 ||
         c.metrics_token_sha256.find_first_not_of("0123456789abcdef") != std::string::npos)) {
        bad("metrics_token_sha256", "64 lowercase hexadecimal digits (sha256sum of the token)");
    }
    read(j, "reuse_port", c.reuse_port);
    if (j.contains("database")) {
        const json& d = j["database"];
        if (!d.is_object()) bad("database", "an object");
        read_count(d, "pool_size", c.database.pool_size, 1);
        read(d, "pool_wait_ms", c.database.pool_wait_ms);
        read(d, "connect_timeout_s", c.database.connect_timeout_s);
        read(d, "statement_timeout_ms", c.database.statement_timeout_ms);
        if (c.database.pool_wait_ms < 1) bad("database.pool_wait_ms", "1 or more");
        if (c.database.connect_timeout_s < 2) bad("database.connect_timeout_s", "2 or more");
        if (c.database.statement_timeout_ms < 1) bad("database.statement_timeout_ms", "1 or more");
    }
    read_rate(j, "register_rate", c.register_rate);

    merge_object(j, "profile", c.profile);
    // Looked up after the merge, so a reserved key is caught wherever it came from, the file or
    // the defaults.
    for (const char* reserved : {"uid", "token", "item"}) {
        if (c.profile.contains(reserved)) bad(std::string("profile.") + reserved, "left out (the server sets it)");
    }
    read(j, "registration_items", c.registration_items);
    read(j, "share_items", c.share_items);
    read(j, "share_reply_gap_seconds", c.share_reply_gap_seconds);
    if (c.registration_items < 0) bad("registration_items", "0 or more");
    if (c.share_items < 1) bad("share_items", "1 or more");
    if (c.share_reply_gap_seconds < 0) bad("share_reply_gap_seconds", "0 or more");
    read(j, "register_type", c.register_type);
    read(j, "init_type", c.init_type);

    if (j.contains("ads")) {
        const json& a = j["ads"];
        if (!a.is_object()) bad("ads", "an object");
        if (a.contains("ads")) {
            if (!a["ads"].is_array()) bad("ads.ads", "an array");
            for (const auto& e : a["ads"]) {
                if (!e.is_object() || !e.contains("type") || !e["type"].is_string()) {
                    bad("ads.ads", "an array of objects with a text \"type\"");
                }
            }
            c.ads = a["ads"];
        }
        read(a, "ads_stage", c.ads_stage);
        read(a, "interstitial_stage", c.interstitial_stage);
        read(a, "ads_switch", c.ads_switch);
        read(a, "hidden_wall", c.hidden_wall);
        read_object(a, "share", c.share);
    }

    if (j.contains("notification")) {
        const json& n = j["notification"];
        if (!n.is_object()) bad("notification", "an object");
        read_object(n, "tags", c.notification_tags);
        read(n, "recovery", c.notification_recovery);
        read_object(n, "alert", c.notification_alert);
    }

    read_object(j, "popups", c.popups);
    // The allowed characters leave out ':' and '/', so a popup name can never look like an http
    // URL. The campaign check below relies on telling the two apart.
    for (const auto& [name, elements] : c.popups.items()) {
        if (name.empty() ||
            name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.-") !=
                std::string::npos) {
            bad("popups." + name, "named with letters, digits, '_', '.' or '-' only");
        }
        if (!elements.is_array()) bad("popups." + name, "an array of popup elements");
    }

    if (j.contains("campaigns")) {
        if (!j["campaigns"].is_array()) bad("campaigns", "an array");
        for (const auto& e : j["campaigns"]) {
            if (!e.is_object()) bad("campaigns", "an array of objects");
            Campaign camp;
            read(e, "name", camp.name);
            read(e, "remote_popup", camp.remote_popup);
            read(e, "ads_type", camp.ads_type);
            read(e, "once_per_user", camp.once_per_user);
            if (!e.contains("endpoints") || !e["endpoints"].is_array())
                bad("campaigns[].endpoints", "an array of paths");
            for (const auto& p : e["endpoints"]) {
                if (!p.is_string()) bad("campaigns[].endpoints", "an array of paths");
                camp.endpoints.push_back(p.get<std::string>());
            }
            read(e, "starts_at", camp.starts_at);
            read(e, "ends_at", camp.ends_at);
            // 0 leaves that end of the period open, so the order of the two is checked only when
            // an end is set. Start 100 with end 100 is refused, as it would cover no second at
            // all.
            if (camp.starts_at < 0 || camp.ends_at < 0) bad("campaigns[].starts_at", "0 or more (unix seconds)");
            if (camp.ends_at != 0 && camp.ends_at <= camp.starts_at) bad("campaigns[].ends_at", "after starts_at");
            if (e.contains("platforms")) {
                if (!e["platforms"].is_array()) bad("campaigns[].platforms", "an array of platform names");
                for (const auto& p : e["platforms"]) {
                    if (!p.is_string() || p.get<std::string>().empty()) {
                        bad("campaigns[].platforms", "an array of platform names");
                    }
                    camp.platforms.push_back(p.get<std::string>());
                }
            }
            read(e, "min_app_ver", camp.min_app_ver);
            read(e, "max_app_ver", camp.max_app_ver);
            // An empty text means no bound on that side and skips the check.
            for (const std::string* v : {&camp.min_app_ver, &camp.max_app_ver}) {
                if (!v->empty() && !is_version_text(*v)) bad("campaigns[].min_app_ver", "a version such as 1.2.0");
            }
            read(e, "rollout_percent", camp.rollout_percent);
            if (camp.rollout_percent < 0 || camp.rollout_percent > 100) {
                bad("campaigns[].rollout_percent", "0 to 100");
            }
            if (camp.name.empty()) bad("campaigns[].name", "a non-empty text");
            if (camp.remote_popup.empty() && camp.ads_type.empty()) {
                bad("campaigns[]", "given a \"remote_popup\" or an \"ads_type\"");
            }
            // rfind with position 0 tests only the start of the text, so this asks for a prefix.
            // Any other value has to be a key of c.popups, which is complete by now because it was
            // read above.
            if (!camp.remote_popup.empty() && camp.remote_popup.rfind("http://", 0) != 0 &&
                camp.remote_popup.rfind("https://", 0) != 0 && !c.popups.contains(camp.remote_popup)) {
                bad("campaigns[].remote_popup", "a name in \"popups\" or an http(s) URL");
            }
            c.campaigns.push_back(std::move(camp));
        }
    }

    read(j, "content_refresh_ms", c.content_refresh_ms);
    if (c.content_refresh_ms < 0) bad("content_refresh_ms", "0 or more");

    read(j, "review_image", c.review_image);
    read(j, "play_dir", c.play_dir);
    read(j, "store_review_url", c.store_review_url);
    if (j.contains("other_apps")) {
        if (!j["other_apps"].is_array()) bad("other_apps", "an array");
        for (const auto& e : j["other_apps"]) {
            if (!e.is_object()) bad("other_apps", "an array of objects");
            OtherApp app;
            read(e, "name", app.name);
            read(e, "description", app.description);
            read(e, "url", app.url);
            read(e, "icon", app.icon);
            c.other_apps.push_back(std::move(app));
        }
    }
    if (j.contains("analytics")) {
        const json& a = j["analytics"];
        if (!a.is_object()) bad("analytics", "an object");
        read(a, "retention_days", c.analytics.retention_days);
        read(a, "utc_offset_minutes", c.analytics.utc_offset_minutes);
        read_count(a, "max_batch_events", c.analytics.max_batch_events, 1);
        if (c.analytics.retention_days < 31)
            bad("analytics.retention_days", "31 or more (day-30 retention needs them)");
        // -720 is UTC-12:00 and 840 is UTC+14:00, the ends of the range of time zones.
        if (c.analytics.utc_offset_minutes < -720 || c.analytics.utc_offset_minutes > 840) {
            bad("analytics.utc_offset_minutes", "between -720 and 840");
        }
    }
    if (j.contains("reward_video")) {
        const json& v = j["reward_video"];
        if (!v.is_object()) bad("reward_video", "an object");
        read(v, "return_url", c.reward_video.return_url);
        read(v, "seconds", c.reward_video.seconds);
        read(v, "session_ttl", c.reward_video.session_ttl);
        const std::string& url = c.reward_video.return_url;
        const std::size_t colon = url.find(':');
        if (colon == std::string::npos || colon == 0 ||
            url.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+.-") < colon) {
            bad("reward_video.return_url", "a URL with a scheme (for example kumori://reward)");
        }
        if (c.reward_video.seconds < 0) bad("reward_video.seconds", "0 or more");
        if (c.reward_video.session_ttl < 1) bad("reward_video.session_ttl", "1 or more");
    }
    read(j, "admin_bind", c.admin_bind);
    if (c.admin_bind.empty()) bad("admin_bind", "an address");
    if (j.contains("admin_port")) {
        // Compared as a 64-bit number before the conversion to int, so a huge value is refused
        // instead of being narrowed into range.
        if (!j["admin_port"].is_number_unsigned() || j["admin_port"].get<std::uint64_t>() > 65535) {
            bad("admin_port", "a port (0 to 65535)");
        }
        c.admin_port = j["admin_port"].get<int>();
    }
    read(j, "admin_session_idle_s", c.admin_session_idle_s);
    read(j, "admin_session_max_s", c.admin_session_max_s);
    if (c.admin_session_idle_s < 60) bad("admin_session_idle_s", "60 or more");
    // Compared after both are read, so raising only the idle time above the current maximum is
    // refused: idle 7200 with a maximum of 3600 fails.
    if (c.admin_session_max_s < c.admin_session_idle_s) bad("admin_session_max_s", "at least admin_session_idle_s");
    read(j, "admin_secure_cookie", c.admin_secure_cookie);
    read_rate(j, "admin_login_rate", c.admin_login_rate);
    read(j, "admin_preview_program", c.admin_preview_program);

    if (j.contains("account")) {
        const json& a = j["account"];
        if (!a.is_object()) bad("account", "an object");
        read(a, "transfer_ttl", c.account.transfer_ttl);
        read(a, "transfer_max_failures", c.account.transfer_max_failures);
        if (c.account.transfer_ttl < 1) bad("account.transfer_ttl", "1 or more");
        if (c.account.transfer_max_failures < 1) bad("account.transfer_max_failures", "1 or more");
        read_rate(a, "transfer_rate", c.account.transfer_rate, "account.transfer_rate");
        read_rate(a, "issue_rate", c.account.issue_rate, "account.issue_rate");
        read_count(a, "save_limit", c.account.save_limit, 1);
        read_count(a, "hashing_at_once", c.account.hashing_at_once, 1);
        read_page(a, "terms", c.account.terms);
        read_page(a, "privacy", c.account.privacy);
    }
    return c;
}

// Some members change name on the way: `threads` becomes io_threads and `answer_threads` becomes
// workers. Timeouts go from seconds to whole milliseconds, so 2.5 becomes 2500.
HttpLimits Config::http_limits() const {
    HttpLimits l;
    l.body_limit = body_limit;
    l.header_limit = header_limit;
    l.max_headers = max_headers;
    l.request_timeout = std::chrono::milliseconds(static_cast<std::int64_t>(request_timeout * 1000));
    l.idle_timeout = std::chrono::milliseconds(static_cast<std::int64_t>(idle_timeout * 1000));
    l.keep_alive_max = keep_alive_max;
    l.max_connections = max_connections;
    l.decode_compressed_bodies = decode_compressed_bodies;
    l.reuse_port = reuse_port;
    l.io_threads = threads;
    l.workers = answer_threads;
    l.wait_threads = wait_threads;
    return l;
}

// Uses the same key names from_json reads for a campaign. Name and endpoints are written even when
// empty, since from_json insists on them; limits that restrict nothing (empty texts and lists,
// times of 0, 100 percent) are left out.
json campaign_json(const Campaign& c) {
    json out = {{"name", c.name}, {"endpoints", c.endpoints}, {"once_per_user", c.once_per_user}};
    if (!c.remote_popup.empty()) out["remote_popup"] = c.remote_popup;
    if (!c.ads_type.empty()) out["ads_type"] = c.ads_type;
    if (c.starts_at != 0) out["starts_at"] = c.starts_at;
    if (c.ends_at != 0) out["ends_at"] = c.ends_at;
    if (!c.platforms.empty()) out["platforms"] = c.platforms;
    if (!c.min_app_ver.empty()) out["min_app_ver"] = c.min_app_ver;
    if (!c.max_app_ver.empty()) out["max_app_ver"] = c.max_app_ver;
    if (c.rollout_percent != 100) out["rollout_percent"] = c.rollout_percent;
    return out;
}

// Stricter than compare_versions: "3" and "1.2.0" pass, while "1.", "1..2" and "2-beta" do not.
// The first and last character are read only after the test for empty text.
bool is_version_text(const std::string& text) {
    if (text.empty() || text.size() > 32 || text.front() == '.' || text.back() == '.') return false;
    if (text.find("..") != std::string::npos) return false;
    return text.find_first_not_of("0123456789.") == std::string::npos;
}

// Negative, 0 or positive as `a` is older than, equal to or newer than `b`, part by part as
// numbers, so "1.10" is newer than "1.9". A part that one text lacks counts as 0, which makes
// "1.2" equal to "1.2.0".
int compare_versions(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        auto next = [](const std::string& t, std::size_t& at) {
            std::uint64_t n = 0;
            while (at < t.size() && t[at] >= '0' && t[at] <= '9') {
                n = n * 10 + static_cast<std::uint64_t>(t[at] - '0');
                // The cap keeps the next n * 10 from overflowing however many digits follow. Parts
                // above it compare as equal.
                if (n > 1000000000ULL) n = 1000000000ULL;
                ++at;
            }
            while (at < t.size() && t[at] != '.') ++at;  // anything after the digits ("2-beta") is left aside
            // Steps over the dot, so a call on unfinished text moves `at` forward by at least one
            // character and the outer loop is sure to end.
            if (at < t.size()) ++at;
            return n;
        };
        const std::uint64_t x = next(a, i), y = next(b, j);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

// The conditions are joined by "and", and an unset one lets the call pass. The period includes
// starts_at and excludes ends_at, so campaigns that follow each other at the same second do not
// overlap.
bool campaign_targets(const Campaign& c, std::int64_t now, const std::string& platform, const std::string& app_ver,
                      const std::string& uid) {
    if (c.starts_at != 0 && now < c.starts_at) return false;
    if (c.ends_at != 0 && now >= c.ends_at) return false;
    if (!c.platforms.empty()) {
        bool listed = false;
        for (const std::string& p : c.platforms) {
            // The sizes are compared first because this form of std::equal reads as many
            // characters from `platform` as `p` has. tolower needs the cast, as a negative char is
            // undefined there.
            if (p.size() == platform.size() && std::equal(p.begin(), p.end(), platform.begin(), [](char x, char y) {
                    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
                })) {
                listed = true;
            }
        }
        if (!listed) return false;
    }
    if (!c.min_app_ver.empty() || !c.max_app_ver.empty()) {
        // A call that names no version is in no version range.
        if (app_ver.empty()) return false;
        // Both version bounds are inclusive: a maximum of 1.2 still takes in 1.2.0, but not 1.2.1.
        if (!c.min_app_ver.empty() && compare_versions(app_ver, c.min_app_ver) < 0) return false;
        if (!c.max_app_ver.empty() && compare_versions(app_ver, c.max_app_ver) > 0) return false;
    }
    // A full rollout needs no uid; a partial one leaves out calls without a uid, as there is
    // nothing to pick by.
    if (c.rollout_percent >= 100) return true;
    if (c.rollout_percent <= 0 || uid.empty()) return false;
    // FNV-1a of the campaign's name and the uid: each campaign picks its own share of the players.
    std::uint64_t h = 1469598103934665603ULL;
    // The result depends only on the name and the uid, so a player gets the same answer on each
    // call. Raising the percentage keeps those already in: a remainder of 37 is in from 38 percent
    // upward. Renaming a campaign picks different players.
    for (const std::string* part : {&c.name, &uid}) {
        for (unsigned char ch : *part) h = (h ^ ch) * 1099511628211ULL;
        // Marks the end of a part, so "ab" with "c" and "a" with "bc" feed different bytes into
        // the hash. 0xff does not occur in valid UTF-8.
        h = (h ^ 0xff) * 1099511628211ULL;
    }
    return static_cast<std::int64_t>(h % 100) < c.rollout_percent;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    if (from.empty()) return text;
    // The search goes on after the inserted text, so a replacement that contains `from` does not
    // loop: "a" to "aa" turns "aba" into "aabaa". An empty `from` would match everywhere, hence
    // the return above.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

void Config::resolve_resources(const std::string& dir) {
    // Only the review image and the app icons may use the placeholder; in other settings it stays
    // as written.
    review_image = replace_all(review_image, "@RESOURCE_DIR@", dir);
    for (auto& app : other_apps) app.icon = replace_all(app.icon, "@RESOURCE_DIR@", dir);
}

Config Config::load_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("config: cannot read " + path);
    std::stringstream ss;
    ss << in.rdbuf();
    // With exceptions off, broken JSON comes back as a discarded value and the error below can
    // name the file. An empty file ends there too.
    json j = json::parse(ss.str(), nullptr, false);
    if (j.is_discarded()) throw std::runtime_error("config: " + path + " is not valid JSON");
    return from_json(j);
}

}  // namespace kumori::server
