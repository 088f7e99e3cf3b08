// What only the PostgreSQL storage has: the schema migrated once by servers starting together, the bounded
// connection pool, coming back after the database restarts, and the password kept out of every message.
#include "crypto.hpp"
#include "pg_cluster.hpp"
#include "pg_storage.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

namespace kumori::server::test {
namespace {

class PgStorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        KUMORI_SKIP_WITHOUT_POSTGRESQL();
        cluster_ = std::make_unique<PgCluster>();
    }

    pqxx::result query(const std::string& sql) {
        pqxx::connection c(cluster_->uri());
        pqxx::nontransaction tx(c);
        return tx.exec(sql);
    }

    std::unique_ptr<PgCluster> cluster_;
};

TEST_F(PgStorageTest, ServersStartingTogetherMigrateOnce) {
    std::vector<std::future<std::unique_ptr<PgStorage>>> starts;
    for (int i = 0; i < 6; ++i) {
        starts.push_back(
            std::async(std::launch::async, [this] { return std::make_unique<PgStorage>(cluster_->uri()); }));
    }
    std::vector<std::unique_ptr<PgStorage>> servers;
    for (auto& s : starts) ASSERT_NO_THROW(servers.push_back(s.get()));
    const pqxx::result r = query("SELECT version FROM kumori_schema");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0][0].as<int>(), PgStorage::schema_version());
    ASSERT_TRUE(servers[0]->create_user("u1", sha256_hex("t"), Registration{}, 1));
    EXPECT_EQ(servers[5]->find_user("u1")->item, 1);
    // A later start finds the schema in place and keeps the data.
    PgStorage again(cluster_->uri());
    EXPECT_EQ(again.find_user("u1")->item, 1);
}

TEST_F(PgStorageTest, ASchemaNewerThanTheServerIsRefused) {
    { PgStorage first(cluster_->uri()); }
    query("UPDATE kumori_schema SET version = version + 1");
    try {
        PgStorage s(cluster_->uri());
        FAIL() << "a newer schema was taken";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("newer"), std::string::npos) << e.what();
    }
}

// Many callers share a pool of three connections; a caller that finds them all busy waits its time, then gets
// DatabaseUnavailable instead of opening a fourth.
TEST_F(PgStorageTest, ThePoolStaysWithinItsSize) {
    DatabaseSettings settings;
    settings.pool_size = 3;
    settings.pool_wait_ms = 3000;
    PgStorage s(cluster_->uri(), settings);
    ASSERT_TRUE(s.create_user("u1", sha256_hex("t"), Registration{}, 1));

    std::atomic<bool> done{false};
    std::atomic<int> most{0};
    std::thread watch([&] {
        pqxx::connection c(cluster_->uri());
        while (!done) {
            pqxx::nontransaction tx(c);
            const int n =
                tx.exec("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'kumori-server'")[0][0]
                    .as<int>();
            if (n > most) most = n;
        }
    });
    std::vector<std::thread> callers;
    std::atomic<int> answered{0};
    for (int t = 0; t < 16; ++t) {
        callers.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                if (s.issue_deal_token("u1", "d-" + std::to_string(t) + "-" + std::to_string(i)) && s.find_user("u1")) {
                    ++answered;
                }
            }
        });
    }
    for (auto& c : callers) c.join();
    done = true;
    watch.join();
    EXPECT_EQ(answered, 16 * 20);
    EXPECT_GE(most, 1);
    EXPECT_LE(most, 3);

    // Hold the user's row from outside: three spends wait on it with the three connections, a fourth caller
    // times out on the pool.
    settings.pool_wait_ms = 200;
    PgStorage small(cluster_->uri(), settings);
    pqxx::connection holder(cluster_->uri());
    pqxx::work lock(holder);
    lock.exec("SELECT 1 FROM users WHERE uid = 'u1' FOR UPDATE");
    std::vector<std::future<ConsumeStatus>> spends;
    for (int i = 0; i < 3; ++i) {
        spends.push_back(std::async(std::launch::async, [&small, i] {
            return small.consume("u1", "nope", "tx-" + std::to_string(i), "-1", "next").status;
        }));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(small.find_user("u1"), DatabaseUnavailable);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    lock.commit();
    for (auto& f : spends) EXPECT_EQ(f.get(), ConsumeStatus::already_purchased);
    EXPECT_TRUE(small.find_user("u1"));
}

TEST_F(PgStorageTest, ComesBackAfterTheDatabaseRestarts) {
    PgStorage s(cluster_->uri());
    ASSERT_TRUE(s.create_user("u1", sha256_hex("t"), Registration{}, 2));
    ASSERT_TRUE(s.issue_deal_token("u1", "d1"));
    cluster_->stop(true);
    EXPECT_THROW(s.find_user("u1"), DatabaseUnavailable);
    EXPECT_THROW(s.consume("u1", "d1", "tx-1", "-1", "d2"), DatabaseUnavailable);
    cluster_->start();
    // Every pooled connection died with the database; the next call opens a new one.
    EXPECT_EQ(s.consume("u1", "d1", "tx-1", "-1", "d2").status, ConsumeStatus::consumed);
    EXPECT_EQ(s.find_user("u1")->item, 1);
    EXPECT_EQ(s.ledger_sum("u1"), 1);
}

TEST_F(PgStorageTest, ThePasswordStaysOutOfEveryMessage) {
    const std::string password = PgCluster::kPassword;
    EXPECT_NO_THROW(PgStorage{cluster_->player_uri(password)});

    // Wrong, and malformed so that libpq quotes the part it cannot decode.
    for (const std::string& wrong : {std::string("wrong-") + password, password + "%zz"}) {
        try {
            PgStorage s(cluster_->player_uri(wrong));
            FAIL() << "signed in with a wrong password";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).find(password), std::string::npos) << e.what();
        }
    }

    // From PGPASSWORD, as libpq reads it.
    const std::string bare = "postgresql://player@/kumori?" + cluster_->uri().substr(cluster_->uri().find("host="));
    setenv("PGPASSWORD", password.c_str(), 1);
    EXPECT_NO_THROW(PgStorage{bare});
    unsetenv("PGPASSWORD");
    EXPECT_THROW(PgStorage{bare}, std::runtime_error);

    const std::pair<std::string, std::string> printed[] = {
        {"postgresql://player:s3cret@db.example:5432/kumori", "postgresql://player:***@db.example:5432/kumori"},
        {"postgres://player@db/kumori?password=s3cret&sslmode=require",
         "postgres://player@db/kumori?password=***&sslmode=require"},
        {"postgresql://player@db/kumori", "postgresql://player@db/kumori"},
        {"postgresql:///kumori?host=/run/pg", "postgresql:///kumori?host=/run/pg"},
        {"data/kumori.db", "data/kumori.db"},
    };
    for (const auto& [uri, shown] : printed) EXPECT_EQ(printable_database(uri), shown);
}

}  // namespace
}  // namespace kumori::server::test
