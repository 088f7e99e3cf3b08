// Writes of many callers committed together: each caller's answer stands after
// the group is on disk, a failing write fails alone, and a server killed under
// load has lost none of the writes it answered.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <stdexcept>
#include <set>
#include <thread>
#include <vector>

#include "crypto.hpp"
#include "server_fixture.hpp"

namespace kumori::server::test {
namespace {

class GroupCommit : public ::testing::Test {
protected:
    std::string db() const { return (dir_.path() / "k.db").string(); }
    TempDir dir_;
};

// Many callers at once: every spend and grant answered as done is in the
// ledger exactly once, and the item count equals the ledger.
TEST_F(GroupCommit, ConcurrentWritesAllLandOnce) {
    constexpr int kUsers = 8, kRounds = 40;
    {
        SqliteStorage s(db());
        for (int u = 0; u < kUsers; ++u)
            ASSERT_TRUE(s.create_user("u" + std::to_string(u), sha256_hex("t"), Registration{}, kRounds));
        std::vector<std::thread> callers;
        std::atomic<int> spent{0}, granted{0}, wrong{0};
        for (int u = 0; u < kUsers; ++u) {
            callers.emplace_back([&, u] {
                const std::string uid = "u" + std::to_string(u);
                std::string deal = s.issue_deal_token(uid, uid + "-d0")->deal_token;
                for (int i = 0; i < kRounds; ++i) {
                    const std::string next = uid + "-d" + std::to_string(i + 1);
                    const ConsumeResult r = s.consume(uid, deal, uid + "-tx" + std::to_string(i), "2", next);
                    if (r.status == ConsumeStatus::consumed && r.state.deal_token == next) {
                        ++spent;
                        deal = next;
                    } else {
                        ++wrong;
                    }
                    if (s.grant_once(uid, "share", "g" + std::to_string(i), 1).status == GrantStatus::granted)
                        ++granted;
                    // The same grant again in a later group is refused.
                    if (s.grant_once(uid, "share", "g" + std::to_string(i), 1).status != GrantStatus::already_granted)
                        ++wrong;
                }
            });
        }
        for (auto& t : callers) t.join();
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(spent, kUsers * kRounds);
        EXPECT_EQ(granted, kUsers * kRounds);
    }
    SqliteStorage s(db());
    for (int u = 0; u < kUsers; ++u) {
        const std::string uid = "u" + std::to_string(u);
        auto user = s.find_user(uid);
        ASSERT_TRUE(user);
        EXPECT_EQ(user->item, kRounds);  // kRounds at registration, kRounds spent, kRounds granted
        EXPECT_EQ(user->consume_count, kRounds);
        EXPECT_EQ(s.ledger_sum(uid), user->item);
    }
}

// A write that throws (an install id already taken) fails only its own caller;
// the writes committed with it stay.
// Writes that never pause keep the log bounded: it is copied into the database and started over, not
// lengthened by every commit. (A checkpoint beside the writer never caught up, and the log grew without end.)
TEST_F(GroupCommit, SteadyWritesKeepTheLogBounded) {
    constexpr int kUsers = 32;
    constexpr std::uintmax_t kBound = 48u << 20;  // the writer's threshold (32 MB) and a group
    SqliteStorage s(db());
    for (int u = 0; u < kUsers; ++u) ASSERT_TRUE(s.create_user("u" + std::to_string(u), sha256_hex("t"), {}, 0));
    const std::string wal = db() + "-wal";
    std::atomic<bool> stop{false};
    std::atomic<std::uintmax_t> largest{0};
    std::atomic<long> writes{0};
    std::vector<std::thread> callers;
    for (int u = 0; u < kUsers; ++u) {
        callers.emplace_back([&, u] {
            const std::string uid = "u" + std::to_string(u);
            for (long i = 0; !stop; ++i) {
                // A wide reference so that each write adds pages to the log quickly.
                s.grant_once(uid, "share", std::to_string(i) + std::string(300, 'x'), 1);
                ++writes;
            }
        });
    }
    // 150 000 writes, some 20 times the bound in log frames (or 20 s).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until && writes.load() < 150000) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(wal, ec);
        if (!ec && size > largest) largest = size;
        if (largest > kBound) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop = true;
    for (auto& c : callers) c.join();
    EXPECT_LE(largest.load(), kBound) << "after " << writes.load() << " writes";
    EXPECT_GT(writes.load(), 0);
}

TEST_F(GroupCommit, AFailingWriteFailsAlone) {
    SqliteStorage s(db());
    ASSERT_EQ(s.register_install("", "taken", "Android", "ja", "1"), "taken");
    ASSERT_TRUE(s.create_user("u1", sha256_hex("t"), Registration{}, 0));
    constexpr int kCallers = 16;
    std::vector<std::thread> callers;
    std::atomic<int> threw{0}, granted{0};
    for (int i = 0; i < kCallers; ++i) {
        callers.emplace_back([&, i] {
            if (i % 4 == 0) {
                try {
                    s.register_install("", "taken", "Android", "ja", "1");
                } catch (const std::exception&) {
                    ++threw;
                }
            } else if (s.grant_once("u1", "share", "r" + std::to_string(i), 1).status == GrantStatus::granted) {
                ++granted;
            }
        });
    }
    for (auto& t : callers) t.join();
    EXPECT_EQ(threw, kCallers / 4);
    EXPECT_EQ(granted, kCallers - kCallers / 4);
    EXPECT_EQ(s.find_user("u1")->item, granted.load());
    EXPECT_EQ(s.ledger_sum("u1"), granted.load());
}

// The writer waits to gather a group only while callers come in numbers, never longer than a commit takes.
TEST(GroupGathering, ALoneCallerNeverWaitsAndACrowdWaitsAtMostOneCommit) {
    using us = std::chrono::microseconds;
    struct Case {
        const char* what;
        std::vector<std::pair<std::size_t, us>> groups;  // committed before, in order
        std::size_t expected;
        us limit;
    };
    const std::vector<Case> cases = {
        {"nothing committed yet", {}, 1, us(0)},
        {"lone callers", {{1, us(900)}, {1, us(900)}}, 1, us(0)},
        {"a crowd of 64", {{64, us(900)}}, 64, us(900)},
        {"a slow disk is waited for at most the limit", {{64, us(50000)}}, 64, GroupGathering::kLimit},
        {"a short group after a crowd still waits for the crowd", {{64, us(900)}, {20, us(700)}}, 64, us(700)},
        {"the crowd is forgotten after a few lone groups",
         {{64, us(900)},
          {1, us(400)},
          {1, us(400)},
          {1, us(400)},
          {1, us(400)},
          {1, us(400)},
          {1, us(400)},
          {1, us(400)},
          {1, us(400)}},
         1,
         us(0)},
    };
    for (const Case& c : cases) {
        GroupGathering g;
        for (const auto& [writes, took] : c.groups) g.committed(writes, took);
        EXPECT_EQ(g.expected(), c.expected) << c.what;
        EXPECT_EQ(g.wait_limit(), c.limit) << c.what;
    }
}

// Spends answered later: each caller is answered once, after its group is on disk, and the spends of many
// callers share commits.
TEST_F(GroupCommit, SpendsAnsweredLaterLandOnceAndShareCommits) {
    constexpr int kUsers = 32, kRounds = 10;
    SqliteStorage s(db());
    std::vector<std::string> deals;
    for (int u = 0; u < kUsers; ++u) {
        const std::string uid = "u" + std::to_string(u);
        ASSERT_TRUE(s.create_user(uid, sha256_hex("t"), Registration{}, kRounds));
        deals.push_back(s.issue_deal_token(uid, uid + "-d0")->deal_token);
    }
    const std::uint64_t groups_before = s.groups_committed();
    std::atomic<int> wrong{0}, answers{0};
    for (int i = 0; i < kRounds; ++i) {
        std::vector<std::promise<ConsumeResult>> answered(kUsers);
        for (int u = 0; u < kUsers; ++u) {
            const std::string uid = "u" + std::to_string(u);
            s.consume_then(uid, deals[u], uid + "-tx" + std::to_string(i), "2", uid + "-d" + std::to_string(i + 1),
                           [&, u](const ConsumeResult& r, std::exception_ptr error) {
                               ++answers;
                               if (error) ++wrong;
                               answered[u].set_value(r);
                           });
        }
        for (int u = 0; u < kUsers; ++u) {
            const ConsumeResult r = answered[u].get_future().get();
            if (r.status != ConsumeStatus::consumed) ++wrong;
            deals[u] = r.state.deal_token;
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(answers, kUsers * kRounds);
    // Each round's spends were all waiting at once: far fewer commits than spends.
    EXPECT_LE(s.groups_committed() - groups_before, static_cast<std::uint64_t>(kUsers * kRounds / 4));
    for (int u = 0; u < kUsers; ++u) {
        const std::string uid = "u" + std::to_string(u);
        EXPECT_EQ(s.find_user(uid)->item, 0);
        EXPECT_EQ(s.ledger_sum(uid), 0);
    }
}

// A child process runs act from 16 threads and reports each line it answers on a pipe once the call is
// answered; it is killed after `reports` lines. Answers every line reported, including those still in the pipe.
std::set<std::string> answered_before_kill(const std::string& db,
                                           const std::function<std::string(SqliteStorage&, int, int)>& act,
                                           std::size_t reports) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        close(fds[0]);
        SqliteStorage s(db);
        std::vector<std::thread> callers;
        for (int t = 0; t < 16; ++t) {
            callers.emplace_back([&, t, fd = fds[1]] {
                for (int i = 0; i < 100000; ++i) {
                    std::string line;
                    try {
                        line = act(s, t, i) + "\n";
                    } catch (...) {
                        _exit(3);
                    }
                    if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(4);
                }
            });
        }
        for (auto& c : callers) c.join();
        _exit(0);
    }
    close(fds[1]);
    std::set<std::string> answered;
    std::string pending;
    char buf[4096];
    bool killed = false;
    while (true) {
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        pending.append(buf, static_cast<size_t>(n));
        size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            answered.insert(pending.substr(0, nl));
            pending.erase(0, nl + 1);
        }
        if (!killed && answered.size() >= reports) {
            kill(child, SIGKILL);
            killed = true;  // what is still in the pipe was answered before the kill
        }
    }
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(killed);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended on its own: " << status;
    return answered;
}

// Grants answered before the kill are all in the file afterwards.
TEST_F(GroupCommit, KillUnderLoadLosesNoAnsweredWrite) {
    {
        SqliteStorage s(db());
        ASSERT_TRUE(s.create_user("u1", sha256_hex("t"), Registration{}, 0));
    }
    const std::set<std::string> answered = answered_before_kill(
        db(),
        [](SqliteStorage& s, int t, int i) {
            std::string ref = std::to_string(t) + "-" + std::to_string(i);
            if (s.grant_once("u1", "load", ref, 1).status != GrantStatus::granted) throw std::runtime_error(ref);
            return ref;
        },
        1500);
    ASSERT_FALSE(HasFailure());

    SqliteStorage s(db());
    size_t lost = 0;
    for (const std::string& ref : answered)
        if (s.grant_once("u1", "load", ref, 1).status != GrantStatus::already_granted) ++lost;
    EXPECT_EQ(lost, 0u) << "of " << answered.size() << " answered grants";
    const auto user = s.find_user("u1");
    ASSERT_TRUE(user);
    EXPECT_GE(user->item, static_cast<std::int64_t>(answered.size()));
    EXPECT_EQ(s.ledger_sum("u1"), user->item);
}

// Spends answered later, answered before the kill, are all in the file afterwards.
TEST_F(GroupCommit, KillUnderLoadLosesNoSpendAnsweredLater) {
    {
        SqliteStorage s(db());
        for (int t = 0; t < 16; ++t) {
            const std::string uid = "s" + std::to_string(t);
            ASSERT_TRUE(s.create_user(uid, sha256_hex("t"), Registration{}, 1000000));
            s.issue_deal_token(uid, uid + "-0");
        }
    }
    const std::set<std::string> answered = answered_before_kill(
        db(),
        [](SqliteStorage& s, int t, int i) {
            const std::string uid = "s" + std::to_string(t);
            const std::string tx = uid + "-tx" + std::to_string(i);
            std::promise<ConsumeResult> done;
            s.consume_then(uid, uid + "-" + std::to_string(i), tx, "2", uid + "-" + std::to_string(i + 1),
                           [&](const ConsumeResult& r, std::exception_ptr error) {
                               if (error) {
                                   done.set_exception(error);
                               } else {
                                   done.set_value(r);
                               }
                           });
            if (done.get_future().get().status != ConsumeStatus::consumed) throw std::runtime_error(tx);
            return uid + " " + tx;
        },
        1500);
    ASSERT_FALSE(HasFailure());

    // Each thread spends its user's deal tokens in order: the answered spends of a user are its first ones.
    std::map<std::string, std::int64_t> spent;
    for (const std::string& line : answered) {
        const std::string uid = line.substr(0, line.find(' '));
        const std::string tx = line.substr(line.find(' ') + 1);
        spent[uid] = std::max<std::int64_t>(spent[uid], std::stoll(tx.substr(tx.rfind("tx") + 2)) + 1);
    }
    SqliteStorage s(db());
    for (int t = 0; t < 16; ++t) {
        const std::string uid = "s" + std::to_string(t);
        const auto user = s.find_user(uid);
        ASSERT_TRUE(user);
        EXPECT_GE(user->consume_count, spent[uid]) << uid;
        EXPECT_EQ(user->item, 1000000 - user->consume_count) << uid;
        EXPECT_EQ(s.ledger_sum(uid), user->item) << uid;
    }
}

// New players answered their first deal token before the kill: each player and token is there afterwards, and
// the token spends.
TEST_F(GroupCommit, KillUnderLoadLosesNoAnsweredDealToken) {
    const std::set<std::string> answered = answered_before_kill(
        db(),
        [](SqliteStorage& s, int t, int i) {
            const std::string uid = "p" + std::to_string(t) + "-" + std::to_string(i);
            if (!s.create_user(uid, sha256_hex("t"), Registration{}, 1)) throw std::runtime_error(uid);
            const auto state = s.issue_deal_token(uid, random_hex(16));
            if (!state) throw std::runtime_error(uid);
            return uid + " " + state->deal_token;
        },
        600);
    ASSERT_FALSE(HasFailure());

    SqliteStorage s(db());
    size_t lost = 0;
    for (const std::string& line : answered) {
        const std::string uid = line.substr(0, line.find(' '));
        const std::string deal = line.substr(line.find(' ') + 1);
        const auto state = s.issue_deal_token(uid, "other");
        if (!state || state->deal_token != deal ||
            s.consume(uid, deal, "tx", "-1", "next").status != ConsumeStatus::consumed) {
            ++lost;
        }
    }
    EXPECT_EQ(lost, 0u) << "of " << answered.size() << " answered tokens";
}

}  // namespace
}  // namespace kumori::server::test
