/*
 * Serves a game's HTTP API: form calls from the app, a handful of HTML pages, popups, health
 * checks and metrics, with an admin console on a second port. A request enters at handle(),
 * route_request() looks it up in the static table behind routes(), and form_call() parses the
 * form, checks the token where the row asks for it and runs the handler. Handlers return an
 * Outcome, a JSON body plus the uid to log, and attach_campaigns() may extend a successful body
 * before it is sent. Spends can instead go through defer(), which answers later from a storage
 * callback but builds the same bodies. bind() has to succeed before run(), because it also sets
 * base_, the prefix of the links in answers.
 */
#include "game_server.hpp"

#include "admin_content.hpp"
#include "admin_pages.hpp"
#include "admin_stats.hpp"
#include "crypto.hpp"
#include "multipart_reader.hpp"
#include "play_files.hpp"
#include "share_rules.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

namespace kumori::server {

using nlohmann::json;

namespace {

constexpr const char* kJson = "application/json; charset=utf-8";
constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr const char* kInvalidToken = "invalid token";

// Writes compact JSON. The replace handler puts U+FFFD in place of bytes that are not UTF-8, where
// the library's default would throw in the middle of an answer.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// A missing field and an empty one look the same to callers, so each handler's empty check covers
// both.
std::string field(const Fields& f, const char* name) {
    auto it = f.find(name);
    return it == f.end() ? std::string() : it->second;
}

// The false in "result" is what attach_campaigns() relies on to leave refusals alone. The HTTP
// status is chosen separately, and many refusals travel with a 200.
json failure(const std::string& reason) { return {{"result", false}, {"reason", reason}}; }

// Every "{base}" in the texts of a config value becomes the public base URL.
json with_base(const json& value, const std::string& base) {
    if (value.is_string()) return replace_all(value.get<std::string>(), "{base}", base);
    if (value.is_array() || value.is_object()) {
        json out = value;
        for (auto it = out.begin(); it != out.end(); ++it) *it = with_base(*it, base);
        return out;
    }
    return value;
}

HttpResponse json_answer(int status, const json& body) {
    HttpResponse res;
    res.status = status;
    res.content_type = kJson;
    res.body = dump(body);
    return res;
}

HttpResponse html_answer(int status, std::string body) {
    HttpResponse res;
    res.status = status;
    res.content_type = kHtml;
    res.body = std::move(body);
    return res;
}

// An explicit request_log wins over the access_log switch. With neither set the target is an empty
// string.
std::string request_log_target(const Config& c) {
    if (!c.request_log.empty()) return c.request_log;
    return c.access_log ? "-" : "";
}

// A batch id the app made: letters, digits and a few marks.
bool is_batch_id(const std::string& id) {
    // The empty check is needed on its own: find_first_not_of() finds nothing in an empty string
    // and would accept it.
    return !id.empty() && id.size() <= 128 &&
           id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.:-") ==
               std::string::npos;
}

std::int64_t epoch_now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Leaves out the slash and the percent sign, so a name stays a single path segment. An empty name
// is refused first, since the search alone would let it through.
bool is_popup_name(const std::string& name) {
    return !name.empty() &&
           name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.-") ==
               std::string::npos;
}

}  // namespace

// Hands this object's methods to the servers as callbacks and renders the pages that depend on
// configuration alone. base_ is still empty here; bind() fills it later, so nothing built in the
// constructor may contain it.
GameServer::GameServer(Config config, Storage& storage)
    : config_(std::move(config)),
      storage_(storage),
      videos_(config_.reward_video, storage),
      content_(storage, config_),
      register_limit_(config_.register_rate),
      install_limit_(config_.register_rate),
      metrics_(endpoint_labels()),
      request_log_(request_log_target(config_)),
      transfer_limit_(config_.account.transfer_rate),
      issue_limit_(config_.account.issue_rate),
      hashing_(static_cast<std::ptrdiff_t>(config_.account.hashing_at_once)),
      http_(
          config_.http_limits(), [this](const HttpRequest& req) { return handle(req); },
          [](int status, const std::string& reason) { return json_answer(status, failure(reason)); },
          [this](const HttpRequest& req, int status) {
              // The -1 stands where handle() passes the seconds taken, as no duration is measured
              // on this path, and the uid stays empty.
              const std::size_t endpoint = endpoint_of(req);
              metrics_.refused(endpoint, status);
              request_log_.write({req.method, metrics_.label(endpoint), status, -1, {}});
          }),
      admin_(config_, storage_),
      devices_(storage_),
      preview_(config_.admin_preview_program),
      review_html_(review_page(config_)),
      store_html_(store_page(config_)),
      terms_html_(text_page(config_.account.terms)),
      privacy_html_(text_page(config_.account.privacy)) {
    // waits() tells the server which requests may block, and defer() gets the chance to take over
    // a spend before it is handled the normal way.
    http_.set_waiting([this](const HttpRequest& req) { return waits(req); });
    http_.set_deferring([this](const HttpRequest& req, const HttpServer::Reply& reply) { return defer(req, reply); });
    // The picture is read once into memory. With no path configured or a file that does not open,
    // review_jpeg_ stays null and review_picture() answers 404; a changed file shows up after a
    // restart.
    if (std::ifstream in{config_.review_image, std::ios::binary}; !config_.review_image.empty() && in) {
        std::stringstream ss;
        ss << in.rdbuf();
        review_jpeg_ = std::make_shared<const std::string>(ss.str());
    }
    add_admin_home(admin_);
    add_admin_audit(admin_);
    add_admin_players(admin_);
    add_admin_content(admin_, [this](const json& description) {
        // base_ is read when a preview is rendered, not when this lambda is made, so it holds the
        // value bind() set.
        auto shot = preview_.render(with_base(description, base_));
        if (!shot.png) return admin_error(503, shot.error);
        HttpResponse res;
        res.content_type = "image/png";
        res.body = std::move(*shot.png);
        res.set_header("Cache-Control", "no-store");
        return res;
    });
    add_admin_stats(admin_, storage_, config_.analytics);
    // Answers health checks and metrics on the admin port. Returning nullopt means the request is
    // not one of these. The public router has no branch for /metrics, so this is where that path
    // is served.
    admin_.set_outside([this](const HttpRequest& req) -> std::optional<HttpResponse> {
        const bool get = req.method == "GET" || req.method == "HEAD";
        if (!get) return std::nullopt;
        if (req.path == "/healthz" || req.path == "/readyz") return health_answer(req.path == "/readyz");
        if (req.path == "/metrics") return metrics_answer(req);
        return std::nullopt;
    });
    // The observer is a raw pointer to a member, so the destructor has to take it back before
    // metrics_ is gone.
    set_commit_observer(&metrics_);
}

// A destructor's body runs before the members are destroyed, so metrics_ is still alive while it
// is being released.
GameServer::~GameServer() { release_commit_observer(&metrics_); }

// Returns the port now in use; run() treats zero or less as not bound. base_ is set on success
// only, and must be in place before requests are served, because with_base() and
// attach_campaigns() build links from it.
int GameServer::bind(const std::string& host, int port) {
    port_ = http_.bind(host, port);
    if (port_ > 0) {
        // Links never come from the request (its Host header is the client's to choose).
        const bool v6 = host.find(':') != std::string::npos;
        base_ = !config_.public_base_url.empty()
                    ? config_.public_base_url
                    : "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port_) + kBasePath;
    }
    return port_;
}

int GameServer::bind_admin(const std::string& host, int port) { return admin_.bind(host, port); }

// Blocks until the public server ends. The admin console gets a thread of its own if bind_admin()
// gave it a port, and the return value speaks for the public server alone.
bool GameServer::run() {
    if (port_ <= 0) return false;
    std::thread console;
    if (admin_.port() > 0) console = std::thread([this] { admin_.run(); });
    const bool ok = http_.run();
    // The console has to be stopped before the join, or the join would wait on a server still
    // running. Leaving the thread unjoined would end the process when its std::thread is
    // destroyed.
    admin_.stop();
    if (console.joinable()) console.join();
    return ok;
}

void GameServer::stop() {
    http_.stop();
    admin_.stop();
}

// stopping_ is set first so that /readyz already answers 503 "stopping" while open calls get their
// grace period. The admin server is left alone here; run() stops it after http_.run() returns.
void GameServer::shutdown(std::chrono::milliseconds grace, const std::function<void()>& stopped_listening) {
    stopping_ = true;
    http_.shutdown(grace, stopped_listening);
}

// Finds the player a form speaks for. Storage holds a hash of the token, so the token sent is
// hashed and the two hashes are compared in constant time. An unknown uid, a wrong token and a ban
// all give nullopt, and the caller cannot tell them apart.
std::optional<User> GameServer::authenticate(const Fields& f) {
    const std::string uid = field(f, "uid");
    const std::string token = field(f, "token");
    if (uid.empty() || token.empty()) return std::nullopt;
    auto user = storage_.find_user(uid);
    if (!user || !constant_time_equal(user->token_hash, sha256_hex(token)) || user->banned) return std::nullopt;
    return user;
}

// Builds the profile in layers: the content's defaults, then the user's own settings, then the
// live values. The token is a parameter because the user row holds just its hash.
json GameServer::profile_of(const User& user, const std::string& token) {
    json profile = content_.current()->profile;
    // Per-user settings an operator stored in the database win over the defaults.
    if (!user.profile.empty() && user.profile != "{}") {
        // Parsing without exceptions turns malformed text into a discarded value, which is not an
        // object, so broken settings leave the defaults in force.
        json own = json::parse(user.profile, nullptr, false);
        if (own.is_object()) {
            for (const auto& [k, v] : own.items()) profile[k] = v;
        }
    }
    // Written last, so neither the defaults nor a stored setting can replace the real uid, token
    // or item count.
    profile["uid"] = user.uid;
    profile["token"] = token;
    profile["item"] = user.item;
    return profile;
}

// Creates a player with a random uid and token. The plain token exists in this answer and nowhere
// in storage, which receives its hash.
GameServer::Outcome GameServer::user_register(const Fields& f) {
    Registration reg;
    reg.app_ver = field(f, "app_ver");
    reg.platform = field(f, "platform");
    reg.model = field(f, "model");
    reg.platform_ver = field(f, "platform_ver");
    // This call reads "__device_id" while user_init() reads "device_id"; the two names are not
    // interchangeable.
    reg.device_id = field(f, "__device_id");
    // A create_user() that returns false leads to another try with a fresh uid and token. After
    // five tries the throw below becomes a 500 in handle().
    for (int attempt = 0; attempt < 5; ++attempt) {
        User user;
        user.uid = random_hex(10);
        const std::string token = random_hex(32);
        user.token_hash = sha256_hex(token);
        if (!storage_.create_user(user.uid, user.token_hash, reg, config_.registration_items)) continue;
        devices_.seen(user.uid, reg, unix_now());
        // The user is put together locally rather than read back, so the starting items have to be
        // filled in for profile_of() to report them.
        user.item = config_.registration_items;
        user.profile = "{}";
        return {{{"result", "success"}, {"type", config_.register_type}, {"profile", profile_of(user, token)}},
                user.uid};
    }
    throw std::runtime_error("no free uid");
}

GameServer::Outcome GameServer::user_init(const Fields& f, const User& user) {
    devices_.seen(
        user.uid,
        {field(f, "app_ver"), field(f, "platform"), field(f, "model"), field(f, "platform_ver"), field(f, "device_id")},
        unix_now());
    // The token is echoed from the form, which authenticate() has just checked, since the row
    // could supply no more than the hash.
    return {{{"result", "success"}, {"type", config_.init_type}, {"profile", profile_of(user, field(f, "token"))}},
            user.uid};
}

GameServer::Outcome GameServer::get_item(const Fields&, const User& user) {
    // The user's row as authenticated holds the token in force: asking again is answered from it.
    std::optional<ItemState> state;
    if (!user.deal_token.empty()) {
        state = ItemState{user.item, user.consume_count, user.deal_token};
    } else {
        // No deal token is in force yet, so one is stored now. An empty result is answered as an
        // invalid token, with no uid for the log.
        state = storage_.issue_deal_token(user.uid, random_hex(16));
    }
    if (!state) return {failure(kInvalidToken), {}};
    return {{{"result", "success"},
             {"my_item", state->my_item},
             {"consume_count", state->consume_count},
             {"deal_token", state->deal_token}},
            user.uid};
}

GameServer::Outcome GameServer::consume_unmanaged(const Fields& f, const User& user) {
    if (field(f, "transaction_id").empty()) {
        // No transaction to tell a repeat from a new spend: refused as a used one, and the deal token stays.
        json body = failure("Fatal error already purchased");
        body["my_item"] = user.item;
        body["consume_count"] = user.consume_count;
        return {body, user.uid};
    }
    // The answer reports the token in r.state, not this random value directly, as the one for the
    // next spend.
    const ConsumeResult r = storage_.consume(user.uid, field(f, "deal_token"), field(f, "transaction_id"),
                                             field(f, "product_id"), random_hex(16));
    return consume_answer(r, user.uid);
}

// Shared by consume_unmanaged() and the deferred path in defer(), so both give the same answer to
// the same result. Refused spends also carry the balance, the count and the next deal token, which
// lets the app continue from the server's state.
GameServer::Outcome GameServer::consume_answer(const ConsumeResult& r, const std::string& uid) const {
    json body;
    switch (r.status) {
        case ConsumeStatus::consumed:
            body = {{"result", "success"}};
            break;
        case ConsumeStatus::already_purchased:
            body = failure("Fatal error already purchased");
            break;
        case ConsumeStatus::not_enough:
            body = failure("Fatal error item is not enough");
            break;
        // Returns early because there is no player whose balance could be reported, and leaves the
        // uid empty.
        case ConsumeStatus::unknown_user:
            return {failure(kInvalidToken), {}};
    }
    body["my_item"] = r.state.my_item;
    body["consume_count"] = r.state.consume_count;
    body["next_deal_token"] = r.state.deal_token;
    return {body, uid};
}

GameServer::Outcome GameServer::incentive_share(const Fields& f, const User& user) {
    // A share without a type counts as the type "".
    const std::string type = field(f, "type");
    // The this-> is required: inside its own initializer the plain name now already means the
    // variable being declared.
    const std::int64_t now = this->now();
    const ShareKind kind = share_kind(type, now);
    if (kind == ShareKind::refused) {
        json body = failure("not a share the game makes");
        body["my_item"] = user.item;
        return {body, user.uid};
    }
    // Outcome shares are recorded under their own kind, "share_outcome", with the configured gap
    // in seconds. Other accepted shares go under "share" with a gap of 0.
    const GrantResult r = kind == ShareKind::outcome
                              ? storage_.grant_once(user.uid, "share_outcome", type, config_.share_items,
                                                    {now, config_.share_reply_gap_seconds})
                              : storage_.grant_once(user.uid, "share", type, config_.share_items, {now, 0});
    json body;
    switch (r.status) {
        case GrantStatus::granted:
            body = {{"result", "success"}};
            break;
        case GrantStatus::already_granted:
            body = failure("already shared");
            break;
        case GrantStatus::unknown_user:
            return {failure(kInvalidToken), {}};
    }
    body["my_item"] = r.my_item;
    return {body, user.uid};
}

GameServer::Outcome GameServer::ads_init(const Fields&) {
    // One content pointer serves the whole answer, so its parts are read from the same object.
    // Only ads and share pass through with_base(); the other values go out exactly as stored.
    const auto content = content_.current();
    return {{{"result", "success"},
             {"ads", with_base(content->ads, base_)},
             {"ads_stage", content->ads_stage},
             {"interstitial_stage", content->interstitial_stage},
             {"ads_switch", content->ads_switch},
             {"hidden_wall", content->hidden_wall},
             {"share", with_base(content->share, base_)}},
            {}};
}

GameServer::Outcome GameServer::notification_init(const Fields& f) {
    // Storage gets both the id the app sent and a fresh random one, and decides which holds. The
    // answer must carry the returned id, not the one from the form.
    const std::string id = storage_.register_install(field(f, "id"), random_hex(16), field(f, "platform"),
                                                     field(f, "language"), field(f, "app_ver"));
    const auto content = content_.current();
    return {{{"result", "success"},
             {"id", id},
             {"tags", content->notification_tags},
             {"recovery", content->notification_recovery},
             {"alert", content->notification_alert}},
            {}};
}

// Turns a typed id into its stored form, or "" if it cannot be one. Spaces and hyphens are dropped
// and letters raised, so "ab-c d" is collected as "ABCD" if the alphabet has those letters. The
// result then needs exactly kTransferIdLength characters.
std::string normalized_transfer_id(const std::string& typed) {
    std::string id;
    for (char c : typed) {
        if (c == ' ' || c == '-') continue;
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (kTransferAlphabet.find(c) == std::string_view::npos) return "";
        id += c;
        // Stops at the first character too many, so a very long input does not build up a long
        // string.
        if (id.size() > kTransferIdLength) return "";
    }
    return id.size() == kTransferIdLength ? id : "";
}

// Accepts 6 to 32 printable ASCII characters without spaces: "abc123" passes, "abc12" is too
// short. Bytes above ASCII fail whether char is signed or not, being either negative or beyond
// 0x7f.
bool is_transfer_password(const std::string& password) {
    if (password.size() < 6 || password.size() > 32) return false;
    return std::all_of(password.begin(), password.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

namespace {

// A cloud save's files: an object of texts.
bool is_save_data(const json& data) {
    // A failed parse gives a discarded value, which is not an object and ends here. An empty
    // object passes, since all_of() is true over nothing.
    if (!data.is_object()) return false;
    return std::all_of(data.begin(), data.end(), [](const json& v) { return v.is_string(); });
}

// A whole number from 1 up to 2^53 (what every JSON reader keeps exactly), as typed in a form.
std::optional<std::int64_t> save_version(const std::string& text) {
    // Sixteen digits are enough for 2^53, which is 9007199254740992, and too few to overflow
    // stoll(). The range check then refuses "9007199254740993" and "0", while "007" is read as 7.
    if (text.empty() || text.size() > 16 || text.find_first_not_of("0123456789") != std::string::npos) return {};
    const std::int64_t v = std::stoll(text);
    if (v < 1 || v > (std::int64_t{1} << 53)) return {};
    return v;
}

}  // namespace

GameServer::Outcome GameServer::account_save(const Fields& f, const User& user) {
    const auto version = save_version(field(f, "version"));
    if (!version) return {failure("bad version"), user.uid};
    const std::string text = field(f, "data");
    // The size is checked on the raw text before parsing, so an oversized save costs no JSON work.
    if (text.size() > config_.account.save_limit) return {failure("save too large"), user.uid};
    const json data = json::parse(text, nullptr, false);
    if (!is_save_data(data)) return {failure("bad data"), user.uid};
    // The parsed data is written out again, so storage receives compact JSON from dump() rather
    // than the app's own spacing.
    const SaveResult r = storage_.put_save(user.uid, *version, dump(data));
    switch (r.status) {
        case SaveStatus::saved:
            return {{{"result", "success"}, {"version", r.version}}, user.uid};
        case SaveStatus::stale: {
            json body = failure("stale version");
            // A stale save gets r.version back along with the refusal, so the app has a version
            // number to compare with its own.
            body["version"] = r.version;
            return {body, user.uid};
        }
        case SaveStatus::unknown_user:
            break;
    }
    return {failure(kInvalidToken), {}};
}

// Without a save this answers version 0 and an empty object. Zero cannot be mistaken for a real
// save, because save_version() accepts nothing below 1. Stored text that is not an object of
// strings is also answered as an empty object, with its stored version.
GameServer::Outcome GameServer::account_load(const Fields&, const User& user) {
    const auto save = storage_.find_save(user.uid);
    json data = save ? json::parse(save->data, nullptr, false) : json::object();
    if (!is_save_data(data)) data = json::object();
    return {{{"result", "success"}, {"version", save ? save->version : 0}, {"data", data}}, user.uid};
}

// Gives the player a one-time style code to move the account with a password. The hash is made
// once, before the loop, so retrying for a free id does not repeat the costly part.
GameServer::Outcome GameServer::transfer_issue(const Fields& f, const User& user) {
    const std::string password = field(f, "password");
    if (!is_transfer_password(password)) return {failure("bad password"), user.uid};
    std::string hash;
    {
        // The semaphore limits how many password hashes run at once across transfer_issue() and
        // transfer_use(). Release returns the slot even if hashing throws, and the block ends
        // before storage is called, so no slot is held during database work.
        hashing_.acquire();
        struct Release {
            std::counting_semaphore<>& s;
            ~Release() { s.release(); }
        } release{hashing_};
        hash = password_hash(password);
    }
    const std::int64_t t = unix_now();
    // With t = 1000 and a lifetime of 600 the code expires at 1600. The answer carries both the
    // moment and the duration, so an app can count down without trusting its own clock.
    const std::int64_t expires = t + config_.account.transfer_ttl;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::string id = random_code(kTransferIdLength, kTransferAlphabet);
        if (storage_.put_transfer(id, user.uid, hash, t, expires)) {
            return {{{"result", "success"},
                     {"transfer_id", id},
                     {"expires_at", expires},
                     {"expires_in", config_.account.transfer_ttl}},
                    user.uid};
        }
        // put_transfer() can also fail because the player is gone. Looking the user up again tells
        // that apart from a taken id, where another try makes sense.
        if (!storage_.find_user(user.uid)) return {failure(kInvalidToken), {}};
    }
    throw std::runtime_error("no free transfer id");
}

// Trades a transfer id and password for the account: look up the attempt, check the password, then
// claim. There is no logged-in user here, so refusals carry no uid.
GameServer::Outcome GameServer::transfer_use(const Fields& f) {
    const std::string id = normalized_transfer_id(field(f, "transfer_id"));
    const std::string password = field(f, "password");
    if (id.empty()) return {failure("invalid transfer id"), {}};
    const std::int64_t t = unix_now();
    const std::int64_t max = config_.account.transfer_max_failures;
    // Comes before the password check, so a locked or unknown id is answered without spending a
    // hashing slot. The hash and the failure count used below both come from this result.
    const TransferAttempt attempt = storage_.begin_transfer(id, t, max);
    if (attempt.status == TransferTry::unknown) return {failure("invalid transfer id"), {}};
    if (attempt.status == TransferTry::locked) {
        json body = failure("transfer locked");
        body["remaining"] = 0;
        return {body, {}};
    }
    bool right = false;
    {
        hashing_.acquire();
        struct Release {
            std::counting_semaphore<>& s;
            ~Release() { s.release(); }
        } release{hashing_};
        // A password of impossible shape is rejected before hashing, yet is answered as a wrong
        // password like any other.
        right = is_transfer_password(password) && password_matches(attempt.password_hash, password);
    }
    if (!right) {
        json body = failure("wrong password");
        // With a limit of 5 and 2 failures the app reads 3 remaining. The clamp keeps the number
        // from going below zero.
        body["remaining"] = std::max<std::int64_t>(0, max - attempt.failures);
        return {body, {}};
    }
    const std::string token = random_hex(32);
    // Storage receives the hash of the new token, and the plain one goes out in the profile. The
    // claim can still come back empty after a right password, and is then answered like an unknown
    // id.
    const auto user = storage_.claim_transfer(id, sha256_hex(token), t);
    if (!user) return {failure("invalid transfer id"), {}};
    const auto save = storage_.find_save(user->uid);
    json data = save ? json::parse(save->data, nullptr, false) : json::object();
    if (!is_save_data(data)) data = json::object();
    return {{{"result", "success"},
             {"type", "transfer"},
             {"profile", profile_of(*user, token)},
             {"save", {{"version", save ? save->version : 0}, {"data", data}}}},
            user->uid};
}

GameServer::Outcome GameServer::account_delete(const Fields&, const User& user) {
    if (!storage_.delete_player(user.uid)) return {failure(kInvalidToken), {}};
    // The uid is left empty on success, so the log names no deleted player and attach_campaigns()
    // writes no once-per-user mark for one.
    return {{{"result", "success"}}, {}};
}

// Adds "remote_popup" and "ads_type" to a successful body. For each key the first matching
// campaign in list order wins, so the two may come from different campaigns: if the first has just
// a popup and the second has both, the second supplies the ads type.
void GameServer::attach_campaigns(const std::string& endpoint, const std::string& uid, const Fields& f, json& body) {
    if (body.value("result", json(false)) != "success") return;
    const auto content = content_.current();
    // ads/init.php names the app's version "ver"; the user calls name it "app_ver".
    const std::string app_ver = field(f, "app_ver").empty() ? field(f, "ver") : field(f, "app_ver");
    const std::int64_t now = unix_now();
    for (const Campaign& c : content->campaigns) {
        if (std::find(c.endpoints.begin(), c.endpoints.end(), endpoint) == c.endpoints.end()) continue;
        if (!campaign_targets(c, now, field(f, "platform"), app_ver, uid)) continue;
        const bool popup = !c.remote_popup.empty() && !body.contains("remote_popup");
        const bool ads = !c.ads_type.empty() && !body.contains("ads_type");
        // A campaign that an earlier one crowds out stays unshown, so its once-per-user mark is kept for later.
        if (!popup && !ads) continue;
        // mark_campaign() writes, so it has to follow every check that could still drop the
        // campaign. Calls without a uid skip once-per-user campaigns, as there is no one to mark.
        if (c.once_per_user && (uid.empty() || !storage_.mark_campaign(uid, c.name))) continue;
        if (popup) {
            // A full URL is passed on unchanged. Anything else is a popup name: "news" becomes
            // base_ + "popup/news", which popup() answers.
            const bool absolute = c.remote_popup.rfind("http://", 0) == 0 || c.remote_popup.rfind("https://", 0) == 0;
            body["remote_popup"] = absolute ? c.remote_popup : base_ + "popup/" + percent_encode(c.remote_popup);
        }
        if (ads) body["ads_type"] = c.ads_type;
    }
}

GameServer::Outcome GameServer::analytics_events(const Fields& f, const User& user) {
    const std::string batch = field(f, "batch");
    if (!is_batch_id(batch)) return {failure("bad batch id"), user.uid};
    const std::int64_t now = epoch_now();
    const EventBatch events = read_event_batch(field(f, "events"), now, config_.analytics);
    if (!events.error.empty()) return {failure(events.error), user.uid};
    const std::int64_t today = day_of(now, config_.analytics);
    // Once a day per process: the events past the retention go.
    if (std::int64_t last = expired_through_.load();
        last < today && expired_through_.compare_exchange_strong(last, today)) {
        storage_.expire_events(today - config_.analytics.retention_days);
    }
    const bool stored = storage_.store_events(user.uid, batch, today, events.events);
    // Counted only when the batch was new, so a batch the app sends again does not inflate the
    // metric.
    if (stored) metrics_.events_stored(events.events.size());
    // A repeated batch is a success too: the app drops it from its queue either way.
    return {{{"result", "success"},
             {"stored", stored ? events.events.size() : 0},
             {"repeat", !stored},
             {"skipped", events.skipped}},
            user.uid};
}

nlohmann::json GameServer::stats(std::int64_t from, std::int64_t to) {
    return analytics_stats(storage_, from, to, day_of(epoch_now(), config_.analytics), config_.analytics);
}

// Liveness answers without touching storage, so a failing database turns /readyz into a 503 while
// /healthz stays at 200. Stopping is checked first, which spares a closing server the database
// check.
HttpResponse GameServer::health_answer(bool readiness) {
    if (!readiness) return json_answer(200, {{"status", "ok"}});
    if (stopping_) return json_answer(503, {{"status", "stopping"}});
    std::string reason;
    if (!storage_.ready(reason)) return json_answer(503, {{"status", "unavailable"}, {"reason", reason}});
    return json_answer(200, {{"status", "ready"}});
}

HttpResponse GameServer::metrics_answer(const HttpRequest& req) {
    // The configuration holds the token's SHA-256 in hex, not the token. An empty setting skips
    // this check altogether.
    if (!config_.metrics_token_sha256.empty()) {
        const std::string auth = req.header("Authorization");
        const std::string bearer = "Bearer ";
        const bool ok = auth.rfind(bearer, 0) == 0 &&
                        constant_time_equal(sha256_hex(auth.substr(bearer.size())), config_.metrics_token_sha256);
        if (!ok) {
            HttpResponse res = json_answer(401, failure("a bearer token is needed"));
            res.set_header("WWW-Authenticate", "Bearer");
            return res;
        }
    }
    HttpResponse res;
    res.content_type = Metrics::kContentType;
    res.body = metrics_text(static_cast<std::int64_t>(admin_.connections()));
    res.set_header("Cache-Control", "no-store");
    return res;
}

// Takes the admin connection count as an argument and reads the other gauges at the moment of the
// call, so each rendering shows current values.
std::string GameServer::metrics_text(std::int64_t admin_connections) {
    const StorageGauges s = storage_.gauges();
    Gauges g;
    g.connections = static_cast<std::int64_t>(http_.connections());
    g.admin_connections = admin_connections;
    g.db_pool_open = s.pool_open;
    g.db_pool_idle = s.pool_idle;
    g.db_pool_limit = s.pool_limit;
    g.db_writer_queue = s.writer_queue;
    return metrics_.render(g);
}

GameServer::Outcome GameServer::refused(const Fields& f) {
    json body = failure(kInvalidToken);
    // The device a transfer left behind learns that the player moved, so it starts as a new player.
    const std::string uid = field(f, "uid"), token = field(f, "token");
    // The lookup runs only when both fields were sent. A banned or unknown player gets the same
    // body without "moved" unless storage knows the token as moved.
    if (!uid.empty() && !token.empty() && storage_.token_moved(uid, sha256_hex(token))) body["moved"] = true;
    return {body, {}};
}

// Fills fields and returns nullopt if the call may go on; a returned response is the final answer.
// Parsing comes before the rate limit, so a malformed form does not use up any of the client's
// allowance.
std::optional<HttpResponse> GameServer::read_form(const Route& route, const HttpRequest& req, Fields& fields) {
    const MultipartResult form = read_multipart(req.header("Content-Type"), req.body);
    if (!form.ok) return json_answer(400, failure(form.error));
    for (const auto& [key, value] : form.fields) {
        // Every field is text: bytes that are not UTF-8 would reach the database as they are.
        if (!valid_utf8(key) || !valid_utf8(value)) {
            // The field's name is quoted only if it is valid text itself.
            return json_answer(400, failure(valid_utf8(key) ? "the field " + key + " is not UTF-8 text"
                                                            : "a field name is not UTF-8 text"));
        }
        fields.emplace(key, value);  // first value wins
    }

    if (route.limit) {
        // route.limit is a pointer to a limiter member, null for rows without one. A positive
        // result is the number of seconds to wait; anything else lets the call through.
        const double wait = (this->*route.limit).take(req.client_address, RateLimiter::Clock::now());
        if (wait > 0) {
            // An error status: the app tries again a little later.
            HttpResponse res = json_answer(429, failure("too many requests"));
            // Retry-After takes whole seconds, so the wait is rounded up: 0.2 becomes 1, where
            // cutting it off would invite a retry at once.
            res.set_header("Retry-After", std::to_string(static_cast<long long>(std::ceil(wait))));
            return res;
        }
    }
    return std::nullopt;
}

// Runs one form route from parsing to JSON. Apart from what read_form() rejects, refusals leave
// with status 200 and are told by "result". uid is set at the end, so a handler that throws is
// logged without one.
HttpResponse GameServer::form_call(const Route& route, const HttpRequest& req, std::string& uid) {
    Fields fields;
    if (auto bad = read_form(route, req, fields)) return *bad;
    Outcome out;
    if (route.authenticates) {
        const auto user = authenticate(fields);
        // The row's authenticates flag picks which handler pointer is called, so a new row has to
        // fill the matching slot.
        out = user ? (this->*route.authenticated)(fields, *user) : refused(fields);
    } else {
        out = (this->*route.open)(fields);
    }
    const std::string name(route.path);
    attach_campaigns(name, out.uid, fields, out.body);
    uid = out.uid;
    return json_answer(200, out.body);
}

HttpResponse GameServer::popup(const std::string& name) {
    const auto content = content_.current();
    // The check has to come first, because [] on a JSON object does not report a missing key.
    if (!content->popups.contains(name)) return json_answer(404, failure("no such popup"));
    return json_answer(200, with_base(content->popups[name], base_));
}

HttpResponse GameServer::review_picture(const HttpRequest& req) {
    if (!review_jpeg_) {
        HttpResponse res;
        res.status = 404;
        res.content_type = "text/plain; charset=utf-8";
        res.body = "not found";
        return res;
    }
    HttpResponse res;
    res.content_type = "image/jpeg";
    res.set_header("Cache-Control", "max-age=3600");
    res.set_header("Accept-Ranges", "bytes");
    answer_bytes(res, review_jpeg_, req, true);
    return res;
}

// This page, the terms, the privacy text and the store page were rendered in the constructor and
// are sent as they are. The ad and LINE pages below depend on a query parameter and are built for
// each request.
HttpResponse GameServer::review_page_answer(const HttpRequest&) { return html_answer(200, review_html_); }

HttpResponse GameServer::terms_page_answer(const HttpRequest&) { return html_answer(200, terms_html_); }

HttpResponse GameServer::privacy_page_answer(const HttpRequest&) { return html_answer(200, privacy_html_); }

HttpResponse GameServer::store_page_answer(const HttpRequest&) { return html_answer(200, store_html_); }

HttpResponse GameServer::ad_page_answer(const HttpRequest& req) {
    return html_answer(200, ad_page(config_, req.param("slot")));
}

HttpResponse GameServer::line_page_answer(const HttpRequest& req) {
    return html_answer(200, line_page(req.param("line_message")));
}

HttpResponse GameServer::video_page_answer(const HttpRequest& req) {
    const std::string session = req.param("session");
    // start() has to accept the session before the page is shown; a session it turns down gets a
    // 400 page.
    if (!videos_.start(session, static_cast<std::int64_t>(std::time(nullptr)))) {
        return html_answer(400, video_refused_page(RewardVideos::Outcome::bad_session));
    }
    HttpResponse res = html_answer(200, video_page(session, videos_.settings().seconds));
    // Kept out of caches so that every visit comes back here and goes through start().
    res.set_header("Cache-Control", "no-store");
    return res;
}

HttpResponse GameServer::video_done_answer(const HttpRequest& req) {
    const auto c = videos_.confirm(req.param("session"), static_cast<std::int64_t>(std::time(nullptr)));
    if (c.outcome != RewardVideos::Outcome::confirmed) {
        // A malformed session is 400 and an unknown one 404; every other unconfirmed outcome is a
        // conflict with the session's state, 409.
        const int status = c.outcome == RewardVideos::Outcome::bad_session ? 400
                           : c.outcome == RewardVideos::Outcome::unknown   ? 404
                                                                           : 409;
        HttpResponse res = html_answer(status, video_refused_page(c.outcome));
        res.set_header("Cache-Control", "no-store");
        return res;
    }
    // The redirect target is sent in Location, and the body is a page made from the same URL.
    // no-store makes a repeated visit reach confirm() again.
    HttpResponse res = html_answer(302, video_return_page(c.url));
    res.set_header("Cache-Control", "no-store");
    res.set_header("Location", c.url);
    return res;
}

const std::vector<GameServer::Route>& GameServer::routes() {
    // method, path, authenticates, handler, rate limit, commits
    static const std::vector<Route> table = {
        {"POST", "user/register.php", false, &GameServer::user_register, nullptr, nullptr, &GameServer::register_limit_,
         true},
        {"POST", "user/init.php", true, nullptr, &GameServer::user_init},
        {"POST", "item/get_item.php", true, nullptr, &GameServer::get_item},
        {"POST", "item/consume_unmanaged.php", true, nullptr, &GameServer::consume_unmanaged, nullptr, nullptr, true},
        {"POST", "incentive/share.php", true, nullptr, &GameServer::incentive_share, nullptr, nullptr, true},
        {"POST", "ads/init.php", false, &GameServer::ads_init},
        {"POST", "notification/init.php", false, &GameServer::notification_init, nullptr, nullptr,
         &GameServer::install_limit_, true},
        {"POST", "analytics/events.php", true, nullptr, &GameServer::analytics_events},
        {"POST", "account/save.php", true, nullptr, &GameServer::account_save},
        {"POST", "account/load.php", true, nullptr, &GameServer::account_load},
        {"POST", "account/transfer_issue.php", true, nullptr, &GameServer::transfer_issue, nullptr,
         &GameServer::issue_limit_},
        {"POST", "account/transfer_use.php", false, &GameServer::transfer_use, nullptr, nullptr,
         &GameServer::transfer_limit_},
        {"POST", "account/delete.php", true, nullptr, &GameServer::account_delete},
        {"GET", "sc.php", false, nullptr, nullptr, &GameServer::review_page_answer},
        {"GET", "terms.php", false, nullptr, nullptr, &GameServer::terms_page_answer},
        {"GET", "privacy.php", false, nullptr, nullptr, &GameServer::privacy_page_answer},
        {"GET", "store.php", false, nullptr, nullptr, &GameServer::store_page_answer},
        {"GET", "ads.php", false, nullptr, nullptr, &GameServer::ad_page_answer},
        {"GET", "line.php", false, nullptr, nullptr, &GameServer::line_page_answer},
        {"GET", "video.php", false, nullptr, nullptr, &GameServer::video_page_answer, nullptr, true},
        {"GET", "video_done.php", false, nullptr, nullptr, &GameServer::video_done_answer, nullptr, true},
        {"GET", "assets/review.jpg", false, nullptr, nullptr, &GameServer::review_picture},
    };
    return table;
}

// Derived from the table, so a new row that authenticates is included without further work.
std::vector<std::string> GameServer::player_calls() {
    std::vector<std::string> paths;
    for (const Route& r : routes())
        if (r.authenticates) paths.emplace_back(r.path);
    return paths;
}

// Expects the path without kBasePath. HEAD is looked up as GET. A known path with the wrong method
// finds nothing, so the router answers it with 404.
const GameServer::Route* GameServer::find_route(std::string_view method, std::string_view path) {
    if (method == "HEAD") method = "GET";
    for (const Route& r : routes()) {
        if (r.method == method && r.path == path) return &r;
    }
    return nullptr;
}

// Takes over a spend so that its answer can follow the storage result. False means nothing was
// started and the request goes through handle() as usual; true means reply is used for the answer.
bool GameServer::defer(const HttpRequest& req, const HttpServer::Reply& reply) {
    static const std::string spend_path = std::string(kBasePath) + "item/consume_unmanaged.php";
    if (!storage_.consumes_later() || req.method != "POST" || req.path != spend_path) return false;
    const std::string name = spend_path.substr(std::string_view(kBasePath).size());
    // A once-per-user campaign on spends writes its mark while answering: such answers wait on a pool thread.
    for (const Campaign& c : content_.current()->campaigns) {
        if (c.once_per_user && std::find(c.endpoints.begin(), c.endpoints.end(), name) != c.endpoints.end()) {
            return false;
        }
    }
    const Route* route = find_route(req.method, name);
    // Shared ownership, because the callbacks below run after this function's locals may be gone.
    auto fields = std::make_shared<Fields>();
    // When this function later returns false, handle() parses the form a second time. The spend
    // route has no rate limit; with one, such a call would be charged twice.
    std::optional<HttpResponse> bad = read_form(*route, req, *fields);
    const std::string uid = field(*fields, "uid"), token = field(*fields, "token");
    // Calls that spend nothing or name no one are answered as always; the token is checked with the spend.
    if (!bad && (uid.empty() || token.empty() || field(*fields, "transaction_id").empty())) return false;
    // Counted as handle() counts a call, from here to its answer.
    const auto start = std::chrono::steady_clock::now();
    metrics_.call_started();
    // Does the closing part of handle() for this path, and must run once for each call_started().
    // It copies the endpoint and the method instead of holding on to req, which may not outlive
    // this function.
    auto answered = [this, start, endpoint = endpoint_of(req), method = req.method](HttpResponse res,
                                                                                    const std::string& uid) {
        metrics_.call_ended();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        metrics_.answered(endpoint, res.status, seconds);
        request_log_.write({method, metrics_.label(endpoint), res.status, seconds, uid});
        return res;
    };
    if (bad) {
        reply([answered, res = std::move(*bad)] { return answered(res, {}); });
        return true;
    }
    // The token's hash goes along with the spend, so no separate authenticate() call is made. A
    // wrong token comes back as unknown_user.
    storage_.consume_checked_then(
        uid, sha256_hex(token), field(*fields, "deal_token"), field(*fields, "transaction_id"),
        field(*fields, "product_id"), random_hex(16),
        [this, reply, answered = std::move(answered), uid, name, fields](const ConsumeResult& r,
                                                                         std::exception_ptr error) {
            // The storage callback just packs its result, by value, into a closure for reply.
            // Building the answer, which may read the database again in refused(), is left to
            // whoever runs that closure.
            reply([this, r, error, uid, name, answered, fields] {
                HttpResponse res;
                // Starts as the uid the form claims, so a failed spend is still logged with it.
                // Once an Outcome exists its uid replaces this, which is empty for a refused
                // token.
                std::string named = uid;
                try {
                    // Rethrowing inside the try sends storage errors and errors from building the
                    // answer down the same road to a 500.
                    if (error) std::rethrow_exception(error);
                    // A token that is not the user's (or a banned user) is refused as every call refuses it.
                    Outcome out = r.status == ConsumeStatus::unknown_user ? refused(*fields) : consume_answer(r, uid);
                    attach_campaigns(name, out.uid, *fields, out.body);
                    named = out.uid;
                    res = json_answer(200, out.body);
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "kumori-server: POST %s failed: %s\n", spend_path.c_str(), e.what());
                    res = json_answer(500, failure("server error"));
                }
                return answered(std::move(res), named);
            });
        });
    return true;
}

// True for calls that may block on storage. "item/consume_unmanaged.php" counts whatever the
// storage is, since its row is marked, while "user/init.php" counts when reads_wait() says so.
// Health checks, play files and popups match no route and give false.
bool GameServer::waits(const HttpRequest& req) const {
    if (req.path.rfind(kBasePath, 0) != 0) return false;
    const Route* route = find_route(req.method, std::string_view(req.path).substr(std::string_view(kBasePath).size()));
    if (!route) return false;
    // A database on the network makes every call that reads it wait too.
    return route->commits || (storage_.reads_wait() && route->method == "POST");
}

// The route labels come first and in table order, because endpoint_of() uses a row's index as its
// label index. Extra labels belong after them.
std::vector<std::string> GameServer::endpoint_labels() {
    std::vector<std::string> labels;
    for (const Route& r : routes()) labels.emplace_back(r.path);
    for (const char* extra : {"popup", "play", "healthz", "readyz", "metrics", "admin", "other"})
        labels.emplace_back(extra);
    return labels;
}

// Maps a request to one of the fixed labels. Unknown paths all fall under "other", so clients
// cannot make the set of metrics grow by asking for new names.
std::size_t GameServer::endpoint_of(const HttpRequest& req) const {
    static const std::string base_path = kBasePath;
    if (req.path == "/healthz" || req.path == "/readyz") return metrics_.endpoint(req.path.substr(1));
    if (req.path == "/play" || req.path.rfind(kPlayPath, 0) == 0) return metrics_.endpoint("play");
    if (req.path.rfind(base_path, 0) != 0) return metrics_.endpoint("other");
    const std::string name = req.path.substr(base_path.size());
    // The distance from the table's start is the label index: "item/get_item.php" is the third row
    // and gives 2.
    if (const Route* route = find_route(req.method, name)) return static_cast<std::size_t>(route - routes().data());
    if (name.rfind("popup/", 0) == 0) return metrics_.endpoint("popup");
    return metrics_.endpoint("other");
}

// Wraps routing with timing, metrics and logging. Exceptions end here as a 500 with a general
// reason, while their text goes to stderr only.
HttpResponse GameServer::handle(const HttpRequest& req) {
    const auto start = std::chrono::steady_clock::now();
    metrics_.call_started();
    Handled h;
    // A starting label, so the metrics have a valid one even if routing throws before it picks
    // another.
    h.endpoint = metrics_.endpoint("other");
    try {
        route_request(req, h);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kumori-server: %s %s failed: %s\n", req.method.c_str(), req.path.c_str(), e.what());
        h.res = json_answer(500, failure("server error"));
    } catch (...) {
        std::fprintf(stderr, "kumori-server: %s %s failed: unknown\n", req.method.c_str(), req.path.c_str());
        h.res = json_answer(500, failure("server error"));
    }
    // Placed after the catch blocks, so the count of running calls also goes down for a call that
    // threw.
    metrics_.call_ended();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    metrics_.answered(h.endpoint, h.res.status, seconds);
    request_log_.write({req.method, metrics_.label(h.endpoint), h.res.status, seconds, h.uid});
    // The explicit move matters: a member of a local object is not moved on return by itself, and
    // the body would be copied.
    return std::move(h.res);
}

void GameServer::route_request(const HttpRequest& req, Handled& out) {
    static const std::string base_path = kBasePath;
    // Set before any handler runs, so a call that throws is still counted under its own endpoint.
    out.endpoint = endpoint_of(req);
    const bool post = req.method == "POST";
    const bool get = req.method == "GET" || req.method == "HEAD";
    if (get && (req.path == "/healthz" || req.path == "/readyz")) {
        out.res = health_answer(req.path == "/readyz");
        return;
    }
    if (req.path == "/play" || req.path.rfind(kPlayPath, 0) == 0) {
        out.res = play_answer(config_.play_dir, req);
        return;
    }
    if (req.path.rfind(base_path, 0) != 0) {
        out.res = json_answer(404, failure("not found"));
        return;
    }
    const std::string name = req.path.substr(base_path.size());
    if (const Route* route = find_route(req.method, name)) {
        // Page handlers take no form and report no uid, so their log entries name no player.
        out.res = route->page ? (this->*route->page)(req) : form_call(*route, req, out.uid);
        return;
    }
    // Tried after the table, for GET, HEAD and POST alike. The 6 is the length of "popup/", and a
    // name with other characters falls through to the 404.
    if ((post || get) && name.rfind("popup/", 0) == 0 && is_popup_name(name.substr(6))) {
        out.res = popup(name.substr(6));
        return;
    }
    out.res = json_answer(404, failure("not found"));
}

}  // namespace kumori::server
