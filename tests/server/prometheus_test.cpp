// /metrics of a busy server as Prometheus takes it: Debian's promtool checks the text, and a Prometheus started
// here on loopback scrapes the operator's listener.
#include "server_fixture.hpp"

#include "process.hpp"

#include <atomic>
#include <fstream>
#include <regex>
#include <sstream>

namespace kumori::server::test {
namespace {

using nlohmann::json;

bool on_path(const char* program) {
    // The shell's `command -v` exits with 0 when it finds the name; its output is thrown away
    // because only the status counts.
    return std::system(("command -v " + std::string(program) + " > /dev/null 2>&1").c_str()) == 0;
}

// A loopback port nobody listens on right now.
int free_port() {
    // sin_port stays 0, so bind lets the kernel pick a port and getsockname writes the choice back
    // into addr. If socket fails, bind fails on the -1 and the result is -1.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        return -1;
    }
    ::close(fd);
    return ntohs(addr.sin_port);
}

int port_in(const std::string& line) {
    std::smatch m;
    return std::regex_search(line, m, std::regex(R"(127\.0\.0\.1:(\d+)/)")) ? std::stoi(m[1]) : -1;
}

TEST(Prometheus, ScrapesTheMetricsOfABusyServer) {
    if (!on_path("prometheus") || !on_path("promtool")) GTEST_SKIP() << "prometheus is not installed (scripts/setup)";
    TempDir dir;
    const std::string config = (dir.path() / "config.json").string();
    // The players register over and over from one address; a rate of 0 per minute turns the limit
    // off, so they are not held back.
    std::ofstream(config) << R"({"register_rate": {"per_minute": 0}})";
    Spawned server = spawn({KUMORI_SERVER_PROGRAM, "--port", "0", "--admin-port", "0", "--db",
                            (dir.path() / "k.db").string(), "--config", config});
    // The program prints the players' address first and the operator's second, so these two reads
    // must keep their order. read_line takes one byte at a time and leaves the second line in the
    // pipe.
    const int port = port_in(read_line(server.out));
    const int admin = port_in(read_line(server.out));
    ASSERT_GT(port, 0);
    ASSERT_GT(admin, 0);

    // Players keep the server busy meanwhile: registrations (writes) and starts (reads).
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::vector<std::thread> players;
    for (int i = 0; i < 6; ++i) {
        // The threads hold references to port, stop and answered, so they have to be joined before
        // the test's locals go away. Each has its own client and connection.
        players.emplace_back([&] {
            httplib::Client c("127.0.0.1", port);
            c.set_keep_alive(true);
            while (!stop) {
                auto reg = c.Post("/side/velmora/user/register.php", app_body({{"app_ver", "1"}}),
                                  std::string("multipart/form-data; boundary=") + kBoundary);
                if (!reg || reg->status != 200) continue;
                const auto j = json::parse(reg->body);
                for (int k = 0; k < 5 && !stop; ++k) {
                    auto init = c.Post("/side/velmora/user/init.php",
                                       app_body({{"uid", j["profile"]["uid"]}, {"token", j["profile"]["token"]}}),
                                       std::string("multipart/form-data; boundary=") + kBoundary);
                    if (init && init->status == 200) ++answered;
                }
            }
        });
    }

    const int web = free_port();
    ASSERT_GT(web, 0);
    const auto prom_config = dir.path() / "prometheus.yml";
    // Prometheus scrapes once a minute by default, longer than the wait below, hence 1s. The
    // timeout has to be set as well, because it may not exceed the interval and defaults to 10s.
    std::ofstream(prom_config) << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                                  "scrape_configs:\n  - job_name: kumori\n    metrics_path: /metrics\n"
                                  "    static_configs:\n      - targets: ['127.0.0.1:"
                               << admin << "']\n";
    // spawn does not search PATH, so the program is named by its full path.
    Spawned prometheus = spawn({"/usr/bin/prometheus", "--config.file=" + prom_config.string(),
                                "--storage.tsdb.path=" + (dir.path() / "tsdb").string(),
                                "--web.listen-address=127.0.0.1:" + std::to_string(web)},
                               (dir.path() / "prometheus.log").string());

    // Prometheus's own answer: the target is up and the request counter has series.
    httplib::Client api("127.0.0.1", web);
    api.set_connection_timeout(1, 0);
    // No answer or another status gives null, and a body that is not JSON gives a discarded value.
    // Neither is an object, which is what the callers test for.
    auto query = [&](const std::string& q) -> json {
        auto res = api.Get("/api/v1/query", httplib::Params{{"query", q}}, httplib::Headers{});
        if (!res || res->status != 200) return json();
        return json::parse(res->body, nullptr, false);
    };
    json up, requests;
    // Up to 300 rounds with pauses of 100 ms, so at least 30 s before giving up. The last answers
    // stay in up and requests for the checks after the loop.
    for (int i = 0; i < 300; ++i) {
        up = query("up{job=\"kumori\"}");
        requests = query("sum(kumori_http_requests_total{endpoint=\"user/init.php\",status=\"200\"})");
        // is_object comes first because indexing a discarded value by key throws. A sample is a
        // pair of time and value with the value as a string, hence the comparison with "1".
        const bool scraped = up.is_object() && !up["data"]["result"].empty() &&
                             up["data"]["result"][0]["value"][1] == "1" && requests.is_object() &&
                             !requests["data"]["result"].empty();
        if (scraped) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(up.is_object() && !up["data"]["result"].empty()) << "prometheus never scraped the server";
    EXPECT_EQ(up["data"]["result"][0]["value"][1], "1");
    ASSERT_FALSE(requests["data"]["result"].empty());
    EXPECT_GT(std::stod(requests["data"]["result"][0]["value"][1].get<std::string>()), 0);
    // The +Inf bucket counts every observation whatever its duration, so it has a series as soon
    // as one registration was measured.
    const json histogram =
        query("kumori_http_request_duration_seconds_bucket{endpoint=\"user/register.php\",le=\"+Inf\"}");
    EXPECT_FALSE(histogram["data"]["result"].empty());

    // The text itself, taken while the players play, passes promtool's checks.
    httplib::Client scrape("127.0.0.1", admin);
    auto text = scrape.Get("/metrics");
    ASSERT_TRUE(text);
    EXPECT_GT(answered, 0);
    const auto file = dir.path() / "metrics.txt", said = dir.path() / "promtool.txt";
    // The temporary stream closes at the end of this statement, so the whole text is on disk
    // before promtool reads it.
    std::ofstream(file) << text->body;
    const int rc = std::system(("promtool check metrics < " + file.string() + " > " + said.string() + " 2>&1").c_str());
    std::ifstream in(said);
    std::stringstream out;
    out << in.rdbuf();
    EXPECT_EQ(WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, 0) << out.str();
    // promtool's standard error went into the same file, so a mere remark fails the test even when
    // the exit status is 0.
    EXPECT_EQ(out.str(), "");

    // The players finish first, while the server still answers them; then Prometheus stops, its
    // status ignored, and last the server, which must exit with 0.
    stop = true;
    for (auto& t : players) t.join();
    kill(prometheus.pid, SIGTERM);
    wait_exit(prometheus.pid);
    close(prometheus.out);
    kill(server.pid, SIGTERM);
    EXPECT_EQ(wait_exit(server.pid), 0);
    close(server.out);
}

}  // namespace
}  // namespace kumori::server::test
