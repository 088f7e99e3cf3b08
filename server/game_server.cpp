#include "game_server.hpp"

#include "crypto.hpp"
#include "multipart_reader.hpp"
#include "play_files.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

namespace kumori::server {

using nlohmann::json;

namespace {

constexpr const char* kJson = "application/json; charset=utf-8";
constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr const char* kInvalidToken = "invalid token";

std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string field(const Fields& f, const char* name) {
    auto it = f.find(name);
    return it == f.end() ? std::string() : it->second;
}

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

// Paths and statuses only: fields (and so tokens) never reach the log.
void log_request(const HttpRequest& req, int status) {
    std::fprintf(stderr, "%s %s %d\n", req.method.c_str(), req.path.c_str(), status);
}

bool is_popup_name(const std::string& name) {
    return !name.empty() &&
           name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.-") ==
               std::string::npos;
}

// One "bytes=first-last" range of a file of that size: [first, last], or nothing when unsatisfiable.
// Other forms of the header are not ranges the server serves (it answers the whole file).
enum class RangeKind { whole, one, unsatisfiable };
struct ByteRange {
    RangeKind kind = RangeKind::whole;
    std::size_t first = 0, last = 0;
};

ByteRange parse_range(const std::string& header, std::size_t size) {
    ByteRange r;
    const std::string prefix = "bytes=";
    if (header.rfind(prefix, 0) != 0) return r;
    const std::string asked = header.substr(prefix.size());
    // Several ranges get one plain answer: they could ask for the file many times over.
    if (asked.find(',') != std::string::npos) return r;
    const std::size_t dash = asked.find('-');
    if (dash == std::string::npos) return r;
    const std::string a = asked.substr(0, dash), b = asked.substr(dash + 1);
    auto number = [](const std::string& t, std::size_t& out) {
        if (t.empty() || t.size() > 18 || t.find_first_not_of("0123456789") != std::string::npos) return false;
        out = std::stoull(t);
        return true;
    };
    std::size_t first = 0, last = 0;
    if (a.empty()) {  // the last N bytes
        if (!number(b, last)) return r;
        if (last == 0 || size == 0) return {RangeKind::unsatisfiable, 0, 0};
        return {RangeKind::one, size - std::min(last, size), size - 1};
    }
    if (!number(a, first)) return r;
    if (b.empty()) {
        last = size == 0 ? 0 : size - 1;
    } else if (!number(b, last) || last < first) {
        return r;
    }
    if (first >= size) return {RangeKind::unsatisfiable, 0, 0};
    return {RangeKind::one, first, std::min(last, size - 1)};
}

}  // namespace

GameServer::GameServer(Config config, Storage& storage)
    : config_(std::move(config)),
      storage_(storage),
      videos_(config_.reward_video, storage),
      content_(storage, config_),
      register_limit_(config_.register_rate),
      install_limit_(config_.register_rate),
      http_(
          config_.http_limits(), [this](const HttpRequest& req) { return handle(req); },
          [](int status, const std::string& reason) { return json_answer(status, failure(reason)); },
          config_.access_log ? HttpServer::Logger(log_request) : HttpServer::Logger()),
      review_html_(review_page(config_)),
      store_html_(store_page(config_)) {
    http_.set_waiting([this](const HttpRequest& req) { return waits(req); });
    http_.set_deferring([this](const HttpRequest& req, const HttpServer::Reply& reply) { return defer(req, reply); });
    if (std::ifstream in{config_.review_image, std::ios::binary}; !config_.review_image.empty() && in) {
        std::stringstream ss;
        ss << in.rdbuf();
        review_jpeg_ = ss.str();
    }
}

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

bool GameServer::run() { return port_ > 0 && http_.run(); }

void GameServer::stop() { http_.stop(); }

std::optional<User> GameServer::authenticate(const Fields& f) {
    const std::string uid = field(f, "uid");
    const std::string token = field(f, "token");
    if (uid.empty() || token.empty()) return std::nullopt;
    auto user = storage_.find_user(uid);
    if (!user || !constant_time_equal(user->token_hash, sha256_hex(token))) return std::nullopt;
    return user;
}

json GameServer::profile_of(const User& user, const std::string& token) const {
    json profile = config_.profile;
    // Per-user settings an operator stored in the database win over the defaults.
    json own = json::parse(user.profile, nullptr, false);
    if (own.is_object()) {
        for (const auto& [k, v] : own.items()) profile[k] = v;
    }
    profile["uid"] = user.uid;
    profile["token"] = token;
    profile["item"] = user.item;
    return profile;
}

GameServer::Outcome GameServer::user_register(const Fields& f) {
    Registration reg;
    reg.app_ver = field(f, "app_ver");
    reg.platform = field(f, "platform");
    reg.model = field(f, "model");
    reg.platform_ver = field(f, "platform_ver");
    reg.device_id = field(f, "__device_id");
    for (int attempt = 0; attempt < 5; ++attempt) {
        User user;
        user.uid = random_hex(10);
        const std::string token = random_hex(32);
        user.token_hash = sha256_hex(token);
        if (!storage_.create_user(user.uid, user.token_hash, reg, config_.registration_items)) continue;
        user.item = config_.registration_items;
        user.profile = "{}";
        return {{{"result", "success"}, {"type", config_.register_type}, {"profile", profile_of(user, token)}},
                user.uid};
    }
    throw std::runtime_error("no free uid");
}

GameServer::Outcome GameServer::user_init(const Fields& f, const User& user) {
    return {{{"result", "success"}, {"type", config_.init_type}, {"profile", profile_of(user, field(f, "token"))}},
            user.uid};
}

GameServer::Outcome GameServer::get_item(const Fields& f, const User& user) {
    auto state = storage_.issue_deal_token(user.uid, random_hex(16));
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
    const ConsumeResult r = storage_.consume(user.uid, field(f, "deal_token"), field(f, "transaction_id"),
                                             field(f, "product_id"), random_hex(16));
    return consume_answer(r, user.uid);
}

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
    const GrantResult r = storage_.grant_once(user.uid, "share", field(f, "type"), config_.share_items);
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
    return {{{"result", "success"},
             {"ads", with_base(config_.ads, base_)},
             {"ads_stage", config_.ads_stage},
             {"interstitial_stage", config_.interstitial_stage},
             {"ads_switch", config_.ads_switch},
             {"hidden_wall", config_.hidden_wall},
             {"share", with_base(config_.share, base_)}},
            {}};
}

GameServer::Outcome GameServer::notification_init(const Fields& f) {
    const std::string id = storage_.register_install(field(f, "id"), random_hex(16), field(f, "platform"),
                                                     field(f, "language"), field(f, "app_ver"));
    return {{{"result", "success"},
             {"id", id},
             {"tags", config_.notification_tags},
             {"recovery", config_.notification_recovery},
             {"alert", config_.notification_alert}},
            {}};
}

void GameServer::attach_campaigns(const std::string& endpoint, const std::string& uid, json& body) {
    if (body.value("result", json(false)) != "success") return;
    const auto content = content_.current();
    for (const Campaign& c : content->campaigns) {
        if (std::find(c.endpoints.begin(), c.endpoints.end(), endpoint) == c.endpoints.end()) continue;
        const bool popup = !c.remote_popup.empty() && !body.contains("remote_popup");
        const bool ads = !c.ads_type.empty() && !body.contains("ads_type");
        // A campaign that an earlier one crowds out stays unshown, so its once-per-user mark is kept for later.
        if (!popup && !ads) continue;
        if (c.once_per_user && (uid.empty() || !storage_.mark_campaign(uid, c.name))) continue;
        if (popup) {
            const bool absolute = c.remote_popup.rfind("http://", 0) == 0 || c.remote_popup.rfind("https://", 0) == 0;
            body["remote_popup"] = absolute ? c.remote_popup : base_ + "popup/" + percent_encode(c.remote_popup);
        }
        if (ads) body["ads_type"] = c.ads_type;
    }
}

std::optional<HttpResponse> GameServer::read_form(const Route& route, const HttpRequest& req, Fields& fields) {
    const MultipartResult form = read_multipart(req.header("Content-Type"), req.body);
    if (!form.ok) return json_answer(400, failure(form.error));
    for (const auto& [key, value] : form.fields) fields.emplace(key, value);  // first value wins

    if (route.limit) {
        const double wait = (this->*route.limit).take(req.client_address, RateLimiter::Clock::now());
        if (wait > 0) {
            // An error status: the app tries again a little later.
            HttpResponse res = json_answer(429, failure("too many requests"));
            res.set_header("Retry-After", std::to_string(static_cast<long long>(std::ceil(wait))));
            return res;
        }
    }
    return std::nullopt;
}

HttpResponse GameServer::form_call(const Route& route, const HttpRequest& req) {
    Fields fields;
    if (auto refused = read_form(route, req, fields)) return *refused;
    Outcome out;
    if (route.authenticates) {
        const auto user = authenticate(fields);
        out = user ? (this->*route.authenticated)(fields, *user) : Outcome{failure(kInvalidToken), {}};
    } else {
        out = (this->*route.open)(fields);
    }
    const std::string name(route.path);
    attach_campaigns(name, out.uid, out.body);
    return json_answer(200, out.body);
}

HttpResponse GameServer::popup(const std::string& name) {
    const auto content = content_.current();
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
    res.body = *review_jpeg_;
    res.set_header("Cache-Control", "max-age=3600");
    res.set_header("Accept-Ranges", "bytes");
    const std::size_t size = res.body.size();
    const ByteRange range = parse_range(req.header("Range"), size);
    if (range.kind == RangeKind::unsatisfiable) {
        res.status = 416;
        res.body.clear();
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
    } else if (range.kind == RangeKind::one) {
        res.status = 206;
        res.body = res.body.substr(range.first, range.last - range.first + 1);
        res.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) +
                                            "/" + std::to_string(size));
    }
    return res;
}

HttpResponse GameServer::review_page_answer(const HttpRequest&) { return html_answer(200, review_html_); }

HttpResponse GameServer::store_page_answer(const HttpRequest&) { return html_answer(200, store_html_); }

HttpResponse GameServer::ad_page_answer(const HttpRequest& req) {
    return html_answer(200, ad_page(config_, req.param("slot")));
}

HttpResponse GameServer::line_page_answer(const HttpRequest& req) {
    return html_answer(200, line_page(req.param("line_message")));
}

HttpResponse GameServer::video_page_answer(const HttpRequest& req) {
    const std::string session = req.param("session");
    if (!videos_.start(session, static_cast<std::int64_t>(std::time(nullptr)))) {
        return html_answer(400, video_refused_page(RewardVideos::Outcome::bad_session));
    }
    HttpResponse res = html_answer(200, video_page(session, videos_.settings().seconds));
    res.set_header("Cache-Control", "no-store");
    return res;
}

HttpResponse GameServer::video_done_answer(const HttpRequest& req) {
    const auto c = videos_.confirm(req.param("session"), static_cast<std::int64_t>(std::time(nullptr)));
    if (c.outcome != RewardVideos::Outcome::confirmed) {
        const int status = c.outcome == RewardVideos::Outcome::bad_session ? 400
                           : c.outcome == RewardVideos::Outcome::unknown   ? 404
                                                                           : 409;
        HttpResponse res = html_answer(status, video_refused_page(c.outcome));
        res.set_header("Cache-Control", "no-store");
        return res;
    }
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
        {"GET", "sc.php", false, nullptr, nullptr, &GameServer::review_page_answer},
        {"GET", "store.php", false, nullptr, nullptr, &GameServer::store_page_answer},
        {"GET", "ads.php", false, nullptr, nullptr, &GameServer::ad_page_answer},
        {"GET", "line.php", false, nullptr, nullptr, &GameServer::line_page_answer},
        {"GET", "video.php", false, nullptr, nullptr, &GameServer::video_page_answer, nullptr, true},
        {"GET", "video_done.php", false, nullptr, nullptr, &GameServer::video_done_answer, nullptr, true},
        {"GET", "assets/review.jpg", false, nullptr, nullptr, &GameServer::review_picture},
    };
    return table;
}

const GameServer::Route* GameServer::find_route(std::string_view method, std::string_view path) {
    if (method == "HEAD") method = "GET";
    for (const Route& r : routes()) {
        if (r.method == method && r.path == path) return &r;
    }
    return nullptr;
}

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
    Fields fields;
    if (auto refused = read_form(*route, req, fields)) {
        reply([answer = std::move(*refused)] { return answer; });
        return true;
    }
    const auto user = authenticate(fields);
    // Refused calls are answered as always, without a spend.
    if (!user || field(fields, "transaction_id").empty()) return false;
    storage_.consume_then(user->uid, field(fields, "deal_token"), field(fields, "transaction_id"),
                          field(fields, "product_id"), random_hex(16),
                          [this, reply, uid = user->uid, name](const ConsumeResult& r, std::exception_ptr error) {
                              reply([this, r, error, uid, name] {
                                  if (error) std::rethrow_exception(error);
                                  Outcome out = consume_answer(r, uid);
                                  attach_campaigns(name, out.uid, out.body);
                                  return json_answer(200, out.body);
                              });
                          });
    return true;
}

bool GameServer::waits(const HttpRequest& req) const {
    if (req.path.rfind(kBasePath, 0) != 0) return false;
    const Route* route = find_route(req.method, std::string_view(req.path).substr(std::string_view(kBasePath).size()));
    if (!route) return false;
    // A database on the network makes every call that reads it wait too.
    return route->commits || (storage_.reads_wait() && route->method == "POST");
}

HttpResponse GameServer::handle(const HttpRequest& req) {
    static const std::string base_path = kBasePath;
    if (req.path == "/play" || req.path.rfind(kPlayPath, 0) == 0) return play_answer(config_.play_dir, req);
    if (req.path.rfind(base_path, 0) != 0) return json_answer(404, failure("not found"));
    const std::string name = req.path.substr(base_path.size());
    const bool post = req.method == "POST";
    const bool get = req.method == "GET" || req.method == "HEAD";
    if (const Route* route = find_route(req.method, name)) {
        return route->page ? (this->*route->page)(req) : form_call(*route, req);
    }
    if ((post || get) && name.rfind("popup/", 0) == 0 && is_popup_name(name.substr(6))) return popup(name.substr(6));
    return json_answer(404, failure("not found"));
}

}  // namespace kumori::server
