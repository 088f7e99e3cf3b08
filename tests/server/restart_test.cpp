// The server program under load: restarted one process after the other behind one reuse_port port, backed up
// while it writes, its request log reopened on SIGHUP. Calls are made as the game makes them: repeated every
// 50 ms while no answer comes (up to 100 attempts); any other status than 200, or a call that never got an
// answer, is a failed call.
#include "server_fixture.hpp"

#include "process.hpp"

#include <sqlite3.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>

namespace kumori::server::test {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

struct Load {
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::atomic<int> failed{0};
    std::atomic<int> retried{0};  // attempts without an answer, made again
    std::mutex mutex;
    std::vector<std::string> failures;

    void fail(const std::string& what) {
        ++failed;
        std::lock_guard lock(mutex);
        if (failures.size() < 10) failures.push_back(what);
    }
};

// One call as the game's request client makes it; the answer of status 200, or nothing (counted as failed).
std::optional<json> game_call(httplib::Client& c, Load& load, const std::string& endpoint, const FieldList& fields) {
    ++load.calls;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto res = c.Post(std::string(kBasePath) + endpoint, app_body(fields),
                          std::string("multipart/form-data; boundary=") + kBoundary);
        if (!res) {
            ++load.retried;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        if (res->status != 200) {
            load.fail(endpoint + ": status " + std::to_string(res->status) + " " + res->body);
            return std::nullopt;
        }
        return json::parse(res->body, nullptr, false);
    }
    load.fail(endpoint + ": no answer after 100 attempts");
    return std::nullopt;
}

httplib::Client loopback(int port) {
    httplib::Client c("127.0.0.1", port);
    c.set_keep_alive(true);
    c.set_connection_timeout(2, 0);
    c.set_read_timeout(20, 0);
    return c;
}

// A server process on the database and settings; port 0 picks one. Knows its port from the line it prints.
struct Process {
    Spawned s;
    int port = -1;

    // Started; it may still wait for its turn on an SQLite file another process serves. Standard error goes to
    // err_path when given.
    static Process launch(const std::string& db, const std::string& config, int port = 0,
                          const std::string& err_path = {}) {
        Process p;
        p.s = spawn({KUMORI_SERVER_PROGRAM, "--bind", "127.0.0.1", "--port", std::to_string(port), "--db", db,
                     "--config", config},
                    err_path);
        return p;
    }

    // Waits until it serves: its first line names its port.
    void serving() {
        const std::string line = read_line(s.out);
        std::smatch m;
        if (std::regex_search(line, m, std::regex(R"(:(\d+)/side/velmora/)"))) port = std::stoi(m[1]);
    }

    static Process start(const std::string& db, const std::string& config, int port = 0) {
        Process p = launch(db, config, port);
        p.serving();
        return p;
    }

    // SIGTERM, then the exit status.
    int stop() {
        kill(s.pid, SIGTERM);
        const int code = wait_exit(s.pid);
        close(s.out);
        return code;
    }
};

std::string write_config(const std::filesystem::path& dir, const json& settings) {
    const std::string path = (dir / "config.json").string();
    std::ofstream(path) << settings.dump();
    return path;
}

// An upload of one event (a write), under a new batch id.
FieldList upload(const std::string& uid, const std::string& token, const std::string& batch) {
    return {{"token", token},
            {"uid", uid},
            {"batch", batch},
            {"events", json::array({{{"event", "play"}, {"params", json::object()}}}).dump()}};
}

// Each player: a registration, then rounds of a start, an analytics upload, a deal token and, while items last,
// a spend.
void play(int port, Load& load, int player) {
    httplib::Client c = loopback(port);
    auto reg = game_call(c, load, "user/register.php", {{"app_ver", "1"}, {"platform", "Android"}});
    if (!reg) return;
    const std::string uid = (*reg)["profile"]["uid"], token = (*reg)["profile"]["token"];
    std::int64_t items = (*reg)["profile"]["item"];
    for (int round = 0; !load.stop; ++round) {
        const FieldList who = {{"token", token}, {"uid", uid}};
        auto init = game_call(c, load, "user/init.php", who);
        if (init && (*init)["result"] != "success") load.fail("init: " + init->dump());
        auto sent = game_call(c, load, "analytics/events.php", upload(uid, token, "r" + std::to_string(round)));
        if (sent && ((*sent)["result"] != "success" || (*sent)["stored"] != 1)) load.fail("upload: " + sent->dump());
        FieldList ask = who;
        ask.emplace_back("product_id", "1");
        auto item = game_call(c, load, "item/get_item.php", ask);
        if (!item || !item->contains("deal_token") || items <= 0) continue;
        FieldList spend = who;
        spend.emplace_back("product_id", "-1");
        spend.emplace_back("transaction_id", "p" + std::to_string(player) + "r" + std::to_string(round));
        spend.emplace_back("deal_token", (*item)["deal_token"].get<std::string>());
        auto spent = game_call(c, load, "item/consume_unmanaged.php", spend);
        if (spent && (*spent)["result"] != "success") load.fail("spend: " + spent->dump());
        if (spent) items = (*spent)["my_item"];
    }
}

bool file_holds(const std::filesystem::path& path, const std::string& text) {
    std::ifstream in(path);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return all.find(text) != std::string::npos;
}

// Restarted in turn on one SQLite file: the new process waits while the old one serves, and serves the moment the
// old one stops listening.
TEST(Restart, TwoProcessesOnOnePortRestartedInTurnUnderLoadLoseNoCall) {
    TempDir dir;
    const std::string db = (dir.path() / "k.db").string();
    const std::string config = write_config(
        dir.path(), {{"reuse_port", true}, {"register_rate", {{"per_minute", 0}}}, {"shutdown_grace", 10}});
    Process a = Process::start(db, config);
    ASSERT_GT(a.port, 0);
    const int port = a.port;

    Load load;
    std::vector<std::thread> players;
    for (int i = 0; i < 12; ++i) players.emplace_back([&, i] { play(port, load, i); });
    auto calls_grow = [&] {
        const int before = load.calls;
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        return load.calls > before;
    };
    EXPECT_TRUE(calls_grow());
    // Three restarts: each time the new process starts, waits for its turn while the old one serves, and takes
    // over when the old one is stopped.
    for (int restart = 0; restart < 3; ++restart) {
        const auto err = dir.path() / ("new" + std::to_string(restart) + ".err");
        Process next = Process::launch(db, config, port, err.string());
        EXPECT_TRUE(eventually([&] { return file_holds(err, "waits"); }, 20)) << "restart " << restart;
        EXPECT_TRUE(calls_grow());
        EXPECT_EQ(a.stop(), 0);
        next.serving();
        ASSERT_EQ(next.port, port);
        a = next;
        EXPECT_TRUE(calls_grow());
    }
    load.stop = true;
    for (auto& t : players) t.join();
    EXPECT_EQ(a.stop(), 0);

    EXPECT_GT(load.calls, 200);
    EXPECT_EQ(load.failed, 0) << (load.failures.empty() ? "" : load.failures.front());
    std::printf("restarts under load: %d calls, %d failed, %d attempts repeated\n", load.calls.load(),
                load.failed.load(), load.retried.load());
}

// A second process on an SQLite file another one serves neither listens nor writes: it says why, pointing to
// PostgreSQL, and a SIGTERM ends its wait at once.
TEST(Restart, ASecondProcessOnAServedFileWaitsAndStopsOnSigterm) {
    TempDir dir;
    const std::string db = (dir.path() / "k.db").string();
    const std::string config = write_config(dir.path(), {{"register_rate", {{"per_minute", 0}}}});
    Process a = Process::start(db, config);
    ASSERT_GT(a.port, 0);
    const auto err = dir.path() / "second.err";
    Process second = Process::launch(db, config, 0, err.string());
    ASSERT_TRUE(eventually([&] { return file_holds(err, "waits"); }, 20));
    EXPECT_TRUE(file_holds(err, "PostgreSQL")) << "the message points to the database that serves several";
    EXPECT_TRUE(file_holds(err, db));
    // The first one goes on serving meanwhile.
    httplib::Client c = loopback(a.port);
    Load load;
    EXPECT_TRUE(game_call(c, load, "user/register.php", {{"app_ver", "1"}, {"platform", "Android"}}));
    EXPECT_EQ(second.stop(), 0);
    EXPECT_FALSE(file_holds(err, "serving")) << "it never served";
    EXPECT_EQ(a.stop(), 0);
    EXPECT_EQ(load.failed, 0);
}

// The turn passes on when the serving process dies without stopping.
TEST(Restart, AWaitingProcessServesOnceTheServingOneIsKilled) {
    TempDir dir;
    const std::string db = (dir.path() / "k.db").string();
    const std::string config = write_config(dir.path(), {{"register_rate", {{"per_minute", 0}}}});
    Process a = Process::start(db, config);
    ASSERT_GT(a.port, 0);
    const auto err = dir.path() / "second.err";
    Process second = Process::launch(db, config, 0, err.string());
    ASSERT_TRUE(eventually([&] { return file_holds(err, "waits"); }, 20));
    kill(a.s.pid, SIGKILL);
    EXPECT_EQ(wait_exit(a.s.pid), -1);
    close(a.s.out);
    second.serving();
    ASSERT_GT(second.port, 0);
    httplib::Client c = loopback(second.port);
    Load load;
    EXPECT_TRUE(game_call(c, load, "user/register.php", {{"app_ver", "1"}, {"platform", "Android"}}));
    EXPECT_EQ(second.stop(), 0);
    EXPECT_EQ(load.failed, 0);
}

// A call in flight when SIGTERM comes is answered before the process ends.
TEST(Restart, SigtermWaitsForTheCallInFlight) {
    TempDir dir;
    const std::string db = (dir.path() / "k.db").string();
    const std::string config = write_config(dir.path(), {{"shutdown_grace", 10}});
    Process p = Process::start(db, config);
    ASSERT_GT(p.port, 0);
    // A request whose body is still on its way when the signal comes.
    const std::string body = app_body({{"app_ver", "1"}, {"platform", "Android"}});
    RawConnection raw(p.port);
    ASSERT_TRUE(
        raw.send("POST /side/velmora/user/register.php HTTP/1.1\r\nHost: x\r\nContent-Type: "
                 "multipart/form-data; boundary=" +
                 std::string(kBoundary) + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                 body.substr(0, 10)));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(p.s.pid, SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // No new connection is taken meanwhile.
    httplib::Client other("127.0.0.1", p.port);
    other.set_connection_timeout(1, 0);
    EXPECT_FALSE(other.Get("/healthz"));
    ASSERT_TRUE(raw.send(body.substr(10)));
    const std::string answer = raw.read_answer(std::chrono::seconds(5));
    EXPECT_EQ(status_of(answer), 200);
    EXPECT_NE(answer.find("Connection: close"), std::string::npos);
    EXPECT_EQ(json::parse(body_of(answer))["result"], "success");
    EXPECT_EQ(wait_exit(p.s.pid), 0);
    close(p.s.out);
}

TEST(Backup, ACopyTakenUnderLoadHoldsEveryAcknowledgedWrite) {
    TempDir dir;
    const std::string db = (dir.path() / "k.db").string();
    const std::string config = write_config(dir.path(), {{"register_rate", {{"per_minute", 0}}}});
    Process p = Process::start(db, config);
    ASSERT_GT(p.port, 0);

    // Every write acknowledged: the user, and how many of its uploads were stored by then.
    struct Acked {
        std::string uid, token;
        std::int64_t uploads = 0;
        Clock::time_point at;
    };
    std::mutex mutex;
    std::vector<Acked> acked;
    Load load;
    std::vector<std::thread> writers;
    for (int i = 0; i < 8; ++i) {
        writers.emplace_back([&] {
            httplib::Client c = loopback(p.port);
            while (!load.stop) {
                auto reg = game_call(c, load, "user/register.php", {{"app_ver", "1"}, {"platform", "Android"}});
                if (!reg) continue;
                Acked a{(*reg)["profile"]["uid"], (*reg)["profile"]["token"], 0, Clock::now()};
                {
                    std::lock_guard lock(mutex);
                    acked.push_back(a);
                }
                for (int n = 1; n <= 3 && !load.stop; ++n) {
                    auto sent = game_call(c, load, "analytics/events.php", upload(a.uid, a.token, std::to_string(n)));
                    if (!sent || (*sent)["stored"] != 1) continue;
                    std::lock_guard lock(mutex);
                    acked.push_back({a.uid, a.token, n, Clock::now()});
                }
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const std::string copy = (dir.path() / "copy.db").string();
    const Clock::time_point began = Clock::now();
    Spawned backup = spawn({KUMORI_SERVER_PROGRAM, "backup", copy, "--db", db});
    EXPECT_EQ(wait_exit(backup.pid), 0);
    close(backup.out);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    load.stop = true;
    for (auto& t : writers) t.join();
    EXPECT_EQ(p.stop(), 0);
    EXPECT_EQ(load.failed, 0) << (load.failures.empty() ? "" : load.failures.front());
    EXPECT_FALSE(std::filesystem::exists(copy + ".partial"));

    // The copy as a restored database: whole, and every write acknowledged before the backup began is in it.
    {
        sqlite3* check = nullptr;
        ASSERT_EQ(sqlite3_open_v2(copy.c_str(), &check, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(check, "PRAGMA integrity_check", -1, &stmt, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
        EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "ok");
        sqlite3_finalize(stmt);
        sqlite3_close(check);
    }
    SqliteStorage restored(copy);
    std::map<std::string, std::int64_t> uploads;
    for (const auto& row : restored.read_rows("SELECT uid, COUNT(*) FROM events GROUP BY uid", {})) {
        uploads[row[0]] = std::stoll(row[1]);
    }
    std::size_t before = 0;
    for (const Acked& a : acked) {
        if (a.at >= began) continue;
        ++before;
        const auto user = restored.find_user(a.uid);
        ASSERT_TRUE(user) << a.uid;
        EXPECT_GE(uploads[a.uid], a.uploads) << a.uid;
        EXPECT_EQ(restored.ledger_sum(a.uid), user->item) << a.uid;
    }
    EXPECT_GT(before, 20u);

    // A server on the restored file knows the players.
    Process again = Process::start(copy, config);
    ASSERT_GT(again.port, 0);
    httplib::Client c = loopback(again.port);
    auto init = game_call(c, load, "user/init.php", {{"token", acked.front().token}, {"uid", acked.front().uid}});
    ASSERT_TRUE(init);
    EXPECT_EQ((*init)["result"], "success");
    EXPECT_EQ(again.stop(), 0);
}

TEST(Backup, RefusesWhatItCannotCopy) {
    TempDir dir;
    const std::vector<std::pair<std::vector<std::string>, int>> cases = {
        {{"backup"}, 2},
        {{"backup", "a", "b"}, 2},
        {{"backup", (dir.path() / "out.db").string(), "--db", "postgresql://u@h/db"}, 2},
        {{"backup", (dir.path() / "out.db").string(), "--db", (dir.path() / "missing.db").string()}, 1},
        {{"backup", (dir.path() / "no" / "such" / "dir.db").string(), "--db", (dir.path() / "k.db").string()}, 1},
    };
    { SqliteStorage make((dir.path() / "k.db").string()); }
    for (const auto& [args, code] : cases) {
        std::vector<std::string> argv = {KUMORI_SERVER_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        Spawned s = spawn(argv, (dir.path() / "err.txt").string());
        EXPECT_EQ(wait_exit(s.pid), code) << args.back();
        close(s.out);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing.db"));
}

TEST(RequestLog, SighupReopensTheFile) {
    TempDir dir;
    const std::string db = (dir.path() / "k.db").string();
    const auto log = dir.path() / "requests.log";
    const std::string config = write_config(dir.path(), {{"request_log", log.string()}});
    Process p = Process::start(db, config);
    ASSERT_GT(p.port, 0);
    httplib::Client c("127.0.0.1", p.port);
    ASSERT_TRUE(c.Get("/healthz"));
    std::filesystem::rename(log, dir.path() / "requests.log.1");
    kill(p.s.pid, SIGHUP);
    // The signal is taken by another thread: the next lines go to the new file soon after.
    for (int i = 0; i < 100 && !std::filesystem::exists(log); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(c.Get("/readyz"));
    EXPECT_EQ(p.stop(), 0);
    auto lines = [](const std::filesystem::path& f) {
        std::vector<json> out;
        std::ifstream in(f);
        for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
        return out;
    };
    const auto old_lines = lines(dir.path() / "requests.log.1"), new_lines = lines(log);
    ASSERT_EQ(old_lines.size(), 1u);
    EXPECT_EQ(old_lines[0]["endpoint"], "healthz");
    ASSERT_EQ(new_lines.size(), 1u);
    EXPECT_EQ(new_lines[0]["endpoint"], "readyz");
}

}  // namespace
}  // namespace kumori::server::test
