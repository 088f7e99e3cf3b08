#include "game_server.hpp"

#include "crypto.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>

namespace kumori::server {

using nlohmann::json;

namespace {

constexpr const char* kJson = "application/json; charset=utf-8";
constexpr const char* kInvalidToken = "invalid token";

std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string field(const Fields& f, const char* name) {
  auto it = f.find(name);
  return it == f.end() ? std::string() : it->second;
}

json failure(const std::string& reason) { return {{"result", false}, {"reason", reason}}; }

// Every "{base}" in the texts of a config value becomes the public base URL.
json with_base(const json& value, const std::string& base) {
  if (value.is_string()) {
    std::string s = value.get<std::string>();
    for (std::size_t at = s.find("{base}"); at != std::string::npos; at = s.find("{base}", at + base.size())) {
      s.replace(at, 6, base);
    }
    return s;
  }
  if (value.is_array() || value.is_object()) {
    json out = value;
    for (auto it = out.begin(); it != out.end(); ++it) *it = with_base(*it, base);
    return out;
  }
  return value;
}

bool valid_host(const std::string& host) {
  if (host.empty() || host.size() > 255) return false;
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == ':' || c == '[' || c == ']';
    if (!ok) return false;
  }
  return true;
}

void send_json(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(dump(body), kJson);
}

}  // namespace

GameServer::GameServer(Config config, Storage& storage)
    : config_(std::move(config)), storage_(storage), videos_(config_.reward_video, storage), content_(storage, config_) {
  const std::size_t threads = config_.threads;
  http_.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  http_.set_payload_max_length(config_.body_limit);
  http_.set_keep_alive_max_count(config_.keep_alive_max);
  // Headers and body go out in separate writes; without this each answer waits for a delayed ACK.
  http_.set_tcp_nodelay(true);
  http_.set_socket_options([this](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    if (config_.reuse_port) setsockopt(sock, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof(yes));
    listen_socket_ = sock;
  });
  routes();
}

int GameServer::bind(const std::string& host, int port) {
  host_ = host;
  if (port == 0) {
    port_ = http_.bind_to_any_port(host);
  } else {
    port_ = http_.bind_to_port(host, port) ? port : -1;
  }
  // httplib listens with a backlog of 5, so a burst of new connections loses SYNs and waits
  // seconds for retransmits; listening again on Linux only raises the backlog.
  if (port_ > 0 && listen_socket_ >= 0) ::listen(listen_socket_, SOMAXCONN);
  return port_;
}

bool GameServer::run() { return port_ > 0 && http_.listen_after_bind(); }

void GameServer::stop() { http_.stop(); }

std::string GameServer::base_url(const httplib::Request& req) const {
  if (!config_.public_base_url.empty()) return config_.public_base_url;
  std::string host = req.get_header_value("Host");
  if (!valid_host(host)) host = host_ + ":" + std::to_string(port_);
  return "http://" + host + kBasePath;
}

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
    return {{{"result", "success"}, {"type", config_.register_type}, {"profile", profile_of(user, token)}}, user.uid};
  }
  throw std::runtime_error("no free uid");
}

GameServer::Outcome GameServer::user_init(const Fields& f) {
  auto user = authenticate(f);
  if (!user) return {failure(kInvalidToken), {}};
  return {{{"result", "success"}, {"type", config_.init_type}, {"profile", profile_of(*user, field(f, "token"))}},
          user->uid};
}

GameServer::Outcome GameServer::get_item(const Fields& f) {
  auto user = authenticate(f);
  if (!user) return {failure(kInvalidToken), {}};
  auto state = storage_.issue_deal_token(user->uid, random_hex(16));
  if (!state) return {failure(kInvalidToken), {}};
  return {{{"result", "success"},
           {"my_item", state->my_item},
           {"consume_count", state->consume_count},
           {"deal_token", state->deal_token}},
          user->uid};
}

GameServer::Outcome GameServer::consume_unmanaged(const Fields& f) {
  auto user = authenticate(f);
  if (!user) return {failure(kInvalidToken), {}};
  const ConsumeResult r = storage_.consume(user->uid, field(f, "deal_token"), field(f, "transaction_id"),
                                           field(f, "product_id"), random_hex(16));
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
  return {body, user->uid};
}

GameServer::Outcome GameServer::incentive_share(const Fields& f) {
  auto user = authenticate(f);
  if (!user) return {failure(kInvalidToken), {}};
  // A share without a type counts as the type "".
  const GrantResult r = storage_.grant_once(user->uid, "share", field(f, "type"), config_.share_items);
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
  return {body, user->uid};
}

GameServer::Outcome GameServer::ads_init(const std::string& base) {
  return {{{"result", "success"},
           {"ads", with_base(config_.ads, base)},
           {"ads_stage", config_.ads_stage},
           {"interstitial_stage", config_.interstitial_stage},
           {"ads_switch", config_.ads_switch},
           {"hidden_wall", config_.hidden_wall},
           {"share", with_base(config_.share, base)}},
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

GameServer::Outcome GameServer::dispatch(const std::string& endpoint, const Fields& f, const std::string& base) {
  if (endpoint == "user/register.php") return user_register(f);
  if (endpoint == "user/init.php") return user_init(f);
  if (endpoint == "item/get_item.php") return get_item(f);
  if (endpoint == "item/consume_unmanaged.php") return consume_unmanaged(f);
  if (endpoint == "incentive/share.php") return incentive_share(f);
  if (endpoint == "ads/init.php") return ads_init(base);
  if (endpoint == "notification/init.php") return notification_init(f);
  return {nullptr, {}};
}

void GameServer::attach_campaigns(const std::string& endpoint, const std::string& uid, const std::string& base,
                                  json& body) {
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
      body["remote_popup"] = absolute ? c.remote_popup : base + "popup/" + percent_encode(c.remote_popup);
    }
    if (ads) body["ads_type"] = c.ads_type;
  }
}

void GameServer::routes() {
  const std::string base_path = kBasePath;

  for (const char* endpoint : {"user/register.php", "user/init.php", "item/get_item.php",
                               "item/consume_unmanaged.php", "incentive/share.php", "ads/init.php",
                               "notification/init.php"}) {
    const std::string name = endpoint;
    http_.Post(base_path + name, [this, name](const httplib::Request& req, httplib::Response& res) {
      if (!req.is_multipart_form_data()) {
        send_json(res, 400, failure("multipart form body expected"));
        return;
      }
      Fields fields;
      for (const auto& [key, part] : req.files) {
        if (key.empty()) {
          // Every part must name its field.
          send_json(res, 400, failure("malformed multipart body"));
          return;
        }
        fields.emplace(key, part.content);  // first value wins
      }
      const std::string base = base_url(req);
      Outcome out = dispatch(name, fields, base);
      attach_campaigns(name, out.uid, base, out.body);
      send_json(res, 200, out.body);
    });
  }

  auto popup = [this](const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.matches[1];
    const auto content = content_.current();
    if (!content->popups.contains(name)) {
      send_json(res, 404, failure("no such popup"));
      return;
    }
    res.set_content(dump(with_base(content->popups[name], base_url(req))), kJson);
  };
  http_.Post(base_path + "popup/([A-Za-z0-9_.-]+)", popup);
  http_.Get(base_path + "popup/([A-Za-z0-9_.-]+)", popup);

  http_.Get(base_path + "sc.php", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(review_page(config_), "text/html; charset=utf-8");
  });
  http_.Get(base_path + "store.php", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(store_page(config_), "text/html; charset=utf-8");
  });
  http_.Get(base_path + "ads.php", [this](const httplib::Request& req, httplib::Response& res) {
    res.set_content(ad_page(config_, req.get_param_value("slot")), "text/html; charset=utf-8");
  });
  http_.Get(base_path + "video.php", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string session = req.get_param_value("session");
    if (!videos_.start(session, static_cast<std::int64_t>(std::time(nullptr)))) {
      res.status = 400;
      res.set_content(video_refused_page(RewardVideos::Outcome::bad_session), "text/html; charset=utf-8");
      return;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_content(video_page(session, videos_.settings().seconds), "text/html; charset=utf-8");
  });
  http_.Get(base_path + "video_done.php", [this](const httplib::Request& req, httplib::Response& res) {
    const auto c = videos_.confirm(req.get_param_value("session"), static_cast<std::int64_t>(std::time(nullptr)));
    res.set_header("Cache-Control", "no-store");
    if (c.outcome != RewardVideos::Outcome::confirmed) {
      res.status = c.outcome == RewardVideos::Outcome::bad_session ? 400
                   : c.outcome == RewardVideos::Outcome::unknown   ? 404
                                                                   : 409;
      res.set_content(video_refused_page(c.outcome), "text/html; charset=utf-8");
      return;
    }
    res.status = 302;
    res.set_header("Location", c.url);
    res.set_content(video_return_page(c.url), "text/html; charset=utf-8");
  });
  http_.Get(base_path + "line.php", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(line_page(req.get_param_value("line_message")), "text/html; charset=utf-8");
  });
  http_.Get(base_path + "assets/review.jpg", [this](const httplib::Request&, httplib::Response& res) {
    std::ifstream in(config_.review_image, std::ios::binary);
    if (config_.review_image.empty() || !in) {
      res.status = 404;
      res.set_content("not found", "text/plain; charset=utf-8");
      return;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    res.set_header("Cache-Control", "max-age=3600");
    res.set_content(ss.str(), "image/jpeg");
  });

  http_.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return;
    const char* reason = res.status == 413   ? "request body too large"
                         : res.status == 404 ? "not found"
                         : res.status == 400 ? "malformed request"
                                             : "error";
    res.set_content(dump(failure(reason)), kJson);
  });
  http_.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
    std::string what = "unknown";
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    std::cerr << "kumori-server: " << req.method << ' ' << req.path << " failed: " << what << '\n';
    send_json(res, 500, failure("server error"));
  });
  if (config_.access_log) {
    // Paths and statuses only: fields (and so tokens) never reach the log.
    http_.set_logger([](const httplib::Request& req, const httplib::Response& res) {
      std::fprintf(stderr, "%s %s %d\n", req.method.c_str(), req.path.c_str(), res.status);
    });
  }
}

}  // namespace kumori::server
