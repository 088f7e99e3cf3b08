/*
 * Serves an operator console over HTTP, with login, cookie sessions, CSRF and permission checks,
 * an audit trail and a small router for handlers added from elsewhere. A request enters at handle
 * and passes fixed gates in order: paths outside the console, the origin test, login, session
 * lookup, CSRF token, then route and permission. login creates the stored session that session_of
 * later finds through the hash of the cookie's value, and logout ends it. bind has to come before
 * run, since it sets the port that run tests and the hash that login uses for unknown names.
 */
#include "admin_server.hpp"

#include "admin_pages.hpp"
#include "crypto.hpp"

#include <cmath>
#include <cstdio>

namespace kumori::server {

using nlohmann::json;

namespace {

constexpr const char* kJson = "application/json; charset=utf-8";

// An empty path gives no segments and a trailing slash adds none, so "stats/" splits like "stats";
// "a//b" does keep an empty middle segment. Routes and requests are both split here, which keeps
// them comparable.
std::vector<std::string> split_path(std::string_view path) {
    std::vector<std::string> out;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        out.emplace_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return out;
}

bool changes(std::string_view method) { return method != "GET" && method != "HEAD"; }

// A browser names the page a request comes from in Origin: a change (or a login) sent from another site's page is
// refused even before its token is looked at. Requests without Origin (scripts, curl) rest on the token alone.
bool same_origin(const HttpRequest& req) {
    const std::string origin = req.header("Origin");
    if (origin.empty()) return true;
    const std::string host = req.header("Host");
    // An Origin that comes without a Host to compare it with is refused, and so is the "null" a
    // browser sends for an opaque origin.
    return !host.empty() && (origin == "http://" + host || origin == "https://" + host);
}

// The value of one cookie of the Cookie header, else "".
std::string cookie_value(const std::string& header, std::string_view name) {
    std::string_view rest = header;
    while (!rest.empty()) {
        const std::size_t semi = rest.find(';');
        std::string_view pair = rest.substr(0, semi);
        rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
        while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
        const std::size_t eq = pair.find('=');
        if (eq != std::string_view::npos && pair.substr(0, eq) == name) return std::string(pair.substr(eq + 1));
    }
    return {};
}

// Paths and statuses only: bodies, cookies and so passwords and session ids never reach the log.
void log_admin(const HttpRequest& req, int status) {
    std::fprintf(stderr, "admin %s %s %d\n", req.method.c_str(), req.path.c_str(), status);
}

HttpResponse see_other(const std::string& where) {
    HttpResponse res;
    res.status = 303;
    res.content_type = "text/plain; charset=utf-8";
    res.body = "see " + where;
    res.set_header("Location", where);
    return res;
}

}  // namespace

// Derived from the session id, so the token needs no storage of its own. The "csrf:" prefix keeps
// it different from sha256_hex(id), the key under which the session is stored.
std::string admin_csrf_of(const std::string& session_id) { return sha256_hex("csrf:" + session_id); }

HttpResponse admin_json(int status, const json& body) {
    HttpResponse res;
    res.status = status;
    res.content_type = kJson;
    // The replace handler writes U+FFFD for invalid UTF-8, where the default one would throw.
    res.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
    res.set_header("Cache-Control", "no-store");
    return res;
}

HttpResponse admin_error(int status, const std::string& message) { return admin_json(status, {{"error", message}}); }

std::optional<json> admin_body(const HttpRequest& req, HttpResponse& refusal) {
    json j = json::parse(req.body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        refusal = admin_error(400, "本文は JSON のオブジェクトにしてください");
        return std::nullopt;
    }
    return j;
}

void AdminRouter::add(std::string method, std::string path, AdminPermission need, AdminHandler handler) {
    routes_.push_back({std::move(method), split_path(path), need, std::move(handler)});
}

// Takes the first route that fits, in the order they were added, so a literal path has to be added
// before a "{}" route that would also match it. For the route "players/{}/items", the path
// "players/42/items" fills args with "42"; without a match args stays untouched. The result points
// into routes_, so an add while it is in use could leave it dangling.
const AdminRouter::Route* AdminRouter::find(std::string_view method, std::string_view path,
                                            std::vector<std::string>& args) const {
    if (method == "HEAD") method = "GET";
    const std::vector<std::string> parts = split_path(path);
    for (const Route& r : routes_) {
        if (r.method != method || r.segments.size() != parts.size()) continue;
        std::vector<std::string> found;
        bool match = true;
        for (std::size_t i = 0; i < parts.size() && match; ++i) {
            if (r.segments[i] == "{}") {
                match = !parts[i].empty();
                found.push_back(parts[i]);
            } else {
                match = r.segments[i] == parts[i];
            }
        }
        if (match) {
            args = std::move(found);
            return &r;
        }
    }
    return nullptr;
}

bool AdminRouter::has_path(std::string_view path) const {
    // handle asks this once find has failed, to choose between 405 and 404. A route under a method
    // outside this list would be missed, so a new method has to be listed too.
    for (const char* m : {"GET", "POST", "PUT", "DELETE"}) {
        std::vector<std::string> args;
        if (find(m, path, args)) return true;
    }
    return false;
}

AdminServer::AdminServer(const Config& config, Storage& storage)
    : config_(config),
      data_(storage),
      address_limit_(config.admin_login_rate),
      name_limit_(config.admin_login_rate),
      http_(
          [&config] {
              HttpLimits l = config.http_limits();
              l.io_threads = 2;  // a few operators; hashing a password holds one loop for a moment
              l.workers = 0;
              l.reuse_port = false;
              l.body_limit = std::max<std::size_t>(l.body_limit, 1024 * 1024);  // content documents
              return l;
          }(),
          [this](const HttpRequest& req) { return handle(req); },
          [](int status, const std::string& reason) { return admin_error(status, reason); }, log_admin) {}

int AdminServer::bind(const std::string& host, int port) {
    // Made here rather than in the constructor: a server without its console never pays for a hash.
    if (dummy_hash_.empty()) dummy_hash_ = password_hash(random_hex(16));
    port_ = http_.bind(host, port);
    return port_;
}

bool AdminServer::run() { return port_ > 0 && http_.run(); }

void AdminServer::stop() { http_.stop(); }

std::string AdminServer::cookie(const HttpRequest& req, const std::string& value, std::int64_t max_age) const {
    // The browser replaces a cookie only when name and path agree, so logout has to build its
    // empty cookie here as well, with the same Path as login.
    std::string c = std::string(kAdminCookie) + "=" + value +
                    "; Path=/admin/; HttpOnly; SameSite=Strict; Max-Age=" + std::to_string(max_age);
    if (config_.admin_secure_cookie || req.header("X-Forwarded-Proto") == "https") c += "; Secure";
    return c;
}

std::optional<AdminSession> AdminServer::session_of(const HttpRequest& req) {
    const std::string id = cookie_value(req.header("Cookie"), kAdminCookie);
    if (id.size() != 64 || id.find_first_not_of("0123456789abcdef") != std::string::npos) return std::nullopt;
    const std::string key = sha256_hex(id);
    const auto row = data_.session(key);
    if (!row) return std::nullopt;
    const std::int64_t now = unix_now();
    // One limit counts from the last recorded use, the other from the login. An age equal to its
    // limit still passes. As seen_at may lag by up to 59 seconds, admin_session_idle_s has to be
    // well over a minute.
    if (now - row->seen_at > config_.admin_session_idle_s || now - row->created_at > config_.admin_session_max_s) {
        data_.end_session(key);
        return std::nullopt;
    }
    // Name and role come from the account as it is now, so a changed role counts from the next
    // request, and a removed account's session ends when it is next used.
    const auto account = data_.account(row->name);
    if (!account) {
        data_.end_session(key);
        return std::nullopt;
    }
    // The idle clock restarts at most once a minute, so reading pages writes little.
    if (now - row->seen_at >= 60) data_.touch_session(key, now);
    return AdminSession{account->name, account->role, admin_csrf_of(id), key};
}

HttpResponse AdminServer::login(const HttpRequest& req) {
    HttpResponse refusal;
    const auto body = admin_body(req, refusal);
    if (!body) return refusal;
    const json name_j = body->value("name", json());
    const json password_j = body->value("password", json());
    if (!name_j.is_string() || !password_j.is_string()) return admin_error(400, "name と password を送ってください");
    const std::string name = name_j.get<std::string>();
    const std::string password = password_j.get<std::string>();

    const auto clock = RateLimiter::Clock::now();
    // take gives the seconds to wait, zero or less meaning go ahead. The name is charged only when
    // the address has passed, so an address already held back does not use up an operator's
    // attempts. The name limit catches guesses at one account spread over many addresses.
    double wait = address_limit_.take(req.client_address, clock);
    if (wait <= 0 && admin_name_ok(name)) wait = name_limit_.take("name:" + name, clock);
    if (wait > 0) {
        HttpResponse res = admin_error(429, "ログインの試行が多すぎます。しばらく待ってください");
        // Retry-After takes whole seconds, so a wait of 0.2 becomes 1, not 0.
        res.set_header("Retry-After", std::to_string(static_cast<long long>(std::ceil(wait))));
        return res;
    }
    const auto account = admin_name_ok(name) ? data_.account(name) : std::nullopt;
    // An unknown name costs as much as a wrong password, so the time does not tell which it was.
    const bool ok =
        account ? password_matches(account->password_hash, password) : (password_matches(dummy_hash_, password), false);
    if (!ok) {
        if (account) data_.audit(name, "login.failed", "admin/" + name, std::nullopt, std::nullopt);
        return admin_error(401, "名前かパスワードが違います");
    }
    const std::int64_t now = unix_now();
    // Clears sessions past either limit, including those whose cookie never comes back for
    // session_of to end.
    data_.end_stale_sessions(now - config_.admin_session_idle_s, now - config_.admin_session_max_s);
    // Only the browser gets the raw id. Storage gets its hash, and session_of hashes the cookie
    // again, so a stored key does not work as a cookie.
    const std::string id = random_hex(32);
    data_.create_session(sha256_hex(id), account->name, now);
    data_.audit(account->name, "login", "admin/" + account->name, std::nullopt, std::nullopt);
    HttpResponse res = admin_json(
        200, {{"csrf", admin_csrf_of(id)}, {"name", account->name}, {"role", admin_role_name(account->role)}});
    res.set_header("Set-Cookie", cookie(req, id, config_.admin_session_max_s));
    return res;
}

HttpResponse AdminServer::logout(const HttpRequest& req, const AdminSession& session) {
    // Ending the stored row makes a kept copy of the cookie useless too; Max-Age 0 below only
    // clears this browser's.
    data_.end_session(session.id_hash);
    data_.audit(session.name, "logout", "admin/" + session.name, std::nullopt, std::nullopt);
    HttpResponse res = admin_json(200, {{"result", "success"}});
    res.set_header("Set-Cookie", cookie(req, "", 0));
    return res;
}

void AdminServer::audit(const AdminSession& session, const std::string& action, const std::string& target,
                        const std::optional<json>& old_value, const std::optional<json>& new_value) {
    // Keeps absent and null apart: nullopt stays nullopt, while a JSON null becomes the text
    // "null".
    auto text = [](const std::optional<json>& v) -> std::optional<std::string> {
        if (!v) return std::nullopt;
        return v->dump(-1, ' ', false, json::error_handler_t::replace);
    };
    data_.audit(session.name, action, target, text(old_value), text(new_value));
}

HttpResponse AdminServer::handle(const HttpRequest& req) {
    const std::string base = kAdminPath;
    if (req.path == "/admin") return see_other(base);
    if (req.path.rfind(base, 0) != 0) {
        // Runs ahead of the origin, session and token checks, so what this hook answers is open to
        // whoever reaches the listener.
        if (outside_) {
            if (auto res = outside_(req)) return std::move(*res);
        }
        return admin_error(404, "見つかりません");
    }
    const std::string path = req.path.substr(base.size());
    const bool api = path.rfind("api/", 0) == 0;

    // Has to stay above the login branch: a login has no session yet and so no CSRF token, which
    // leaves this as its check against other sites.
    if (changes(req.method) && !same_origin(req)) return admin_error(403, "ほかのサイトからの操作は受け付けません");
    if (path == "api/login") {
        if (req.method != "POST") return admin_error(405, "POST で送ってください");
        return login(req);
    }
    if (path == "login" && (req.method == "GET" || req.method == "HEAD")) {
        return admin_page(200, admin_login_page());
    }

    const auto session = session_of(req);
    if (!session) {
        if (!api && !changes(req.method)) return see_other(base + "login");
        return admin_error(401, "ログインしてください");
    }
    if (changes(req.method) && !constant_time_equal(req.header("X-CSRF-Token"), session->csrf)) {
        return admin_error(403, "CSRF トークンがありません、または違います");
    }
    if (path == "api/logout") {
        if (req.method != "POST") return admin_error(405, "POST で送ってください");
        return logout(req, *session);
    }
    // Hands the token out again, so a freshly loaded page can get it without a new login.
    if (path == "api/session" && !changes(req.method)) {
        return admin_json(200,
                          {{"name", session->name}, {"role", admin_role_name(session->role)}, {"csrf", session->csrf}});
    }

    std::vector<std::string> args;
    const AdminRouter::Route* route = router_.find(req.method, path, args);
    if (!route) {
        if (router_.has_path(path)) return admin_error(405, "この方法では呼べません");
        return api ? admin_error(404, "見つかりません") : admin_page(404, admin_not_found_page(*session));
    }
    if (!admin_allows(session->role, route->need)) {
        return admin_error(403, std::string("この操作は役割 ") + admin_role_name(session->role) + " では行えません");
    }
    // AdminCall holds references to req and to the session, a local of this function, so a handler
    // must not keep them past its return.
    return route->handler(AdminCall{req, *session, std::move(args)});
}

}  // namespace kumori::server
