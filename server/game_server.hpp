// kumori-server: the game's endpoints, pages and files under /side/velmora/.
#pragma once

#include "admin_server.hpp"
#include "config.hpp"
#include "player_devices.hpp"
#include "popup_preview.hpp"
#include "http_server.hpp"
#include "metrics.hpp"
#include "rate_limit.hpp"
#include "request_log.hpp"
#include "reward_video.hpp"
#include "shared_content.hpp"
#include "storage.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>
#include <vector>

namespace kumori::server {

inline constexpr const char* kBasePath = "/side/velmora/";

// Form fields of a request, first value per name.
using Fields = std::map<std::string, std::string>;

class GameServer {
public:
    GameServer(Config config, Storage& storage);
    ~GameServer();

    GameServer(const GameServer&) = delete;
    GameServer& operator=(const GameServer&) = delete;

    // Binds the listening socket; port 0 picks a free one. Answers the port, or -1.
    int bind(const std::string& host, int port);
    // Binds the console's own listener (/admin/); port 0 picks a free one. Answers the port, or -1.
    int bind_admin(const std::string& host, int port);
    // Serves (the console too, when bound) until stop(); false when not bound.
    bool run();
    void stop();
    // SIGTERM: /readyz answers 503 from now on, and the HTTP layer stops as HttpServer::shutdown does.
    void shutdown(std::chrono::milliseconds grace, const std::function<void()>& stopped_listening = {});
    // SIGHUP: the request log's file is opened again. False when it cannot be (the old one stays).
    bool reopen_log() { return request_log_.reopen(); }
    int port() const { return port_; }
    int admin_port() const { return admin_.port(); }
    // The console, whose router takes more admin routes before run().
    AdminServer& admin() { return admin_; }
    // The base URL of every link the server hands out: public_base_url, else the bound address.
    const std::string& base_url() const { return base_; }

    // Pins the clock the game's rules read to `now` (epoch seconds; 0: the system clock again). For tests.
    void set_clock(std::int64_t now) { fixed_now_ = now; }

    // The form calls that act for a player (uid and token), by their paths under the base path.
    static std::vector<std::string> player_calls();

    // The answer to one request (what the HTTP layer calls on a worker).
    HttpResponse handle(const HttpRequest& req);

    // /healthz (the process answers) and /readyz (the database answers, its schema is this server's, and the
    // server is not stopping).
    HttpResponse health_answer(bool readiness);
    // /metrics: the counters in Prometheus's text format, with the gauges of the sockets and the database.
    // admin_connections: the open connections of the operator's listener, -1 when there is none.
    std::string metrics_text(std::int64_t admin_connections = -1);
    // GET /metrics on the operator's listener; with metrics_token_sha256 set, only for that bearer token.
    HttpResponse metrics_answer(const HttpRequest& req);
    Metrics& metrics() { return metrics_; }
    // The analytics counts of the days from..to (see analytics.hpp).
    nlohmann::json stats(std::int64_t from, std::int64_t to);
    const Config& config() const { return config_; }

private:
    struct Outcome {
        nlohmann::json body;
        std::string uid;  // the user the call was for, when known
    };

    // Form calls: a multipart body in, a JSON answer out. Those that authenticate get the user whose uid and
    // token the form carries; the rest get the form alone.
    Outcome user_register(const Fields& f);
    Outcome user_init(const Fields& f, const User& user);
    Outcome get_item(const Fields& f, const User& user);
    Outcome consume_unmanaged(const Fields& f, const User& user);
    Outcome incentive_share(const Fields& f, const User& user);
    Outcome ads_init(const Fields& f);
    Outcome notification_init(const Fields& f);
    Outcome analytics_events(const Fields& f, const User& user);
    Outcome account_save(const Fields& f, const User& user);
    Outcome account_load(const Fields& f, const User& user);
    Outcome transfer_issue(const Fields& f, const User& user);
    Outcome transfer_use(const Fields& f);
    Outcome account_delete(const Fields& f, const User& user);

    // Pages and files.
    HttpResponse review_page_answer(const HttpRequest& req);
    HttpResponse store_page_answer(const HttpRequest& req);
    HttpResponse ad_page_answer(const HttpRequest& req);
    HttpResponse line_page_answer(const HttpRequest& req);
    HttpResponse video_page_answer(const HttpRequest& req);
    HttpResponse video_done_answer(const HttpRequest& req);
    HttpResponse review_picture(const HttpRequest& req);
    HttpResponse terms_page_answer(const HttpRequest& req);
    HttpResponse privacy_page_answer(const HttpRequest& req);

    // One row per call under the base path: routes() is the table.
    struct Route {
        using Open = Outcome (GameServer::*)(const Fields&);
        using Authenticated = Outcome (GameServer::*)(const Fields&, const User&);
        using Page = HttpResponse (GameServer::*)(const HttpRequest&);
        std::string_view method;  // "POST" for a form call; "GET" for a page (HEAD answers too)
        std::string_view path;    // under the base path
        bool authenticates = false;
        Open open = nullptr;
        Authenticated authenticated = nullptr;
        Page page = nullptr;
        RateLimiter GameServer::*limit = nullptr;  // per client address, for calls that make rows
        bool commits = false;                      // its answer waits for a write to reach the disk
    };
    static const std::vector<Route>& routes();
    static const Route* find_route(std::string_view method, std::string_view path);

    // What handle() found: the answer, the endpoint it counts under, the user when known.
    struct Handled {
        HttpResponse res;
        std::size_t endpoint = 0;
        std::string uid;
    };
    void route_request(const HttpRequest& req, Handled& out);
    HttpResponse form_call(const Route& route, const HttpRequest& req, std::string& uid);
    static std::vector<std::string> endpoint_labels();
    std::size_t endpoint_of(const HttpRequest& req) const;
    // The form's fields, or the answer refusing it (a malformed body, a client over its rate).
    std::optional<HttpResponse> read_form(const Route& route, const HttpRequest& req, Fields& fields);
    // Spends whose storage answers later are taken off the loop without a thread: true when req was taken.
    bool defer(const HttpRequest& req, const HttpServer::Reply& reply);
    Outcome consume_answer(const ConsumeResult& r, const std::string& uid) const;
    // Whether the answer to req waits for the database: computed off the event loops.
    bool waits(const HttpRequest& req) const;
    HttpResponse popup(const std::string& name);

    // The user named by uid when the token is theirs.
    std::optional<User> authenticate(const Fields& f);
    // The answer to a call whose uid and token are not a player's.
    Outcome refused(const Fields& f);
    nlohmann::json profile_of(const User& user, const std::string& token);
    void attach_campaigns(const std::string& endpoint, const std::string& uid, const Fields& f, nlohmann::json& body);

    Config config_;
    Storage& storage_;
    std::atomic<std::int64_t> fixed_now_{0};
    std::int64_t now() const {
        const std::int64_t fixed = fixed_now_;
        return fixed ? fixed : static_cast<std::int64_t>(std::time(nullptr));
    }
    RewardVideos videos_;
    SharedContent content_;
    RateLimiter register_limit_;
    RateLimiter install_limit_;
    Metrics metrics_;
    RequestLog request_log_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::int64_t> expired_through_{0};  // the last day events were expired on
    RateLimiter transfer_limit_;
    RateLimiter issue_limit_;
    // Each password hash holds tens of megabytes for a moment: only so many at once.
    std::counting_semaphore<> hashing_;
    HttpServer http_;
    AdminServer admin_;
    PlayerDevices devices_;
    PopupPreview preview_;
    std::string base_;
    int port_ = -1;
    // Made from the settings alone, so made once.
    std::string review_html_;
    std::string store_html_;
    std::string terms_html_;
    std::string privacy_html_;
    std::shared_ptr<const std::string> review_jpeg_;
};

// Texts for the pages.
std::string html_escape(const std::string& text);
std::string percent_encode(const std::string& text);
std::string review_page(const Config& config);
std::string store_page(const Config& config);
std::string ad_page(const Config& config, const std::string& slot);
std::string line_page(const std::string& message);
std::string text_page(const TextPage& page);

// Transfer ids: characters that are hard to mistake for one another, read aloud or copied by hand.
inline constexpr std::string_view kTransferAlphabet = "ACDEFGHJKMNPRTWXY34679";
inline constexpr std::size_t kTransferIdLength = 10;
// The id as typed, made comparable: spaces and hyphens dropped, letters upper case; "" when it cannot be one.
std::string normalized_transfer_id(const std::string& typed);
// A transfer password: 6 to 32 characters of printable ASCII (no spaces).
bool is_transfer_password(const std::string& password);

}  // namespace kumori::server
