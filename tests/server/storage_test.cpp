// The guarantees of every storage backend, from one table of cases run against SQLite and PostgreSQL:
// durability across reopening, several handles on one database (as several server processes), the ledger.
#include "crypto.hpp"
#include "pg_cluster.hpp"
#include "pg_storage.hpp"
#include "server_fixture.hpp"

#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <future>
#include <set>
#include <thread>

namespace kumori::server::test {
namespace {

enum class Backend { sqlite, postgresql };

class EveryStorage : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        if (GetParam() == Backend::postgresql) {
            KUMORI_SKIP_WITHOUT_POSTGRESQL();
            cluster_ = std::make_unique<PgCluster>();
        }
    }

    void TearDown() override {
        if (watch_) sqlite3_close(watch_);
    }

    // A new handle on the test's database, as another server process opens it.
    std::unique_ptr<server::Storage> open() {
        if (GetParam() == Backend::sqlite) return std::make_unique<SqliteStorage>(sqlite_path());
        return std::make_unique<PgStorage>(cluster_->uri());
    }

    // Changes whenever something commits a change to the users: SQLite's data version as a connection of the
    // test's own sees it, or the row versions of the users in PostgreSQL.
    std::string writes() {
        if (GetParam() == Backend::postgresql) {
            pqxx::connection c(cluster_->uri());
            pqxx::nontransaction tx(c);
            return tx
                .exec("SELECT COALESCE(string_agg(uid || ':' || xmin::text, ',' ORDER BY uid), '') FROM users")[0][0]
                .as<std::string>();
        }
        if (!watch_ && sqlite3_open_v2(sqlite_path().c_str(), &watch_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "cannot open the database";
            return {};
        }
        sqlite3_stmt* stmt = nullptr;
        std::string version;
        if (sqlite3_prepare_v2(watch_, "PRAGMA data_version", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW) {
            version = std::to_string(sqlite3_column_int64(stmt, 0));
        }
        sqlite3_finalize(stmt);
        return version;
    }

    std::string sqlite_path() const { return (dir_.path() / "k.db").string(); }

    // Rows of a table that name the uid in any column, and ledger rows with no owner, as the database holds them.
    std::int64_t count(const std::string& sql) {
        if (GetParam() == Backend::postgresql) {
            pqxx::connection c(cluster_->uri());
            pqxx::nontransaction tx(c);
            return tx.exec(sql)[0][0].as<std::int64_t>();
        }
        sqlite3* db = nullptr;
        std::int64_t n = -1;
        if (sqlite3_open_v2(sqlite_path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* stmt = nullptr;
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
                sqlite3_step(stmt) == SQLITE_ROW)
                n = sqlite3_column_int64(stmt, 0);
            sqlite3_finalize(stmt);
        }
        sqlite3_close(db);
        return n;
    }

    TempDir dir_;
    std::unique_ptr<PgCluster> cluster_;
    sqlite3* watch_ = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Backends, EveryStorage, ::testing::Values(Backend::sqlite, Backend::postgresql),
                         [](const auto& info) { return info.param == Backend::sqlite ? "sqlite" : "postgresql"; });

TEST_P(EveryStorage, StateSurvivesReopening) {
    std::string deal;
    {
        auto s = open();
        ASSERT_TRUE(s->create_user("u1", sha256_hex("tok"), Registration{}, 2));
        deal = s->issue_deal_token("u1", "d1")->deal_token;
        ASSERT_EQ(s->consume("u1", deal, "tx", "-1", "d2").status, ConsumeStatus::consumed);
        ASSERT_EQ(s->grant_once("u1", "share", "a", 1).status, GrantStatus::granted);
    }
    auto s = open();
    auto u = s->find_user("u1");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->item, 2);
    EXPECT_EQ(u->consume_count, 1);
    EXPECT_EQ(u->token_hash, sha256_hex("tok"));
    EXPECT_EQ(u->profile, "{}");
    EXPECT_EQ(s->ledger_sum("u1"), 2);
    // The one-use marks survive too.
    EXPECT_EQ(s->consume("u1", "d2", "tx", "-1", "d3").status, ConsumeStatus::already_purchased);
    EXPECT_EQ(s->grant_once("u1", "share", "a", 1).status, GrantStatus::already_granted);
    EXPECT_EQ(s->consume("u1", "d2", "tx2", "-1", "d3").status, ConsumeStatus::consumed);
}

// Two handles on one database behave like two server processes.
TEST_P(EveryStorage, TwoHandlesShareOneDatabase) {
    auto first = open();
    auto second = open();
    ASSERT_TRUE(first->create_user("u1", sha256_hex("tok"), Registration{}, 1));
    EXPECT_FALSE(second->create_user("u1", sha256_hex("other"), Registration{}, 5));
    const std::string deal = second->issue_deal_token("u1", "d1")->deal_token;
    EXPECT_EQ(first->consume("u1", deal, "tx-a", "-1", "d2").status, ConsumeStatus::consumed);
    EXPECT_EQ(second->consume("u1", deal, "tx-b", "-1", "d3").status, ConsumeStatus::already_purchased);
    EXPECT_EQ(second->consume("u1", "d2", "tx-b", "-1", "d3").status, ConsumeStatus::not_enough);
    EXPECT_EQ(second->find_user("u1")->item, 0);
    EXPECT_EQ(first->find_user("u1")->token_hash, sha256_hex("tok"));
}

// A user one handle read (and may keep) is never answered as it was once a write changed it: a write by another
// handle (another server process), or by the same handle on another thread, or a raw edit past a second.
TEST_P(EveryStorage, AUserReadIsNotAnsweredStaleAfterAWrite) {
    struct Case {
        const char* what;
        std::function<void(server::Storage&, const std::string& uid)> write;
        std::function<void(const std::optional<User>&)> check;
    };
    const std::vector<Case> cases = {
        {"a spend",
         [](server::Storage& s, const std::string& uid) {
             ASSERT_EQ(s.consume(uid, "d1", "tx", "-1", "d2").status, ConsumeStatus::consumed);
         },
         [](const std::optional<User>& u) {
             ASSERT_TRUE(u);
             EXPECT_EQ(u->item, 2);
             EXPECT_EQ(u->deal_token, "d2");
         }},
        {"a grant",
         [](server::Storage& s, const std::string& uid) {
             ASSERT_EQ(s.grant_once(uid, "share", "a", 5).status, GrantStatus::granted);
         },
         [](const std::optional<User>& u) {
             ASSERT_TRUE(u);
             EXPECT_EQ(u->item, 8);
         }},
        {"a ban from the console",
         [](server::Storage& s, const std::string& uid) {
             ASSERT_TRUE(s.transact(
                 {{"INSERT INTO player_bans (uid, reason, operator, created_at) VALUES ($1, 'x', 'op', 1)", {uid}}}));
         },
         [](const std::optional<User>& u) {
             ASSERT_TRUE(u);
             EXPECT_TRUE(u->banned);
         }},
        {"a grant from the console",
         [](server::Storage& s, const std::string& uid) {
             ASSERT_TRUE(s.transact({{"UPDATE users SET item = item + CAST($2 AS BIGINT) WHERE uid = $1",
                                      {uid, std::int64_t{10}},
                                      true}}));
         },
         [](const std::optional<User>& u) {
             ASSERT_TRUE(u);
             EXPECT_EQ(u->item, 13);
         }},
        {"a transfer to a new phone",
         [](server::Storage& s, const std::string& uid) {
             ASSERT_TRUE(s.put_transfer("T-" + uid, uid, "h", 1, 4102444800));
             ASSERT_TRUE(s.claim_transfer("T-" + uid, sha256_hex("new"), 2));
         },
         [](const std::optional<User>& u) {
             ASSERT_TRUE(u);
             EXPECT_EQ(u->token_hash, sha256_hex("new"));
         }},
        {"the player deleted", [](server::Storage& s, const std::string& uid) { ASSERT_TRUE(s.delete_player(uid)); },
         [](const std::optional<User>& u) { EXPECT_FALSE(u); }},
    };
    auto first = open();
    auto second = open();
    int n = 0;
    for (const auto& c : cases) {
        for (const char* by : {"another handle", "another thread"}) {
            SCOPED_TRACE(std::string(c.what) + " by " + by);
            const std::string uid = "u" + std::to_string(++n);
            ASSERT_TRUE(first->create_user(uid, sha256_hex("tok"), Registration{}, 3));
            ASSERT_EQ(first->issue_deal_token(uid, "d1")->deal_token, "d1");
            // Read twice, so a kept copy is what answers.
            ASSERT_EQ(first->find_user(uid)->item, 3);
            ASSERT_EQ(first->find_user(uid)->item, 3);
            if (std::string(by) == "another handle") {
                c.write(*second, uid);
            } else {
                std::thread([&] { c.write(*first, uid); }).join();
            }
            c.check(first->find_user(uid));
        }
    }
    if (GetParam() != Backend::sqlite) return;
    // sqlite3 by hand, beside the server.
    ASSERT_TRUE(first->create_user("raw", sha256_hex("tok"), Registration{}, 3));
    ASSERT_EQ(first->find_user("raw")->item, 3);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(sqlite_path().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "UPDATE users SET item = 40 WHERE uid = 'raw'", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(first->find_user("raw")->item, 40);
}

TEST_P(EveryStorage, UnknownUsersChangeNothing) {
    auto s = open();
    EXPECT_FALSE(s->find_user("ghost"));
    EXPECT_FALSE(s->issue_deal_token("ghost", "d"));
    EXPECT_EQ(s->consume("ghost", "d", "tx", "-1", "d2").status, ConsumeStatus::unknown_user);
    EXPECT_EQ(s->grant_once("ghost", "share", "a", 1).status, GrantStatus::unknown_user);
    EXPECT_EQ(s->ledger_sum("ghost"), 0);
}

TEST_P(EveryStorage, ARegistrationWithoutItemsWritesNoLedgerRow) {
    auto s = open();
    ASSERT_TRUE(s->create_user("u0", sha256_hex("t"), Registration{}, 0));
    EXPECT_EQ(s->find_user("u0")->item, 0);
    EXPECT_EQ(s->ledger_sum("u0"), 0);
    EXPECT_EQ(s->consume("u0", "", "tx", "-1", "d").status, ConsumeStatus::already_purchased);
    ASSERT_TRUE(s->issue_deal_token("u0", "d1"));
    EXPECT_EQ(s->consume("u0", "d1", "tx", "-1", "d2").status, ConsumeStatus::not_enough);
}

// A spend that checks its caller's token itself goes ahead only for the user's own token while no ban stands.
TEST_P(EveryStorage, ASpendCheckingTheTokenSpendsOnlyForTheUsersOwnToken) {
    auto s = open();
    ASSERT_TRUE(s->create_user("u1", sha256_hex("tok"), Registration{}, 5));
    ASSERT_TRUE(s->create_user("u2", sha256_hex("other"), Registration{}, 5));
    ASSERT_TRUE(s->create_user("banned", sha256_hex("tok"), Registration{}, 5));
    ASSERT_TRUE(s->transact({{"INSERT INTO player_bans (uid, reason, operator, created_at) VALUES ($1, $2, $3, $4)",
                              {std::string("banned"), std::string("test"), std::string("op"), std::int64_t{0}},
                              true}}));
    for (const char* uid : {"u1", "u2", "banned"}) ASSERT_TRUE(s->issue_deal_token(uid, "d1"));
    const auto checked = [&](const std::string& uid, const std::string& token_hash, const std::string& tx) {
        std::promise<ConsumeResult> answer;
        s->consume_checked_then(uid, token_hash, "d1", tx, "-1", "d2",
                                [&](const ConsumeResult& r, std::exception_ptr e) {
                                    if (e) {
                                        answer.set_exception(e);
                                    } else {
                                        answer.set_value(r);
                                    }
                                });
        return answer.get_future().get().status;
    };
    const struct {
        const char* what;
        std::string uid, token_hash;
    } refused[] = {
        {"a wrong token", "u1", sha256_hex("wrong")},
        {"another user's token", "u1", sha256_hex("other")},
        {"an empty token", "u1", ""},
        {"the token itself instead of its hash", "u1", "tok"},
        {"an unknown user", "ghost", sha256_hex("tok")},
        {"a banned user with the right token", "banned", sha256_hex("tok")},
    };
    for (const auto& c : refused)
        EXPECT_EQ(checked(c.uid, c.token_hash, "tx-r"), ConsumeStatus::unknown_user) << c.what;
    for (const char* uid : {"u1", "banned"}) {
        EXPECT_EQ(s->find_user(uid)->item, 5) << uid << ": nothing was spent";
        EXPECT_EQ(s->find_user(uid)->deal_token, "d1") << uid;
        EXPECT_EQ(s->ledger_sum(uid), 5) << uid;
    }
    EXPECT_EQ(checked("u1", sha256_hex("tok"), "tx-1"), ConsumeStatus::consumed);
    EXPECT_EQ(s->find_user("u1")->item, 4);
    EXPECT_EQ(s->find_user("u1")->deal_token, "d2");
    EXPECT_EQ(s->ledger_sum("u1"), 4);
}

// A consume sent again after its answer was lost answers the spend in force and spends nothing more.
TEST_P(EveryStorage, ARepeatOfTheLatestSpendSpendsNothing) {
    auto s = open();
    ASSERT_TRUE(s->create_user("u1", sha256_hex("t"), Registration{}, 3));
    ASSERT_TRUE(s->issue_deal_token("u1", "d1"));
    ASSERT_EQ(s->consume("u1", "d1", "tx-1", "-1", "d2").status, ConsumeStatus::consumed);
    const ConsumeResult repeat = s->consume("u1", "d1", "tx-1", "-1", "d9");
    EXPECT_EQ(repeat.status, ConsumeStatus::consumed);
    EXPECT_EQ(repeat.state.my_item, 2);
    EXPECT_EQ(repeat.state.consume_count, 1);
    EXPECT_EQ(repeat.state.deal_token, "d2");
    EXPECT_EQ(s->ledger_sum("u1"), 2);
}

// A user keeps one deal token until a spend replaces it: asking again, from any handle (another device of
// the user, another server process), answers that token and writes nothing.
TEST_P(EveryStorage, ADealTokenIsKeptUntilItIsSpent) {
    auto s = open();
    auto other = open();
    ASSERT_TRUE(s->create_user("u1", sha256_hex("t"), Registration{}, 3));
    EXPECT_EQ(s->issue_deal_token("u1", "d1")->deal_token, "d1");
    const std::string before = writes();
    struct Ask {
        server::Storage* handle;
        const char* candidate;
    };
    for (const Ask& ask : {Ask{s.get(), "d2"}, Ask{s.get(), "d3"}, Ask{other.get(), "d4"}}) {
        const auto state = ask.handle->issue_deal_token("u1", ask.candidate);
        ASSERT_TRUE(state) << ask.candidate;
        EXPECT_EQ(state->deal_token, "d1") << ask.candidate;
        EXPECT_EQ(state->my_item, 3) << ask.candidate;
        EXPECT_EQ(state->consume_count, 0) << ask.candidate;
    }
    EXPECT_EQ(writes(), before) << "answering the kept token wrote";

    // One device spends; the other, still holding the spent token, is refused until it asks again.
    ASSERT_EQ(s->consume("u1", "d1", "tx-1", "-1", "n1").status, ConsumeStatus::consumed);
    // Its answer lost, that device sends the spend again: the same answer, nothing more spent.
    const ConsumeResult repeat = s->consume("u1", "d1", "tx-1", "-1", "n9");
    EXPECT_EQ(repeat.status, ConsumeStatus::consumed);
    EXPECT_EQ(repeat.state.deal_token, "n1");
    EXPECT_EQ(repeat.state.my_item, 2);
    const auto after = other->issue_deal_token("u1", "d5");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->deal_token, "n1");
    EXPECT_EQ(after->my_item, 2);
    EXPECT_EQ(after->consume_count, 1);
    EXPECT_EQ(other->consume("u1", "d1", "tx-2", "-1", "n2").status, ConsumeStatus::already_purchased);
    EXPECT_EQ(other->consume("u1", "n1", "tx-2", "-1", "n2").status, ConsumeStatus::consumed);
    EXPECT_EQ(s->ledger_sum("u1"), 1);
    EXPECT_EQ(s->find_user("u1")->item, 1);
}

// Many first asks at once for a user without a token, on several handles: all answer the one token that was
// written, and it spends.
TEST_P(EveryStorage, RacingFirstAsksAgreeOnOneDealToken) {
    std::vector<std::unique_ptr<server::Storage>> handles;
    for (int i = 0; i < 4; ++i) handles.push_back(open());
    ASSERT_TRUE(handles[0]->create_user("u1", sha256_hex("t"), Registration{}, 1));
    constexpr int kThreads = 16;
    std::vector<std::string> answers(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const auto state =
                handles[static_cast<std::size_t>(t) % handles.size()]->issue_deal_token("u1", "d-" + std::to_string(t));
            if (state) answers[static_cast<std::size_t>(t)] = state->deal_token;
        });
    }
    for (auto& th : threads) th.join();
    const std::set<std::string> distinct(answers.begin(), answers.end());
    ASSERT_EQ(distinct.size(), 1u);
    EXPECT_EQ(answers[0].rfind("d-", 0), 0u) << answers[0];
    EXPECT_EQ(handles[1]->consume("u1", answers[0], "tx", "-1", "n").status, ConsumeStatus::consumed);
}

TEST_P(EveryStorage, CampaignMarksAndInstalls) {
    auto s = open();
    auto other = open();
    EXPECT_TRUE(s->mark_campaign("u1", "c"));
    EXPECT_FALSE(s->mark_campaign("u1", "c"));
    EXPECT_FALSE(other->mark_campaign("u1", "c"));
    EXPECT_TRUE(other->mark_campaign("u2", "c"));
    const std::string id = s->register_install("", "id-1", "Android", "ja", "1");
    EXPECT_EQ(id, "id-1");
    EXPECT_EQ(other->register_install("id-1", "id-2", "Android", "ja", "2"), "id-1");
    EXPECT_EQ(s->register_install("unknown", "id-3", "Android", "ja", "2"), "id-3");
    EXPECT_THROW(s->register_install("", "id-3", "Android", "ja", "2"), std::runtime_error);
}

TEST_P(EveryStorage, AVideoSessionIsConfirmedOnceByAnyHandle) {
    auto s = open();
    auto other = open();
    s->start_video("abc1234", 1000, 0);
    EXPECT_EQ(other->claim_video("abc1234", 999, 0), VideoClaim::too_early);
    EXPECT_EQ(other->claim_video("nothere", 2000, 0), VideoClaim::unknown);
    EXPECT_EQ(other->claim_video("abc1234", 1015, 0), VideoClaim::claimed);
    EXPECT_EQ(s->claim_video("abc1234", 1015, 0), VideoClaim::used);
    // A confirmed session is not restarted; an expired one is gone.
    s->start_video("abc1234", 5000, 0);
    EXPECT_EQ(s->claim_video("abc1234", 5015, 0), VideoClaim::used);
    s->start_video("zzz0000", 9000, 4000);
    EXPECT_EQ(s->claim_video("abc1234", 9015, 4000), VideoClaim::unknown);
}

TEST_P(EveryStorage, DocumentsAreTheSameForEveryHandle) {
    auto s = open();
    auto other = open();
    EXPECT_FALSE(other->document("content"));
    s->put_document("content", R"({"a":1})");
    EXPECT_EQ(other->document("content"), R"({"a":1})");
    other->put_document("content", R"({"a":2})");
    EXPECT_EQ(s->document("content"), R"({"a":2})");
    EXPECT_FALSE(s->document("other"));
}

// Racing calls on several handles: one spend per deal token, one grant per reference, one confirmation per
// video session, and the ledger equal to the item count after it all.
TEST_P(EveryStorage, RacingHandlesSpendAndGrantOnce) {
    std::vector<std::unique_ptr<server::Storage>> handles;
    for (int i = 0; i < 4; ++i) handles.push_back(open());
    ASSERT_TRUE(handles[0]->create_user("u1", sha256_hex("t"), Registration{}, 5));
    ASSERT_TRUE(handles[0]->issue_deal_token("u1", "d0"));
    handles[0]->start_video("race000", 100, 0);

    constexpr int kThreads = 16;
    std::atomic<int> consumed{0}, granted{0}, claimed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            server::Storage& s = *handles[static_cast<std::size_t>(t) % handles.size()];
            if (s.consume("u1", "d0", "tx-" + std::to_string(t), "-1", "d-" + std::to_string(t)).status ==
                ConsumeStatus::consumed) {
                ++consumed;
            }
            if (s.grant_once("u1", "share", "once", 1).status == GrantStatus::granted) ++granted;
            if (s.grant_once("u1", "share", "own-" + std::to_string(t), 1).status != GrantStatus::granted) --granted;
            if (s.claim_video("race000", 200, 0) == VideoClaim::claimed) ++claimed;
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(consumed, 1);
    EXPECT_EQ(granted, 1);
    EXPECT_EQ(claimed, 1);
    const auto u = handles[1]->find_user("u1");
    EXPECT_EQ(u->item, 5 - 1 + 1 + kThreads);
    EXPECT_EQ(u->consume_count, 1);
    EXPECT_EQ(handles[2]->ledger_sum("u1"), u->item);
}

// The race rule of cloud saves: the highest version is kept; a tie keeps the first to arrive.
TEST_P(EveryStorage, ACloudSaveKeepsTheHighestVersion) {
    auto s = open();
    auto other = open();
    ASSERT_TRUE(s->create_user("u1", sha256_hex("t"), Registration{}, 0));
    EXPECT_FALSE(s->find_save("u1"));
    struct Case {
        const char* what;
        server::Storage* by;
        std::int64_t version;
        const char* data;
        SaveStatus status;
        std::int64_t kept;
        const char* kept_data;
    };
    const Case cases[] = {
        {"first save", s.get(), 3, "{\"a\":\"1\"}", SaveStatus::saved, 3, "{\"a\":\"1\"}"},
        {"same version from another device", other.get(), 3, "{\"a\":\"2\"}", SaveStatus::stale, 3, "{\"a\":\"1\"}"},
        {"older version", other.get(), 2, "{\"a\":\"3\"}", SaveStatus::stale, 3, "{\"a\":\"1\"}"},
        {"newer version", other.get(), 4, "{\"a\":\"4\"}", SaveStatus::saved, 4, "{\"a\":\"4\"}"},
        {"a jump ahead", s.get(), 40, "{\"a\":\"5\"}", SaveStatus::saved, 40, "{\"a\":\"5\"}"},
    };
    for (const Case& c : cases) {
        const SaveResult r = c.by->put_save("u1", c.version, c.data);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.version, c.kept) << c.what;
        const auto kept = s->find_save("u1");
        ASSERT_TRUE(kept) << c.what;
        EXPECT_EQ(kept->version, c.kept) << c.what;
        EXPECT_EQ(kept->data, c.kept_data) << c.what;
    }
    EXPECT_EQ(s->put_save("ghost", 1, "{}").status, SaveStatus::unknown_user);
    EXPECT_FALSE(s->find_save("ghost"));
}

// Devices racing with saves of their own versions: the highest wins, with its own data, whatever the order.
TEST_P(EveryStorage, RacingSavesKeepTheHighestVersionWithItsData) {
    std::vector<std::unique_ptr<server::Storage>> handles;
    for (int i = 0; i < 4; ++i) handles.push_back(open());
    ASSERT_TRUE(handles[0]->create_user("u1", sha256_hex("t"), Registration{}, 0));
    std::vector<std::thread> threads;
    std::atomic<int> saved{0};
    for (int t = 0; t < 16; ++t) {
        threads.emplace_back([&, t] {
            const std::int64_t version = 1 + t % 8;  // each version sent twice
            const std::string data = "{\"v\":\"" + std::to_string(version) + "\"}";
            if (handles[static_cast<std::size_t>(t) % 4]->put_save("u1", version, data).status == SaveStatus::saved)
                ++saved;
        });
    }
    for (auto& th : threads) th.join();
    const auto kept = handles[1]->find_save("u1");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->version, 8);
    EXPECT_EQ(kept->data, "{\"v\":\"8\"}");
    EXPECT_GE(saved, 1);
    EXPECT_LE(saved, 8);  // never two saves of one version
}

TEST_P(EveryStorage, ATransferIdCountsGuessesWorksOnceAndExpires) {
    auto s = open();
    auto other = open();
    ASSERT_TRUE(s->create_user("u1", sha256_hex("old"), Registration{}, 2));
    ASSERT_TRUE(s->create_user("u2", sha256_hex("u2"), Registration{}, 0));
    EXPECT_FALSE(s->put_transfer("ID1", "ghost", "h", 100, 200));
    ASSERT_TRUE(s->put_transfer("ID1", "u1", "hash1", 100, 200));
    EXPECT_FALSE(other->put_transfer("ID1", "u2", "hash2", 100, 200)) << "an id is one player's";

    // Three guesses allowed: two wrong ones are counted, by any handle.
    TransferAttempt a = s->begin_transfer("ID1", 150, 3);
    EXPECT_EQ(a.status, TransferTry::go);
    EXPECT_EQ(a.uid, "u1");
    EXPECT_EQ(a.password_hash, "hash1");
    EXPECT_EQ(a.failures, 1);
    EXPECT_EQ(other->begin_transfer("ID1", 150, 3).failures, 2);
    EXPECT_EQ(s->begin_transfer("NOPE", 150, 3).status, TransferTry::unknown);
    EXPECT_EQ(s->begin_transfer("ID1", 201, 3).status, TransferTry::unknown) << "expired";

    // The third guess is right: the id is used up and the token replaced.
    EXPECT_EQ(s->begin_transfer("ID1", 160, 3).status, TransferTry::go);
    EXPECT_FALSE(s->claim_transfer("ID1", sha256_hex("new"), 201)) << "expired in between";
    const auto user = other->claim_transfer("ID1", sha256_hex("new"), 160);
    ASSERT_TRUE(user);
    EXPECT_EQ(user->uid, "u1");
    EXPECT_EQ(user->item, 2);
    EXPECT_EQ(s->find_user("u1")->token_hash, sha256_hex("new"));
    EXPECT_TRUE(other->token_moved("u1", sha256_hex("old"))) << "the token left behind";
    EXPECT_FALSE(s->token_moved("u1", sha256_hex("new")));
    EXPECT_FALSE(s->token_moved("u2", sha256_hex("old"))) << "another player's";
    EXPECT_FALSE(s->claim_transfer("ID1", sha256_hex("again"), 160)) << "works once";
    EXPECT_EQ(s->begin_transfer("ID1", 160, 3).status, TransferTry::unknown);
    EXPECT_EQ(s->find_user("u1")->token_hash, sha256_hex("new"));

    // A locked id stays locked; a new one replaces the user's earlier id.
    ASSERT_TRUE(s->put_transfer("ID2", "u2", "h", 100, 300));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(s->begin_transfer("ID2", 150, 3).status, TransferTry::go);
    const TransferAttempt locked = s->begin_transfer("ID2", 150, 3);
    EXPECT_EQ(locked.status, TransferTry::locked);
    EXPECT_EQ(locked.failures, 3);
    ASSERT_TRUE(s->put_transfer("ID3", "u2", "h", 150, 300));
    EXPECT_EQ(s->begin_transfer("ID2", 150, 3).status, TransferTry::unknown);
    EXPECT_EQ(s->begin_transfer("ID3", 150, 3).status, TransferTry::go);
}

// Many devices guessing at once never get more guesses than the id allows.
TEST_P(EveryStorage, RacingGuessesStayWithinTheLimit) {
    std::vector<std::unique_ptr<server::Storage>> handles;
    for (int i = 0; i < 4; ++i) handles.push_back(open());
    ASSERT_TRUE(handles[0]->create_user("u1", sha256_hex("t"), Registration{}, 0));
    ASSERT_TRUE(handles[0]->put_transfer("RACE", "u1", "h", 100, 1000));
    std::atomic<int> went{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t) {
        threads.emplace_back([&, t] {
            if (handles[static_cast<std::size_t>(t) % 4]->begin_transfer("RACE", 200, 5).status == TransferTry::go)
                ++went;
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(went, 5);
}

// Deleting a player leaves nothing that names them; the ledger keeps its rows, ownerless, and its sums.
TEST_P(EveryStorage, DeletingAPlayerLeavesOnlyOwnerlessLedgerRows) {
    auto s = open();
    ASSERT_TRUE(s->create_user("gone", sha256_hex("t"), Registration{"1", "Android", "Pixel", "14", "dev"}, 3));
    ASSERT_TRUE(s->create_user("kept", sha256_hex("k"), Registration{}, 1));
    const std::string deal = s->issue_deal_token("gone", "d1")->deal_token;
    ASSERT_EQ(s->consume("gone", deal, "tx1", "-1", "d2").status, ConsumeStatus::consumed);
    ASSERT_EQ(s->grant_once("gone", "share", "s1", 1).status, GrantStatus::granted);
    ASSERT_TRUE(s->mark_campaign("gone", "c1"));
    ASSERT_EQ(s->put_save("gone", 1, "{}").status, SaveStatus::saved);
    // Moved once to another device, and an id issued there.
    ASSERT_TRUE(s->put_transfer("T0", "gone", "h", 100, 1000000000000));
    ASSERT_EQ(s->begin_transfer("T0", 200, 5).status, TransferTry::go);
    ASSERT_TRUE(s->claim_transfer("T0", sha256_hex("t2"), 200));
    ASSERT_TRUE(s->token_moved("gone", sha256_hex("t")));
    ASSERT_TRUE(s->put_transfer("T1", "gone", "h", 100, 1000000000000));
    const std::int64_t rows_before = count("SELECT COUNT(*) FROM ledger");

    EXPECT_TRUE(s->delete_player("gone"));
    EXPECT_FALSE(s->delete_player("gone"));
    EXPECT_FALSE(s->delete_player("ghost"));

    EXPECT_FALSE(s->find_user("gone"));
    EXPECT_FALSE(s->find_save("gone"));
    EXPECT_FALSE(s->token_moved("gone", sha256_hex("t")));
    EXPECT_EQ(s->ledger_sum("gone"), 0);
    EXPECT_EQ(s->begin_transfer("T1", 200, 5).status, TransferTry::unknown);
    EXPECT_FALSE(s->issue_deal_token("gone", "d"));
    EXPECT_EQ(s->grant_once("gone", "share", "s2", 1).status, GrantStatus::unknown_user);
    EXPECT_EQ(s->put_save("gone", 2, "{}").status, SaveStatus::unknown_user);
    for (const char* table : {"users", "ledger", "campaign_marks", "cloud_saves", "transfers", "moved_tokens"}) {
        EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table + " WHERE uid = 'gone'"), 0) << table;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM users WHERE device_id = 'dev'"), 0);
    EXPECT_TRUE(s->mark_campaign("gone", "c1")) << "the mark went with the player";
    EXPECT_EQ(count("SELECT COUNT(*) FROM ledger"), rows_before);
    EXPECT_EQ(count("SELECT COUNT(*) FROM ledger WHERE uid IS NULL"), 3);
    EXPECT_EQ(count("SELECT COALESCE(SUM(delta), 0) FROM ledger WHERE uid IS NULL"), 3);
    // The other player is untouched, and a new player may take the freed uid.
    EXPECT_EQ(s->find_user("kept")->item, 1);
    EXPECT_EQ(s->ledger_sum("kept"), 1);
    EXPECT_TRUE(s->create_user("gone", sha256_hex("new"), Registration{}, 0));
    EXPECT_EQ(s->ledger_sum("gone"), 0);
}

// The same spend sent again while the first is still in flight (a retry after a lost answer): every copy is
// answered as the spend it repeats, on every handle, and one item is spent.
TEST_P(EveryStorage, IdenticalSpendsInFlightAreAllAnsweredAsTheOne) {
    std::vector<std::unique_ptr<server::Storage>> handles;
    for (int i = 0; i < 4; ++i) handles.push_back(open());
    ASSERT_TRUE(handles[0]->create_user("u1", sha256_hex("t"), Registration{}, 50));
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        const std::string deal = handles[0]->issue_deal_token("u1", "unused")->deal_token;
        const std::string tx = "tx-" + std::to_string(round);
        constexpr int kCopies = 12;
        std::atomic<int> consumed{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kCopies; ++t) {
            threads.emplace_back([&, t] {
                server::Storage& s = *handles[static_cast<std::size_t>(t) % handles.size()];
                const ConsumeResult r = s.consume("u1", deal, tx, "-1", "next-" + std::to_string(t) + "-" + tx);
                if (r.status == ConsumeStatus::consumed) ++consumed;
            });
        }
        for (auto& th : threads) th.join();
        EXPECT_EQ(consumed, kCopies);
        EXPECT_EQ(handles[1]->find_user("u1")->consume_count, round + 1);
    }
    EXPECT_EQ(handles[2]->ledger_sum("u1"), 50 - 8);
}

TEST(SqliteStorage, AFileThatIsNotADatabaseIsAnError) {
    TempDir dir;
    const std::string db = (dir.path() / "k.db").string();
    { std::ofstream(db) << "this is not sqlite, just some text that is long enough to be a header"; }
    EXPECT_THROW(SqliteStorage{db}, std::runtime_error);
}

// A database of the schema before cloud saves: its ledger rows can lose their owner after the upgrade.
TEST(SqliteStorage, AnOlderDatabaseIsUpgraded) {
    TempDir dir;
    const std::string db = (dir.path() / "k.db").string();
    {
        sqlite3* h = nullptr;
        ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
        const char* old = R"sql(
CREATE TABLE users (uid TEXT PRIMARY KEY, token_hash TEXT NOT NULL, item INTEGER NOT NULL DEFAULT 0 CHECK (item >= 0),
  consume_count INTEGER NOT NULL DEFAULT 0, deal_token TEXT, profile TEXT NOT NULL DEFAULT '{}',
  app_ver TEXT, platform TEXT, model TEXT, platform_ver TEXT, device_id TEXT, created_at INTEGER NOT NULL);
CREATE TABLE ledger (id INTEGER PRIMARY KEY, uid TEXT NOT NULL REFERENCES users(uid), kind TEXT NOT NULL, ref TEXT,
  product_id TEXT, delta INTEGER NOT NULL, balance INTEGER NOT NULL CHECK (balance >= 0), created_at INTEGER NOT NULL);
CREATE UNIQUE INDEX ledger_once ON ledger (uid, kind, ref) WHERE ref IS NOT NULL;
INSERT INTO users (uid, token_hash, item, created_at) VALUES ('u1', 'h', 2, 1);
INSERT INTO ledger (uid, kind, ref, product_id, delta, balance, created_at) VALUES ('u1', 'register', NULL, '', 2, 2, 1);
PRAGMA user_version = 2;
)sql";
        ASSERT_EQ(sqlite3_exec(h, old, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(h);
    }
    SqliteStorage s(db);
    EXPECT_EQ(s.ledger_sum("u1"), 2);
    EXPECT_EQ(s.grant_once("u1", "share", "a", 1).status, GrantStatus::granted);
    EXPECT_EQ(s.grant_once("u1", "share", "a", 1).status, GrantStatus::already_granted) << "the unique index is back";
    EXPECT_TRUE(s.delete_player("u1"));
    EXPECT_FALSE(s.find_user("u1"));
}

TEST(Crypto, TransferCodesAndPasswordHashes) {
    const std::string alphabet = "ACDEFGHJKMNPRTWXY34679";
    std::set<char> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string code = random_code(10, alphabet);
        ASSERT_EQ(code.size(), 10u);
        for (char c : code) {
            EXPECT_NE(alphabet.find(c), std::string::npos) << code;
            seen.insert(c);
        }
    }
    EXPECT_EQ(seen.size(), alphabet.size()) << "every character turns up in 500 draws";
    const std::string hash = password_hash("kumori-pass");
    EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u) << hash;
    EXPECT_EQ(hash.find("kumori-pass"), std::string::npos);
    EXPECT_NE(password_hash("kumori-pass"), hash) << "salted";
    EXPECT_TRUE(password_matches(hash, "kumori-pass"));
    EXPECT_FALSE(password_matches(hash, "kumori-Pass"));
    EXPECT_FALSE(password_matches(hash, ""));
    EXPECT_FALSE(password_matches("not a hash", "kumori-pass"));
}

TEST(Crypto, ConstantTimeEqual) {
    EXPECT_TRUE(constant_time_equal("abc", "abc"));
    EXPECT_TRUE(constant_time_equal("", ""));
    EXPECT_FALSE(constant_time_equal("abc", "abd"));
    EXPECT_FALSE(constant_time_equal("abc", "ab"));
    EXPECT_FALSE(constant_time_equal("", "a"));
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(random_hex(32).size(), 64u);
    EXPECT_NE(random_hex(16), random_hex(16));
}

}  // namespace
}  // namespace kumori::server::test
