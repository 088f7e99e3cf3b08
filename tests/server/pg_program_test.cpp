// Several kumori-server processes on one PostgreSQL database: racing spends of one deal token, the ledger
// after a mixed load, the database stopped and started again under load, and one port shared by processes.
#include "pg_cluster.hpp"
#include "pg_storage.hpp"
#include "process.hpp"

#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <thread>

namespace kumori::server::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The current minute as YYYYMMDDhhmm in UTC, as a device on UTC types it.
std::string minute_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    // The reentrant form, since several worker threads take a stamp at the same time and gmtime
    // would share one buffer.
    gmtime_r(&now, &utc);
    // Twelve digits and the closing NUL fit in 16 bytes.
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%d%H%M", &utc);
    return text;
}

// One kumori-server process, stopped with SIGTERM when it goes.
class ServerProcess {
public:
    // Starts the process and waits for its first line of output, which carries the port really
    // bound; with port 0 the system picks one. A server that fails to start prints no such line
    // and leaves port() at -1, so a test can expect the failure instead of catching an exception.
    ServerProcess(const std::string& db, const std::string& config, int port, const std::string& err_path) {
        s_ = spawn({KUMORI_SERVER_PROGRAM, "--bind", "127.0.0.1", "--port", std::to_string(port), "--db", db,
                    "--config", config},
                   err_path);
        const std::string line = read_line(s_.out);
        std::smatch m;
        // Compiled once for all processes. The whole line has to match, so another message cannot
        // pass for a started server.
        static const std::regex listening(R"(kumori-server: listening on http://127\.0\.0\.1:(\d+)/side/velmora/)");
        if (std::regex_match(line, m, listening)) {
            port_ = std::stoi(m[1]);
        }
    }
    ~ServerProcess() { stop(); }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    int port() const { return port_; }
    // May be called more than once: the first call returns the exit code, later ones and the
    // destructor find pid -1 and do nothing. For a process that has already ended by itself, the
    // signal has no effect and the wait still collects its own exit code.
    int stop() {
        if (s_.pid < 0) return -1;
        kill(s_.pid, SIGTERM);
        // The pipe is closed only after the exit, so output written during shutdown does not hit a
        // pipe without a reader.
        const int code = wait_exit(s_.pid);
        close(s_.out);
        s_.pid = -1;
        return code;
    }

private:
    Spawned s_;
    int port_ = -1;
};

// An answer of status 200 decoded, or null (no answer, an error status, or no JSON).
json post(httplib::Client& c, const std::string& endpoint, const FieldList& fields) {
    auto res = c.Post(std::string(kBasePath) + endpoint, app_body(fields),
                      std::string("multipart/form-data; boundary=") + kBoundary);
    // Every kind of failure becomes null, so callers have one thing to test before they repeat a
    // call or give up.
    if (!res || res->status != 200) return nullptr;
    // Parsing with exceptions off gives a discarded value for bad JSON. An exception here would
    // leave a worker thread and end the whole test program.
    json j = json::parse(res->body, nullptr, false);
    return j.is_discarded() ? json(nullptr) : j;
}

// The read timeout is generous, so a slow answer under load is not taken for a missing one.
std::unique_ptr<httplib::Client> client_for(int port) {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", port);
    c->set_connection_timeout(5, 0);
    c->set_read_timeout(15, 0);
    return c;
}

class PgServers : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping returns from SetUp before a cluster is made, and the test body is then not run,
        // so tests can use cluster_ without a check.
        KUMORI_SKIP_WITHOUT_POSTGRESQL();
        cluster_ = std::make_unique<PgCluster>();
    }

    // Starts the servers one after another, each on a port of its own choosing and all on the same
    // database; each has reported its port before the next one starts.
    void start_servers(int n, const std::string& config = KUMORI_SERVER_CONFIG) {
        for (int i = 0; i < n; ++i) {
            servers_.push_back(
                std::make_unique<ServerProcess>(cluster_->uri(), config, 0, (dir_.path() / "server.err").string()));
            ASSERT_GT(servers_.back()->port(), 0) << "server " << i << " did not start";
        }
    }

    Account register_on(httplib::Client& c) {
        json j = post(c, "user/register.php", {{"app_ver", "1"}, {"platform", "Android"}, {"model", "Pixel"}});
        // Throws, because the ASSERT macros work only in functions that return nothing.
        if (j.is_null()) throw std::runtime_error("registration failed");
        return {j["profile"]["uid"].get<std::string>(), j["profile"]["token"].get<std::string>()};
    }

    // Asks the database directly, past the servers, over a connection of its own, so it shows what
    // was stored and not what a server answers.
    pqxx::result query(const std::string& sql) {
        pqxx::connection c(cluster_->uri());
        pqxx::nontransaction tx(c);
        return tx.exec(sql);
    }

    // For every user: the item count equals the sum of its ledger, and the consumptions its spend rows.
    void expect_ledgers_match() {
        // The left join keeps users without ledger rows, and COALESCE turns their missing sum into
        // 0, so a user with items and no ledger is reported and not dropped. A new user starts
        // with 3 items, so the ledger rows must already add up to 3.
        const pqxx::result r = query(
            "SELECT u.uid, u.item, u.consume_count, COALESCE(SUM(l.delta), 0)::bigint,"
            " COUNT(*) FILTER (WHERE l.kind = 'consume') FROM users u LEFT JOIN ledger l ON l.uid = u.uid"
            " GROUP BY u.uid, u.item, u.consume_count");
        // Without users the loop below would check nothing and pass.
        EXPECT_GT(r.size(), 0u);
        for (const auto& row : r) {
            EXPECT_EQ(row[1].as<std::int64_t>(), row[3].as<std::int64_t>()) << "ledger of " << row[0].c_str();
            EXPECT_EQ(row[2].as<std::int64_t>(), row[4].as<std::int64_t>()) << "spends of " << row[0].c_str();
        }
    }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // servers stop before their database goes, and the folder with their error output goes last.
    TempDir dir_;
    std::unique_ptr<PgCluster> cluster_;
    std::vector<std::unique_ptr<ServerProcess>> servers_;
};

TEST_F(PgServers, SixtyFourConsumesOfOneDealTokenFromFourServersSpendOnce) {
    start_servers(4);
    // The user is registered on the first server, gets the deal token from the second, spends on
    // all four and is read from the last, so the test passes only if this state lives in the
    // database and not in a process.
    auto first = client_for(servers_[0]->port());
    const Account a = register_on(*first);
    const json state = post(*client_for(servers_[1]->port()), "item/get_item.php",
                            {{"token", a.token}, {"uid", a.uid}, {"product_id", "2"}});
    ASSERT_FALSE(state.is_null());
    const std::string deal = state["deal_token"];

    constexpr int kCalls = 64;
    // Sized in advance, and each thread writes just its own element, so no lock is needed.
    std::vector<json> answers(kCalls);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kCalls; ++i) {
        threads.emplace_back([&, i] {
            // 64 calls over 4 servers are 16 for each. The client is made before the thread
            // reports ready, so that work does not spread the calls out.
            auto c = client_for(servers_[static_cast<std::size_t>(i) % servers_.size()]->port());
            ++ready;
            while (ready < kCalls) std::this_thread::yield();
            // Every call has its own transaction id, so the deal token is the only thing that
            // marks them as the same purchase.
            answers[static_cast<std::size_t>(i)] = post(*c, "item/consume_unmanaged.php",
                                                        {{"token", a.token},
                                                         {"uid", a.uid},
                                                         {"product_id", "-1"},
                                                         {"transaction_id", "tx-" + std::to_string(i)},
                                                         {"deal_token", deal}});
        });
    }
    for (auto& t : threads) t.join();
    int success = 0, refused = 0;
    for (const json& j : answers) {
        // A call without an answer would leave open whether it spent, so the counts below would
        // prove nothing.
        ASSERT_FALSE(j.is_null());
        if (j["result"] == "success") ++success;
        if (j.value("reason", "") == "Fatal error already purchased") ++refused;
    }
    EXPECT_EQ(success, 1);
    // The other 63 must be refused for this reason and no other: one success with some other error
    // among the rest fails here.
    EXPECT_EQ(refused, kCalls - 1);
    const json init = post(*client_for(servers_[3]->port()), "user/init.php", {{"token", a.token}, {"uid", a.uid}});
    // One spend from the starting 3 leaves 2.
    EXPECT_EQ(init["profile"]["item"], 2);
    expect_ledgers_match();
}

TEST_F(PgServers, TheLedgerMatchesAfterAMixedLoad) {
    start_servers(4);
    auto c0 = client_for(servers_[0]->port());
    std::vector<Account> users;
    for (int i = 0; i < 6; ++i) users.push_back(register_on(*c0));

    // Per user: items granted and spent as the answers said.
    std::mutex m;
    // Shared by all the threads and changed only under the lock. A user not seen yet starts at 0.
    std::map<std::string, int> granted, spent;
    std::vector<std::thread> threads;
    for (int t = 0; t < 12; ++t) {
        threads.emplace_back([&, t] {
            // A fixed seed per thread repeats the same choices in each run, though the order
            // between threads still varies.
            std::mt19937 rng(static_cast<unsigned>(t));
            std::vector<std::unique_ptr<httplib::Client>> clients;
            // Each thread has its own connections to all servers, so threads compete in the
            // servers and not for a client.
            for (const auto& s : servers_) clients.push_back(client_for(s->port()));
            for (int i = 0; i < 40; ++i) {
                const Account& a = users[rng() % users.size()];
                httplib::Client& c = *clients[rng() % clients.size()];
                if (rng() % 2 == 0) {
                    // Share types repeat across threads: one grant each.
                    const json j =
                        post(c, "incentive/share.php",
                             {{"token", a.token}, {"uid", a.uid}, {"type", "t" + std::to_string(rng() % 30)}});
                    // Only a success counts as a grant: a share type that the user has already
                    // used is answered otherwise.
                    if (!j.is_null() && j["result"] == "success") {
                        std::lock_guard lock(m);
                        ++granted[a.uid];
                    }
                } else {
                    const json s =
                        post(c, "item/get_item.php", {{"token", a.token}, {"uid", a.uid}, {"product_id", "2"}});
                    if (s.is_null()) continue;
                    // Chosen anew, so the spend often goes to another server than the one that
                    // gave out the deal token.
                    const json j = post(*clients[rng() % clients.size()], "item/consume_unmanaged.php",
                                        {{"token", a.token},
                                         {"uid", a.uid},
                                         {"product_id", "-1"},
                                         {"transaction_id", "tx-" + std::to_string(t) + "-" + std::to_string(i)},
                                         {"deal_token", s["deal_token"].get<std::string>()}});
                    // A spend can also be refused, for instance when other threads have used up
                    // the user's items, so the answer decides and not the attempt.
                    if (!j.is_null() && j["result"] == "success") {
                        std::lock_guard lock(m);
                        ++spent[a.uid];
                    }
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    // After the join no thread writes any more, so the maps can be read without the lock.
    expect_ledgers_match();
    int total_spent = 0;
    for (const Account& a : users) {
        const json init = post(*c0, "user/init.php", {{"token", a.token}, {"uid", a.uid}});
        // What the clients were told has to explain the stored count: 5 grants and 4 spends from
        // the starting 3 leave 4. An unanswered call that still took effect would show up here.
        EXPECT_EQ(init["profile"]["item"], 3 + granted[a.uid] - spent[a.uid]) << a.uid;
        total_spent += spent[a.uid];
    }
    // If every spend had been refused, the comparisons would hold without testing a spend.
    EXPECT_GT(total_spent, 0);
    // Counted over all users, so it also catches a spend that was stored but never answered as a
    // success.
    EXPECT_EQ(query("SELECT count(*) FROM ledger WHERE kind = 'consume'")[0][0].as<int>(), total_spent);
}

// The database stops at once (as in a crash) while every worker keeps calling, and starts again. Workers
// repeat a call until it is answered, as the app does; every answered spend and grant is in the ledger, no
// spend counts twice, and the servers serve again by themselves.
TEST_F(PgServers, TheDatabaseRestartingUnderLoadLosesNothingAnswered) {
    // Reply shares as fast as the workers go: each round grants one item.
    const std::string config = (dir_.path() / "fast_shares.json").string();
    // The unnamed stream closes here, so the file is complete before the servers read it.
    std::ofstream(config) << R"({"share_reply_gap_seconds": 0})";
    start_servers(3, config);
    auto c0 = client_for(servers_[0]->port());
    constexpr int kWorkers = 6;
    std::vector<Account> users;
    for (int i = 0; i < kWorkers; ++i) users.push_back(register_on(*c0));

    // Two flags, because they end different things: stop ends the rounds, while restarted tells a
    // waiting worker that its call can still be answered.
    std::atomic<bool> stop{false}, restarted{false};
    std::atomic<int> failed_calls{0};
    // One entry per worker, made before the threads start, so each writes its own without a lock.
    std::vector<std::set<std::string>> spends(kWorkers), grants(kWorkers);
    std::vector<int> after_restart(kWorkers, 0);
    std::vector<std::thread> threads;
    for (int w = 0; w < kWorkers; ++w) {
        threads.emplace_back([&, w] {
            const Account& a = users[static_cast<std::size_t>(w)];
            std::vector<std::unique_ptr<httplib::Client>> clients;
            for (const auto& s : servers_) clients.push_back(client_for(s->port()));
            // Workers begin on different servers and move on by one with each call, so a retry
            // goes to another server than the failed try.
            std::size_t next = static_cast<std::size_t>(w);
            // Until answered, each time on the next server; the app repeats the same fields.
            auto until_answered = [&](const std::string& endpoint, const FieldList& fields) {
                for (;;) {
                    json j = post(*clients[next++ % clients.size()], endpoint, fields);
                    if (!j.is_null()) return j;
                    ++failed_calls;
                    // Gives up only if the database never came back. In the normal course
                    // restarted is set before stop, so a call already under way is repeated until
                    // answered, and the final comparison has no spend of unknown outcome.
                    if (stop && !restarted) return json(nullptr);
                    std::this_thread::sleep_for(50ms);
                }
            };
            // stop is looked at between rounds, so a round that has begun is finished.
            for (int round = 0; !stop; ++round) {
                // Worker and round together make the transaction id unique: round 7 of worker 2
                // spends as tx-2-7.
                const std::string tag = std::to_string(w) + "-" + std::to_string(round);
                // A reply's share as the game types it, one of its own each round.
                const std::string type = "success-" + std::to_string(round / 1000 % 18 + 1) + "-" + minute_stamp() +
                                         "-" + std::to_string(round % 1000 + 1);
                const json g =
                    until_answered("incentive/share.php", {{"token", a.token}, {"uid", a.uid}, {"type", type}});
                if (g.is_null()) break;
                // A share answered "already shared" was granted by a try whose answer was lost.
                if (g["result"] == "success") grants[static_cast<std::size_t>(w)].insert(type);
                const json s =
                    until_answered("item/get_item.php", {{"token", a.token}, {"uid", a.uid}, {"product_id", "2"}});
                if (s.is_null()) break;
                const json c = until_answered("item/consume_unmanaged.php", {{"token", a.token},
                                                                             {"uid", a.uid},
                                                                             {"product_id", "-1"},
                                                                             {"transaction_id", "tx-" + tag},
                                                                             {"deal_token", s["deal_token"]}});
                if (c.is_null()) break;
                // Each round gains one item before it spends one, starting from 3, so a shortage
                // would mean that a grant was lost or a spend counted twice.
                EXPECT_NE(c.value("reason", ""), "Fatal error item is not enough");
                // A retry sends the same transaction id and deal token. If the first try went
                // through and its answer was lost, the retry must be answered as a success, or the
                // ledger would hold a row that this set lacks.
                if (c["result"] == "success") spends[static_cast<std::size_t>(w)].insert("tx-" + tag);
                // Counts whole rounds finished after the restart, which takes a grant, a deal
                // token and a spend.
                if (restarted) ++after_restart[static_cast<std::size_t>(w)];
            }
        });
    }
    // Gives the workers time to have calls under way when the database stops.
    std::this_thread::sleep_for(800ms);
    cluster_->stop(true);
    {
        // The app's known error answer, at once: an error status it repeats the call on.
        auto c = client_for(servers_[0]->port());
        const auto start = std::chrono::steady_clock::now();
        auto res = c->Post(std::string(kBasePath) + "user/init.php",
                           app_body({{"token", users[0].token}, {"uid", users[0].uid}}),
                           std::string("multipart/form-data; boundary=") + kBoundary);
        // Well below the client's read timeout of 15 seconds: a server without its database has to
        // answer and not hang.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
        // Workers are running: no early return from here.
        EXPECT_TRUE(res);
        if (res) {
            EXPECT_EQ(res->status, 500);
            // The default is true, so an answer without a result fails as well.
            EXPECT_EQ(json::parse(res->body, nullptr, false).value("result", json(true)), false) << res->body;
        }
    }
    std::this_thread::sleep_for(1000ms);
    cluster_->start();
    // Set only after start() has returned, which waits until the database accepts connections.
    restarted = true;
    // Time for the servers to connect again and for each worker to finish at least one round.
    std::this_thread::sleep_for(2000ms);
    stop = true;
    for (auto& t : threads) t.join();

    // Shows that the outage was felt; with no failed call the test would not have tested a
    // restart.
    EXPECT_GT(failed_calls, 0) << "the database was never missed";
    for (int w = 0; w < kWorkers; ++w) {
        EXPECT_GT(after_restart[static_cast<std::size_t>(w)], 0) << "worker " << w << " was not served again";
        const std::string uid = users[static_cast<std::size_t>(w)].uid;
        std::set<std::string> spent_rows, granted_rows;
        // Starts from the rows in the ledger, so it also finds spends that no worker was told
        // about. Rows without a reference are left out, as no worker sent one for them.
        for (const auto& row : query("SELECT kind, ref FROM ledger WHERE uid = '" + uid + "' AND ref IS NOT NULL")) {
            (std::string(row[0].c_str()) == "consume" ? spent_rows : granted_rows).insert(row[1].c_str());
        }
        // Every answered spend happened once; a worker repeats a spend until answered, so none happened unanswered.
        EXPECT_EQ(spent_rows, spends[static_cast<std::size_t>(w)]) << uid;
        // Checked in one direction only: the ledger may hold more grants, because a share whose
        // first answer was lost is answered as already shared and never enters the worker's set.
        for (const auto& tag : grants[static_cast<std::size_t>(w)]) EXPECT_TRUE(granted_rows.count(tag)) << tag;
    }
    expect_ledgers_match();
}

// PostgreSQL takes only UTF-8 text: bytes that are not are refused as a bad request, never a server error.
TEST_F(PgServers, TextThatIsNotUtf8IsABadRequest) {
    start_servers(1);
    auto c = client_for(servers_[0]->port());
    const Account a = register_on(*c);
    // A lead byte followed by a plain character, two bytes that never occur in UTF-8, and a lone
    // continuation byte after good text, each in a different endpoint.
    for (const auto& [endpoint, fields] : std::vector<std::pair<std::string, FieldList>>{
             {"user/register.php", {{"app_ver", "1"}, {"platform", "Android"}, {"model", "\xC3("}}},
             {"incentive/share.php", {{"token", a.token}, {"uid", a.uid}, {"type", "\xFF\xFE"}}},
             {"notification/init.php", {{"platform", "Android"}, {"language", "ja\x80"}}}}) {
        SCOPED_TRACE(endpoint);
        // Sent without the post() helper, which turns every status but 200 into null and would
        // hide the 400.
        auto res = c->Post(std::string(kBasePath) + endpoint, app_body(fields),
                           std::string("multipart/form-data; boundary=") + kBoundary);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400) << res->body;
    }
    // The refused calls must have left no half-written change behind.
    expect_ledgers_match();
}

TEST_F(PgServers, ProcessesShareOnePortWithReusePort) {
    const std::string config = (dir_.path() / "reuse.json").string();
    std::ofstream(config) << R"({"reuse_port": true})";
    start_servers(1, config);
    // The first server takes a free port, and the second is then given that number; a fixed port
    // could already be in use.
    const int port = servers_[0]->port();
    // Started directly, because start_servers() always asks for port 0.
    servers_.push_back(std::make_unique<ServerProcess>(cluster_->uri(), config, port, (dir_.path() / "err").string()));
    // The second process reports the same port, so binding it again while the first one listens
    // did succeed.
    ASSERT_EQ(servers_[1]->port(), port);
    auto c = client_for(port);
    const Account a = register_on(*c);
    // Exit code 0 shows an orderly end on SIGTERM with another process on the same port.
    EXPECT_EQ(servers_[0]->stop(), 0);
    // The other process answers on the same port, from the same database.
    c = client_for(port);
    // A new client, because the old connection may have belonged to the stopped process. The
    // starting 3 items show that the user came from the shared database.
    EXPECT_EQ(post(*c, "user/init.php", {{"token", a.token}, {"uid", a.uid}})["profile"]["item"], 3);
}

TEST_F(PgServers, AWrongPasswordStopsTheServerWithoutShowingIt) {
    const std::string err = (dir_.path() / "wrong.err").string();
    // Contains the real password, so the search below would find either of them only as this whole
    // wrong text; the player role is used because kumori signs in without a password.
    const std::string wrong = std::string("not-") + PgCluster::kPassword;
    ServerProcess s(cluster_->player_uri(wrong), KUMORI_SERVER_CONFIG, 0, err);
    EXPECT_EQ(s.port(), -1);
    // The process has ended by itself, so this is its own exit code and not the result of the
    // signal.
    EXPECT_EQ(s.stop(), 1);
    std::ifstream in(err);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The address still appears with the password masked, so the message stays useful for finding
    // the wrong setting.
    EXPECT_NE(text.find("postgresql://player:***@"), std::string::npos) << text;
    EXPECT_EQ(text.find(wrong), std::string::npos) << text;
}

}  // namespace
}  // namespace kumori::server::test
