// The console: /admin/ on a listener of its own. Every call but the login needs an operator's session
// (a cookie); every call that changes anything (any method but GET and HEAD) also needs the session's CSRF
// token in the X-CSRF-Token header. Routes are added to its router before it runs.
#pragma once

#include "admin_data.hpp"
#include "config.hpp"
#include "http_server.hpp"
#include "rate_limit.hpp"
#include "storage.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kumori::server {

inline constexpr const char* kAdminPath = "/admin/";
inline constexpr const char* kAdminCookie = "kumori_admin";

struct AdminSession {
    std::string name;
    AdminRole role = AdminRole::viewer;
    std::string csrf;     // what X-CSRF-Token must hold
    std::string id_hash;  // the key of the stored session
};

struct AdminCall {
    const HttpRequest& req;
    const AdminSession& session;
    std::vector<std::string> args;  // the path's "{}" segments, percent-decoded, in order
};

using AdminHandler = std::function<HttpResponse(const AdminCall&)>;

class AdminRouter {
public:
    // path is under /admin/ ("" is /admin/ itself); a "{}" segment matches any one non-empty segment.
    void add(std::string method, std::string path, AdminPermission need, AdminHandler handler);

    struct Route {
        std::string method;
        std::vector<std::string> segments;
        AdminPermission need = AdminPermission::read;
        AdminHandler handler;
    };
    // The route for the method and path (HEAD finds GET), with its arguments; nullptr when none.
    const Route* find(std::string_view method, std::string_view path, std::vector<std::string>& args) const;
    // Whether some route has that path under another method (for 405).
    bool has_path(std::string_view path) const;

private:
    std::vector<Route> routes_;
};

// JSON answers of the console's API.
HttpResponse admin_json(int status, const nlohmann::json& body);
HttpResponse admin_error(int status, const std::string& message);
// A JSON request body; nullopt (and the 400 answer in `refusal`) when it is no JSON object.
std::optional<nlohmann::json> admin_body(const HttpRequest& req, HttpResponse& refusal);

class AdminServer {
public:
    AdminServer(const Config& config, Storage& storage);

    AdminServer(const AdminServer&) = delete;
    AdminServer& operator=(const AdminServer&) = delete;

    AdminRouter& router() { return router_; }
    // Answers for paths outside /admin/ that need no session (the health checks, /metrics); nothing: not found.
    using Outside = std::function<std::optional<HttpResponse>(const HttpRequest&)>;
    void set_outside(Outside outside) { outside_ = std::move(outside); }
    std::size_t connections() const { return http_.connections(); }
    AdminData& data() { return data_; }

    int bind(const std::string& host, int port);
    bool run();
    void stop();
    int port() const { return port_; }

    HttpResponse handle(const HttpRequest& req);

    // One console action into the audit log, under the session's operator.
    void audit(const AdminSession& session, const std::string& action, const std::string& target,
               const std::optional<nlohmann::json>& old_value, const std::optional<nlohmann::json>& new_value);

private:
    HttpResponse login(const HttpRequest& req);
    HttpResponse logout(const HttpRequest& req, const AdminSession& session);
    // The session the request's cookie names, when it is current; ends it when it has expired.
    std::optional<AdminSession> session_of(const HttpRequest& req);
    std::string cookie(const HttpRequest& req, const std::string& value, std::int64_t max_age) const;

    const Config& config_;
    AdminData data_;
    AdminRouter router_;
    Outside outside_;
    RateLimiter address_limit_;
    RateLimiter name_limit_;
    HttpServer http_;
    int port_ = -1;
    std::string dummy_hash_;  // checked for an unknown name, so that it takes as long as a known one
};

// The CSRF token of a session id.
std::string admin_csrf_of(const std::string& session_id);

}  // namespace kumori::server
