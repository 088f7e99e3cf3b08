// A kumori-server with its console, on SQLite or on a PostgreSQL cluster of the test's own, and an operator's
// client for the console's API.
#pragma once

#include "admin_data.hpp"
#include "crypto.hpp"
#include "pg_cluster.hpp"
#include "pg_storage.hpp"
#include "server_fixture.hpp"

#include <functional>
#include <regex>

namespace kumori::server::test {

// The test parameter: open_storage_handle() picks the storage by it, and SetUp starts a cluster
// for postgresql only.
enum class Backend { sqlite, postgresql };

inline std::string backend_name(const ::testing::TestParamInfo<Backend>& info) {
    return info.param == Backend::sqlite ? "sqlite" : "postgresql";
}

// One operator's calls: the session cookie and CSRF token of its login.
struct Operator {
    int port = -1;
    std::string cookie;  // "kumori_admin=..." or empty
    std::string csrf;

    // A new client for each call, so no connection outlives a server restart. The long read
    // timeout leaves room for calls that run another program, as the preview does.
    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(20, 0);
        return c;
    }
    // An empty cookie or token is left out altogether, which is how an anonymous operator's calls
    // look. with_csrf = false keeps the session but drops the token, to test that such a call is
    // refused.
    httplib::Headers headers(bool with_csrf = true) const {
        httplib::Headers h;
        if (!cookie.empty()) h.emplace("Cookie", cookie);
        if (with_csrf && !csrf.empty()) h.emplace("X-CSRF-Token", csrf);
        return h;
    }
    httplib::Result get(const std::string& path) const { return client().Get(path, headers()); }
    httplib::Result send(const std::string& method, const std::string& path, const nlohmann::json& body = {},
                         bool with_csrf = true) const {
        // The default body is a JSON null and is sent as empty text; pass json::object() to send
        // "{}".
        const std::string text = body.is_null() ? "" : body.dump();
        auto c = client();
        if (method == "POST") return c.Post(path, headers(with_csrf), text, "application/json");
        if (method == "PUT") return c.Put(path, headers(with_csrf), text, "application/json");
        if (method == "DELETE") return c.Delete(path, headers(with_csrf), text, "application/json");
        throw std::runtime_error("no such method " + method);
    }
};

class AdminFixture : public ::testing::TestWithParam<Backend> {
protected:
    // Called by start_server() on each start, a restart included, with the defaults already filled
    // in.
    virtual void configure(Config&) {}

    // Each step needs the one before: the cluster gives the storage its address, and the server
    // works on the storage. The skip returns from here with storage_ and server_ still null, so an
    // overriding SetUp has to check IsSkipped().
    void SetUp() override {
        if (GetParam() == Backend::postgresql) {
            KUMORI_SKIP_WITHOUT_POSTGRESQL();
            cluster_ = std::make_unique<PgCluster>();
        }
        storage_ = open_storage_handle();
        start_server();
    }

    void TearDown() override { stop_server(); }

    // Opens another handle on the test's one database each time it is called. The PostgreSQL
    // branch needs cluster_ to be set.
    std::unique_ptr<Storage> open_storage_handle() {
        if (GetParam() == Backend::sqlite) return std::make_unique<SqliteStorage>((dir_.path() / "k.db").string());
        return std::make_unique<PgStorage>(cluster_->uri());
    }

    // Both ports are bound before the thread starts, so they are known when this returns. It may
    // be called again after stop_server(); the new ports will usually differ, and an Operator made
    // earlier keeps the old one.
    void start_server() {
        Config config = Config::defaults();
        config.threads = 8;
        configure(config);
        // Copied before the move below, so a test can start from the settings the server was
        // given.
        config_ = config;
        server_ = std::make_unique<GameServer>(std::move(config), *storage_);
        port_ = server_->bind("127.0.0.1", 0);
        ASSERT_GT(port_, 0);
        admin_port_ = server_->bind_admin("127.0.0.1", 0);
        ASSERT_GT(admin_port_, 0);
        thread_ = std::thread([this] { server_->run(); });
    }

    // run() has to return before the join can finish, and the thread uses server_, so the order is
    // stop, join, destroy. The checks let it run after a skipped SetUp or a second time.
    void stop_server() {
        if (server_) server_->stop();
        if (thread_.joinable()) thread_.join();
        server_.reset();
    }

    // Adds an account with that role; its password is the name twice over.
    void add_account(const std::string& name, AdminRole role) {
        AdminData data(*storage_);
        // The "-pw" ending counts: "mika" gets "mikamika-pw". login() builds the same text, so the
        // two must change together.
        ASSERT_TRUE(data.add_account(name, role, password_hash(name + name + "-pw")));
    }

    // Returns the raw answer, so a test can look at refused logins or add headers of its own.
    httplib::Result login_call(const std::string& name, const std::string& password,
                               const httplib::Headers& headers = {}) {
        httplib::Client c("127.0.0.1", admin_port_);
        return c.Post("/admin/api/login", headers, nlohmann::json{{"name", name}, {"password", password}}.dump(),
                      "application/json");
    }

    // A failed login is recorded as a test failure, but the test goes on with an operator that has
    // no cookie.
    Operator login(const std::string& name) {
        Operator op;
        op.port = admin_port_;
        auto res = login_call(name, name + name + "-pw");
        if (!res || res->status != 200) {
            ADD_FAILURE() << "login of " << name << " failed: " << (res ? res->body : "no answer");
            return op;
        }
        std::smatch m;
        const std::string set_cookie = res->get_header_value("Set-Cookie");
        // Takes just the name and the hex value, without the attributes that follow in Set-Cookie,
        // since a request's Cookie header carries none.
        if (std::regex_search(set_cookie, m, std::regex("(kumori_admin=[0-9a-f]+)"))) op.cookie = m[1];
        op.csrf = nlohmann::json::parse(res->body)["csrf"];
        return op;
    }

    Operator anonymous() const {
        Operator op;
        op.port = admin_port_;
        return op;
    }

    // A player registered through the game's own call, as the app does.
    Account register_player(const std::string& device_id = "device-1") {
        httplib::Client c("127.0.0.1", port_);
        auto res = c.Post(std::string(kBasePath) + "user/register.php",
                          app_body({{"app_ver", "1.2.0"},
                                    {"platform", "Android"},
                                    {"model", "Pixel"},
                                    {"platform_ver", "14"},
                                    {"__device_id", device_id}}),
                          std::string("multipart/form-data; boundary=") + kBoundary);
        if (!res) throw std::runtime_error("no answer from register");
        const auto j = nlohmann::json::parse(res->body);
        return {j["profile"]["uid"].get<std::string>(), j["profile"]["token"].get<std::string>()};
    }

    // A game call as the app makes it, with its JSON answer.
    nlohmann::json game_call(const std::string& endpoint, const FieldList& fields) {
        httplib::Client c("127.0.0.1", port_);
        auto res = c.Post(std::string(kBasePath) + endpoint, app_body(fields),
                          std::string("multipart/form-data; boundary=") + kBoundary);
        if (!res) throw std::runtime_error("no answer from " + endpoint);
        return nlohmann::json::parse(res->body, nullptr, false);
    }

    // Members are destroyed in reverse order, so the server goes before the storage it uses, the
    // storage before its cluster, and the directory with the SQLite file last.
    TempDir dir_;
    std::unique_ptr<PgCluster> cluster_;
    std::unique_ptr<Storage> storage_;
    std::unique_ptr<GameServer> server_;
    Config config_;
    std::thread thread_;
    int port_ = -1;
    int admin_port_ = -1;
};

}  // namespace kumori::server::test
