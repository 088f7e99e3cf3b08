// kumori-server: the game's endpoints, pages and files under /side/velmora/.
#pragma once

#include "config.hpp"
#include "http_server.hpp"
#include "rate_limit.hpp"
#include "reward_video.hpp"
#include "shared_content.hpp"
#include "storage.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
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

    GameServer(const GameServer&) = delete;
    GameServer& operator=(const GameServer&) = delete;

    // Binds the listening socket; port 0 picks a free one. Answers the port, or -1.
    int bind(const std::string& host, int port);
    // Serves until stop(); false when not bound.
    bool run();
    void stop();
    int port() const { return port_; }
    // The base URL of every link the server hands out: public_base_url, else the bound address.
    const std::string& base_url() const { return base_; }

    // The answer to one request (what the HTTP layer calls on a worker).
    HttpResponse handle(const HttpRequest& req);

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

    // Pages and files.
    HttpResponse review_page_answer(const HttpRequest& req);
    HttpResponse store_page_answer(const HttpRequest& req);
    HttpResponse ad_page_answer(const HttpRequest& req);
    HttpResponse line_page_answer(const HttpRequest& req);
    HttpResponse video_page_answer(const HttpRequest& req);
    HttpResponse video_done_answer(const HttpRequest& req);
    HttpResponse review_picture(const HttpRequest& req);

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

    HttpResponse form_call(const Route& route, const HttpRequest& req);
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
    nlohmann::json profile_of(const User& user, const std::string& token) const;
    void attach_campaigns(const std::string& endpoint, const std::string& uid, nlohmann::json& body);

    Config config_;
    Storage& storage_;
    RewardVideos videos_;
    SharedContent content_;
    RateLimiter register_limit_;
    RateLimiter install_limit_;
    HttpServer http_;
    std::string base_;
    int port_ = -1;
    // Made from the settings alone, so made once.
    std::string review_html_;
    std::string store_html_;
    std::optional<std::string> review_jpeg_;
};

// Texts for the pages.
std::string html_escape(const std::string& text);
std::string percent_encode(const std::string& text);
std::string review_page(const Config& config);
std::string store_page(const Config& config);
std::string ad_page(const Config& config, const std::string& slot);
std::string line_page(const std::string& message);

}  // namespace kumori::server
