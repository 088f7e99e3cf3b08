// The server's settings, read from a JSON file (see docs/server.md).
#pragma once

#include "analytics.hpp"
#include "http_server.hpp"
#include "rate_limit.hpp"
#include "reward_video.hpp"
#include "storage_factory.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kumori::server {

// Attaches remote_popup and/or ads_type to the answers of some endpoints.
struct Campaign {
    std::string name;
    std::vector<std::string> endpoints;  // e.g. "user/init.php"
    std::string remote_popup;            // a popup name of `popups`, or an absolute URL
    std::string ads_type;
    bool once_per_user = false;
    // When, to whom: shown from starts_at until before ends_at (unix seconds; 0: no bound), to the platforms
    // listed (none: every one) on app versions from min_app_ver to max_app_ver (dotted numbers; "": no bound), and
    // to rollout_percent of the players, chosen by uid (the same ones for as long as the percentage stays).
    std::int64_t starts_at = 0;
    std::int64_t ends_at = 0;
    std::vector<std::string> platforms{};
    std::string min_app_ver{};
    std::string max_app_ver{};
    std::int64_t rollout_percent = 100;
};

// A campaign as the settings file writes it.
nlohmann::json campaign_json(const Campaign& c);

// Dotted version numbers ("1.10.2") compared number by number; a missing number counts as 0. -1, 0 or 1.
int compare_versions(const std::string& a, const std::string& b);
bool is_version_text(const std::string& text);

// Whether the campaign is for a call at `now` from that platform and app version by that uid.
bool campaign_targets(const Campaign& c, std::int64_t now, const std::string& platform, const std::string& app_ver,
                      const std::string& uid);

struct OtherApp {
    std::string name;
    std::string description;
    std::string url;
    std::string icon;  // picture file shown on the ad pages and the store page (may be empty)
};

// A page of texts the server serves (terms of use, privacy policy): a title and its paragraphs.
struct TextPage {
    std::string title;
    std::vector<std::string> paragraphs;
};

// Cloud saves, transfer ids and account deletion.
struct AccountSettings {
    std::int64_t transfer_ttl = 7 * 24 * 3600;  // seconds a transfer id can be used
    std::int64_t transfer_max_failures = 5;     // wrong passwords one id takes; then it is locked
    RateSettings transfer_rate{10, 10, false};  // account/transfer_use.php per client address
    RateSettings issue_rate{10, 10, false};     // account/transfer_issue.php per client address
    std::size_t save_limit = 48 * 1024;         // bytes of one cloud save's data
    std::size_t hashing_at_once = 4;            // password hashes computed at the same time
    TextPage terms;
    TextPage privacy;
};

// Every `from` in text becomes `to`.
std::string replace_all(std::string text, const std::string& from, const std::string& to);

struct Config {
    // Base URL the answers point at; empty: http://, the bound address and port, /side/velmora/.
    std::string public_base_url;
    std::size_t body_limit = 64 * 1024;
    std::size_t header_limit = 8 * 1024;
    std::size_t max_headers = 100;
    double request_timeout = 10;  // seconds
    double idle_timeout = 5;      // seconds
    bool decode_compressed_bodies = false;
    std::size_t threads = 0;         // event loops, each answering its own connections; 0 ("cores"): one per core
    std::size_t answer_threads = 0;  // above 0: answers are computed on a pool of that many instead
    std::size_t wait_threads = 256;  // threads answering the calls that wait for a commit or the database
    std::size_t max_connections = 10000;
    std::size_t keep_alive_max = 1000;
    bool access_log = false;           // the request log on standard error (when request_log names nothing)
    std::string request_log;           // "" none, "-" standard error, else a file (reopened on SIGHUP)
    double shutdown_grace = 10;        // seconds calls in flight have to finish after SIGTERM
    std::string metrics_token_sha256;  // hex SHA-256 of the bearer token /metrics asks for; "": none asked
    bool reuse_port = false;           // SO_REUSEPORT: several processes listen on one port
    DatabaseSettings database;         // the connection pool of a PostgreSQL --db
    // user/register.php and notification/init.php, per client address.
    RateSettings register_rate;

    // Profile fields every user starts from (uid, token and item are the server's).
    nlohmann::json profile;
    std::int64_t registration_items = 3;
    std::int64_t share_items = 1;
    // Seconds that must pass between two reply shares of one user that earn (a reply's draw takes 4).
    std::int64_t share_reply_gap_seconds = 4;
    std::string register_type = "register";
    std::string init_type = "init";

    // ads/init.php answer members.
    nlohmann::json ads;
    std::int64_t ads_stage = 0;
    std::int64_t interstitial_stage = 0;
    std::string ads_switch = "banner";
    bool hidden_wall = false;
    nlohmann::json share;

    // notification/init.php answer members.
    nlohmann::json notification_tags;
    bool notification_recovery = true;
    nlohmann::json notification_alert;

    nlohmann::json popups;  // name -> array of popup elements
    std::vector<Campaign> campaigns;
    std::int64_t content_refresh_ms = 1000;  // how often popups and campaigns are read back from the database

    std::string review_image = "@RESOURCE_DIR@/Images/review.jpg";  // file served at assets/review.jpg
    std::string play_dir;  // the browser build served under /play/; empty: none
    std::string store_review_url;
    std::vector<OtherApp> other_apps;

    RewardVideoSettings reward_video;  // video.php and video_done.php
    AnalyticsSettings analytics;       // analytics/events.php and the counts
    AccountSettings account;           // account/*.php, terms.php, privacy.php

    // The console under /admin/, on a listener of its own.
    std::string admin_bind = "127.0.0.1";
    int admin_port = 0;                           // 0: any free one (printed at start)
    std::int64_t admin_session_idle_s = 1800;     // a session unused this long ends
    std::int64_t admin_session_max_s = 43200;     // and every session ends this long after its login
    bool admin_secure_cookie = false;             // Secure cookies also without X-Forwarded-Proto: https
    RateSettings admin_login_rate{10, 5, false};  // login attempts per client address, and per operator name
    std::string admin_preview_program;  // the game drawing popup previews; empty: the build's, beside the server's

    // The limits of the HTTP layer.
    HttpLimits http_limits() const;
    // Puts the resource folder in place of "@RESOURCE_DIR@" in the file paths.
    void resolve_resources(const std::string& dir);

    // Built-in defaults: a locally playable game.
    static Config defaults();
    // Defaults overlaid with the members of a JSON object; throws std::runtime_error naming a bad member.
    static Config from_json(const nlohmann::json& j);
    static Config load_file(const std::string& path);
};

}  // namespace kumori::server
