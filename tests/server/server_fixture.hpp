// A kumori-server on a free loopback port with a fresh database in a temporary folder.
#pragma once

#include "config.hpp"
#include "game_server.hpp"
#include "sqlite_storage.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kumori::server::test {

using FieldList = std::vector<std::pair<std::string, std::string>>;

inline constexpr const char* kBoundary = "MPFD-0123456789abcdef0123456789abcdef01234567";

// The body the app's multipart builder writes: a blank-line preamble, CR LF after every value but the last.
inline std::string app_body(const FieldList& fields, const std::string& boundary = kBoundary) {
    std::string body = "\r\n\r\n";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + fields[i].first + "\"\r\n\r\n" +
                fields[i].second;
        if (i + 1 < fields.size()) body += "\r\n";
    }
    body += "\r\n--" + boundary + "--\r\n";
    return body;
}

// A temporary folder removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kumori-server-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A plain TCP connection to 127.0.0.1, for requests no HTTP client would send.
class RawConnection {
public:
    explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
            throw std::runtime_error("cannot connect");
        }
    }
    ~RawConnection() {
        if (fd_ >= 0) ::close(fd_);
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    // False once the server has closed the connection.
    bool send(const std::string& data) {
        std::size_t sent = 0;
        while (sent < data.size()) {
            const ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    // What arrives within the time, or until the server closes (then closed() is true).
    std::string read_for(std::chrono::milliseconds time) {
        std::string out;
        const auto end = std::chrono::steady_clock::now() + time;
        while (!closed_) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buf[65536];
            const ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
            if (n <= 0) {
                closed_ = true;
                break;
            }
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }

    // Reads until one whole answer (head and Content-Length body) is in, the server closes or the time is up.
    std::string read_answer(std::chrono::milliseconds time) {
        std::string out;
        const auto end = std::chrono::steady_clock::now() + time;
        while (!closed_ && std::chrono::steady_clock::now() < end) {
            out += read_for(std::chrono::milliseconds(50));
            const std::size_t head_end = out.find("\r\n\r\n");
            if (head_end == std::string::npos) continue;
            const std::size_t at = out.find("Content-Length: ");
            if (at == std::string::npos || at > head_end) return out;
            const std::size_t length = std::stoul(out.substr(at + 16));
            if (out.size() >= head_end + 4 + length) return out;
        }
        return out;
    }

    bool closed() const { return closed_; }

private:
    int fd_;
    bool closed_ = false;
};

// The status of an answer's first line ("HTTP/1.1 413 ..."), or 0.
inline int status_of(const std::string& answer) {
    if (answer.rfind("HTTP/1.", 0) != 0 || answer.size() < 12) return 0;
    return std::atoi(answer.c_str() + 9);
}

// The body of a raw answer.
inline std::string body_of(const std::string& answer) {
    const std::size_t at = answer.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : answer.substr(at + 4);
}

struct Account {
    std::string uid;
    std::string token;
};

class ServerFixture : public ::testing::Test {
protected:
    // Subclasses may change the settings before the server starts.
    virtual void configure(Config&) {}

    void SetUp() override {
        Config config = Config::defaults();
        config.threads = 32;  // above the concurrency of any test, so no connection waits for a worker
        configure(config);
        storage_ = std::make_unique<SqliteStorage>((dir_.path() / "kumori.db").string());
        server_ = std::make_unique<GameServer>(std::move(config), *storage_);
        port_ = server_->bind("127.0.0.1", 0);
        ASSERT_GT(port_, 0);
        thread_ = std::thread([this] { server_->run(); });
    }

    void TearDown() override {
        if (server_) server_->stop();
        if (thread_.joinable()) thread_.join();
    }

    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(10, 0);
        return c;
    }

    // Posts a raw body; the result must have an answer.
    httplib::Response post_raw(const std::string& endpoint, const std::string& body, const std::string& content_type) {
        auto res = client().Post(std::string(kBasePath) + endpoint, body, content_type);
        if (!res) throw std::runtime_error("no answer from " + endpoint + ": " + httplib::to_string(res.error()));
        return *res;
    }

    // Posts the fields as the app does and decodes the JSON answer of status 200.
    nlohmann::json call(const std::string& endpoint, const FieldList& fields) {
        auto res = post_raw(endpoint, app_body(fields), std::string("multipart/form-data; boundary=") + kBoundary);
        EXPECT_EQ(res.status, 200) << endpoint << ": " << res.body;
        return nlohmann::json::parse(res.body);
    }

    Account register_user() {
        auto j = call("user/register.php",
                      {{"app_ver", "1"}, {"platform", "Android"}, {"model", "Pixel"}, {"platform_ver", "14"}});
        return {j["profile"]["uid"].get<std::string>(), j["profile"]["token"].get<std::string>()};
    }

    std::string deal_token(const Account& a) {
        return call("item/get_item.php", {{"token", a.token}, {"uid", a.uid}, {"product_id", "2"}})["deal_token"];
    }

    nlohmann::json consume(const Account& a, const std::string& deal, const std::string& transaction) {
        return call("item/consume_unmanaged.php", {{"token", a.token},
                                                   {"uid", a.uid},
                                                   {"product_id", "-1"},
                                                   {"transaction_id", transaction},
                                                   {"deal_token", deal}});
    }

    nlohmann::json share(const Account& a, const std::string& type) {
        return call("incentive/share.php", {{"token", a.token}, {"uid", a.uid}, {"type", type}});
    }

    TempDir dir_;
    std::unique_ptr<SqliteStorage> storage_;
    std::unique_ptr<GameServer> server_;
    std::thread thread_;
    int port_ = -1;
};

}  // namespace kumori::server::test
