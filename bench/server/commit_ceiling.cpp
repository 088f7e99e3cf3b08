// What the disk allows: one writer on an SQLite file (WAL, synchronous=FULL) committing
// GROUP spends per transaction, each spend the storage's own statements, for SECONDS.
// No sockets, no threads handing work over: the ceiling a server's durable spends are
// measured against. Checkpoints run as the server runs them: on the writer's connection
// between two commits, once the log holds 8000 pages.
//   commit_ceiling FILE [SECONDS] [GROUP] [USERS]
// prints "spends_per_second N" and "commits_per_second N".
#include "sqlite_statements.hpp"
#include "sqlite_storage.hpp"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kumori::server::sqlite_sql;

// Lets OK, DONE and ROW through, so one test serves exec, prepare and step alike. Anything else
// ends the process with status 1. It has to follow the failing call directly, since sqlite3_errmsg
// tells only of the connection's latest call.
void check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "commit_ceiling: %s: %s\n", what, sqlite3_errmsg(db));
        std::exit(1);
    }
}

// WAL mode stays with the file, but synchronous and foreign_keys belong to a connection and must
// be set on each new one.
sqlite3* open(const char* path) {
    sqlite3* db = nullptr;
    check(sqlite3_open(path, &db), db, "open");
    check(sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON", nullptr,
                       nullptr, nullptr),
          db, "pragmas");
    return db;
}

// PERSISTENT tells SQLite the statement will be kept and reused many times. The caller finalizes
// it.
sqlite3_stmt* prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* s = nullptr;
    check(sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr), db, sql);
    return s;
}

// TRANSIENT makes SQLite copy the bytes at once. Callers pass temporaries such as "next-" + tx,
// which are gone before the statement is stepped.
void text(sqlite3_stmt* s, int i, const std::string& v) {
    sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

// Steps to the end and throws the rows away. The reset is what allows the next bind, as SQLite
// refuses to bind a statement in mid-run.
void run(sqlite3* db, sqlite3_stmt* s) {
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    }
    check(rc, db, sqlite3_sql(s));
    sqlite3_reset(s);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: commit_ceiling FILE [SECONDS] [GROUP] [USERS]\n");
        return 2;
    }
    const double seconds = argc > 2 ? std::atof(argv[2]) : 5;
    const int group = argc > 3 ? std::atoi(argv[3]) : 64;
    const int users = argc > 4 ? std::atoi(argv[4]) : 64;

    { kumori::server::SqliteStorage tables{std::string(argv[1])}; }  // lays out the server's tables
    sqlite3* db = open(argv[1]);
    // One transaction for all users, or each insert would wait for its own flush under
    // synchronous=FULL.
    check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    for (int u = 0; u < users; ++u) {
        const std::string sql = "INSERT OR IGNORE INTO users (uid, token_hash, item, created_at) VALUES ('c" +
                                std::to_string(u) + "', '', 100000000, 0)";
        check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db, "user");
    }
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");

    int wal_pages = 0;
    // Must come before the hook below: sqlite3_wal_autocheckpoint uses the same hook slot and
    // would replace it.
    sqlite3_wal_autocheckpoint(db, 0);
    sqlite3_wal_hook(
        db,
        [](void* pages, sqlite3*, const char*, int n) {
            *static_cast<int*>(pages) = n;
            // Any other code would come back as the result of the COMMIT, though the data is
            // already committed.
            return SQLITE_OK;
        },
        &wal_pages);

    sqlite3_stmt* select_items = prepare(db, kSelectSpender);
    sqlite3_stmt* spent_before = prepare(db, kSpentBefore);
    sqlite3_stmt* spend = prepare(db, kSpend);
    sqlite3_stmt* insert_ledger = prepare(db, kInsertLedger);
    // IMMEDIATE takes the write lock at the start, so the first SELECT doesn't open a read
    // transaction that has to be upgraded later.
    sqlite3_stmt* begin = prepare(db, "BEGIN IMMEDIATE");
    sqlite3_stmt* commit = prepare(db, "COMMIT");

    std::vector<long long> items(static_cast<std::size_t>(users), 0);
    long long spends = 0, commits = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    // The deadline is tested only between groups, so a group once begun is committed and counted
    // whole.
    while (std::chrono::steady_clock::now() < end) {
        run(db, begin);
        for (int i = 0; i < group; ++i) {
            // Spends go round the users: with 64 users, spend 64 is c0 again. The same running
            // number makes each tx differ within a run.
            const int u = static_cast<int>((spends + i) % users);
            const std::string uid = "c" + std::to_string(u);
            const std::string tx = "tx-" + std::to_string(spends + i);
            text(select_items, 1, uid);
            // Stepped by hand, not through run(), because columns can be read only while the row
            // is current.
            if (sqlite3_step(select_items) == SQLITE_ROW) {
                items[u] = sqlite3_column_int64(select_items, 0);
                // The token and the ban the server checks the call against.
                (void)sqlite3_column_text(select_items, 3);
                (void)sqlite3_column_int64(select_items, 4);
            }
            sqlite3_reset(select_items);
            text(spent_before, 1, uid);
            text(spent_before, 2, tx);
            run(db, spent_before);
            text(spend, 1, uid);
            // The new balance, worked out here: 100000000 read gives 99999999, bound both here and
            // in the ledger row beside its change of -1.
            sqlite3_bind_int64(spend, 2, items[u] - 1);
            text(spend, 3, "next-" + tx);
            run(db, spend);
            text(insert_ledger, 1, uid);
            text(insert_ledger, 2, "consume");
            text(insert_ledger, 3, tx);
            text(insert_ledger, 4, "2");
            sqlite3_bind_int64(insert_ledger, 5, -1);
            sqlite3_bind_int64(insert_ledger, 6, items[u] - 1);
            sqlite3_bind_int64(insert_ledger, 7, 0);
            run(db, insert_ledger);
        }
        run(db, commit);
        spends += group;
        ++commits;
        // No transaction is open here. If the checkpoint fails, wal_pages keeps its value and the
        // next commit's count decides again.
        if (wal_pages >= 8000 &&
            sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr) == SQLITE_OK) {
            wal_pages = 0;
        }
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("spends_per_second %.0f\ncommits_per_second %.0f\n", spends / took, commits / took);
    // sqlite3_close refuses to close a connection that still has unfinalized statements.
    for (auto* s : {select_items, spent_before, spend, insert_ledger, begin, commit}) sqlite3_finalize(s);
    sqlite3_close(db);
    return 0;
}
