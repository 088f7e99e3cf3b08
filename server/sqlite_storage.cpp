/*
 * Keeps players, their item ledger, saves, events and documents in one SQLite file. Reads lease a
 * pooled connection, and user lookups go through a cache first; writes are handed as functions to
 * one writer thread, which commits them in groups. A write function may run a second time when its
 * group fails, so each one sets its results afresh and reports through captured variables. Writes
 * that change a cached user make the cache forget it after the commit. The tables are created or
 * upgraded before the writer starts, and the writer is stopped before the pool closes.
 */
#include "sqlite_storage.hpp"

#include "sqlite_statements.hpp"

#include "consume_rules.hpp"
#include "crypto.hpp"
#include "metrics.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <utility>
#include <variant>

namespace kumori::server {

namespace {

// Ten seconds, for every connection opened here. The writer sets its own to zero for the length of
// a checkpoint.
constexpr int kBusyTimeoutMs = 10000;

// Run at every start, on new and old files alike. IF NOT EXISTS adds what is absent but does not
// alter a table that is there, so a changed column needs an upgrade step in create_tables as well
// as a change here.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS users (
  uid TEXT PRIMARY KEY,
  token_hash TEXT NOT NULL,
  item INTEGER NOT NULL DEFAULT 0 CHECK (item >= 0),
  consume_count INTEGER NOT NULL DEFAULT 0,
  deal_token TEXT,
  profile TEXT NOT NULL DEFAULT '{}',
  app_ver TEXT, platform TEXT, model TEXT, platform_ver TEXT, device_id TEXT,
  created_at INTEGER NOT NULL
);
-- uid is NULL on the rows of a deleted player; operator and reason name who granted by hand, and why.
CREATE TABLE IF NOT EXISTS ledger (
  id INTEGER PRIMARY KEY,
  uid TEXT REFERENCES users(uid),
  kind TEXT NOT NULL,
  ref TEXT,
  product_id TEXT,
  delta INTEGER NOT NULL,
  balance INTEGER NOT NULL CHECK (balance >= 0),
  created_at INTEGER NOT NULL,
  operator TEXT,
  reason TEXT
);
CREATE UNIQUE INDEX IF NOT EXISTS ledger_once ON ledger (uid, kind, ref) WHERE ref IS NOT NULL;
CREATE TABLE IF NOT EXISTS installs (
  id TEXT PRIMARY KEY,
  platform TEXT, language TEXT, app_ver TEXT,
  created_at INTEGER NOT NULL,
  seen_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS campaign_marks (
  uid TEXT NOT NULL,
  campaign TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (uid, campaign)
);
CREATE TABLE IF NOT EXISTS video_sessions (
  session TEXT PRIMARY KEY,
  started_at INTEGER NOT NULL,
  confirmed INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS documents (
  name TEXT PRIMARY KEY,
  body TEXT NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS users_device ON users (device_id);
CREATE TABLE IF NOT EXISTS player_devices (
  uid TEXT NOT NULL REFERENCES users(uid),
  device_id TEXT NOT NULL,
  platform TEXT, model TEXT, platform_ver TEXT, app_ver TEXT,
  first_seen INTEGER NOT NULL,
  seen_at INTEGER NOT NULL,
  PRIMARY KEY (uid, device_id)
);
CREATE INDEX IF NOT EXISTS player_devices_device ON player_devices (device_id);
CREATE TABLE IF NOT EXISTS player_bans (
  uid TEXT PRIMARY KEY,
  reason TEXT NOT NULL,
  operator TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS admin_accounts (
  name TEXT PRIMARY KEY,
  role TEXT NOT NULL,
  password_hash TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS admin_sessions (
  id_hash TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  seen_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS admin_audit (
  id INTEGER PRIMARY KEY,
  created_at INTEGER NOT NULL,
  operator TEXT NOT NULL,
  action TEXT NOT NULL,
  target TEXT NOT NULL,
  old_value TEXT,
  new_value TEXT
);
CREATE INDEX IF NOT EXISTS admin_audit_operator ON admin_audit (operator, id);
CREATE TRIGGER IF NOT EXISTS admin_audit_no_update BEFORE UPDATE ON admin_audit
BEGIN SELECT RAISE(ABORT, 'the audit log is append-only'); END;
CREATE TRIGGER IF NOT EXISTS admin_audit_no_delete BEFORE DELETE ON admin_audit
BEGIN SELECT RAISE(ABORT, 'the audit log is append-only'); END;
CREATE TABLE IF NOT EXISTS content_versions (
  id INTEGER PRIMARY KEY,
  body TEXT NOT NULL,
  author TEXT NOT NULL,
  note TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS cloud_saves (
  uid TEXT PRIMARY KEY REFERENCES users(uid),
  version INTEGER NOT NULL,
  data TEXT NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS transfers (
  id TEXT PRIMARY KEY,
  uid TEXT NOT NULL REFERENCES users(uid),
  password_hash TEXT NOT NULL,
  failures INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS transfers_uid ON transfers (uid);
CREATE TABLE IF NOT EXISTS moved_tokens (
  token_hash TEXT PRIMARY KEY,
  uid TEXT NOT NULL REFERENCES users(uid),
  moved_at INTEGER NOT NULL
);
)sql";

// Written to user_version at the end of create_tables and compared by ready. A start refuses a
// file with a higher number, so a schema change that older servers cannot work with has to raise
// it.
constexpr int kSchemaVersion = 6;

// Version 3 lets a ledger row outlive its player (uid NULL): the table is made again without NOT NULL.
constexpr const char* kLedgerWithoutOwner = R"sql(
CREATE TABLE ledger_v3 (
  id INTEGER PRIMARY KEY,
  uid TEXT REFERENCES users(uid),
  kind TEXT NOT NULL,
  ref TEXT,
  product_id TEXT,
  delta INTEGER NOT NULL,
  balance INTEGER NOT NULL CHECK (balance >= 0),
  created_at INTEGER NOT NULL
);
INSERT INTO ledger_v3 (id, uid, kind, ref, product_id, delta, balance, created_at)
  SELECT id, uid, kind, ref, product_id, delta, balance, created_at FROM ledger;
DROP TABLE ledger;
ALTER TABLE ledger_v3 RENAME TO ledger;
CREATE UNIQUE INDEX ledger_once ON ledger (uid, kind, ref) WHERE ref IS NOT NULL;
)sql";

// Version 4: analytics events by day, and the indexes the counts read users and the ledger by. Made after the
// ledger is made again (version 3), so its index is on the table that stays.
constexpr const char* kAnalyticsSchema = R"sql(
CREATE INDEX IF NOT EXISTS users_created ON users (created_at);
CREATE INDEX IF NOT EXISTS ledger_created ON ledger (created_at);
CREATE TABLE IF NOT EXISTS events (
  id INTEGER PRIMARY KEY,
  day INTEGER NOT NULL,
  uid TEXT NOT NULL,
  name TEXT NOT NULL,
  label TEXT NOT NULL DEFAULT '',
  ref TEXT NOT NULL DEFAULT '',
  value INTEGER NOT NULL DEFAULT 0,
  params TEXT NOT NULL DEFAULT '{}',
  time INTEGER NOT NULL,
  received_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS events_by_name ON events (name, day);
CREATE INDEX IF NOT EXISTS events_by_day ON events (day);
CREATE TABLE IF NOT EXISTS event_batches (
  uid TEXT NOT NULL,
  batch TEXT NOT NULL,
  day INTEGER NOT NULL,
  PRIMARY KEY (uid, batch)
);
CREATE INDEX IF NOT EXISTS event_batches_by_day ON event_batches (day);
CREATE TABLE IF NOT EXISTS active_days (
  uid TEXT NOT NULL,
  day INTEGER NOT NULL,
  PRIMARY KEY (uid, day)
);
CREATE INDEX IF NOT EXISTS active_days_by_day ON active_days (day, uid);
)sql";

// Wall clock in whole seconds since the Unix epoch, the unit of the created_at and updated_at
// columns written with it.
std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Call it straight after the failing call: the message belongs to the handle's latest error, and
// another call on the same handle may replace it.
[[noreturn]] void fail(sqlite3* db, const char* what) {
    throw std::runtime_error(std::string("sqlite: ") + what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

}  // namespace

// The largest of the remembered group sizes, and at least 1. With sizes 1, 4 and 2 remembered the
// next group aims for 4, so one small group does not end the gathering while a larger one is still
// remembered.
std::size_t GroupGathering::expected() const {
    return std::max<std::size_t>(1, *std::max_element(recent_.begin(), recent_.end()));
}

// A lone writer gains nothing by waiting, so an expected size of 1 gives no wait. Otherwise a
// group may wait as long as the last flush took, up to kLimit: after a flush of 300 microseconds
// the wait is 300 microseconds, or kLimit if that is less.
std::chrono::microseconds GroupGathering::wait_limit() const {
    return expected() > 1 ? std::min(took_, kLimit) : std::chrono::microseconds(0);
}

// Overwrites the oldest remembered size, since next_ runs round the array. The time is the last
// one alone, not an average, so the wait follows the disk's present speed.
void GroupGathering::committed(std::size_t writes, std::chrono::microseconds took) {
    recent_[next_++ % recent_.size()] = writes;
    took_ = took;
}

// One open database handle with its prepared statements.
class SqliteStorage::Connection {
public:
    // NOMUTEX turns off SQLite's own locking of the handle, so a connection may be used by one
    // thread at a time. The pool's leases and the writer's private connection keep to that.
    explicit Connection(const std::string& path) {
        const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
        if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
            std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
            // SQLite usually hands back a handle even when opening fails, and it has to be closed.
            // The message is copied first because it lives in the handle.
            sqlite3_close(db_);
            throw std::runtime_error("sqlite: cannot open " + path + ": " + msg);
        }
        sqlite3_busy_timeout(db_, kBusyTimeoutMs);
        try {
            exec("PRAGMA journal_mode = WAL");
            // Every commit reaches the disk before the answer goes out.
            exec("PRAGMA synchronous = FULL");
            // Foreign keys are off by default and set per connection, so every connection has to
            // ask for them. delete_player's order of statements depends on this.
            exec("PRAGMA foreign_keys = ON");
        } catch (...) {
            // The destructor does not run for an object whose constructor throws, so the handle is
            // closed here.
            sqlite3_close(db_);
            throw;
        }
    }

    ~Connection() {
        // Statements go first: sqlite3_close refuses to close a handle that still has unfinalized
        // statements.
        for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
        sqlite3_close(db_);
    }

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs one or several statements without caching them, and ignores rows. It suits schema text
    // and transaction control; values cannot be bound.
    void exec(const char* sql) {
        char* err = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
            std::string msg = err ? err : "unknown error";
            sqlite3_free(err);
            throw std::runtime_error(std::string("sqlite: ") + msg);
        }
    }

    // Compiles a text once per connection and returns the same statement from then on. The lookup
    // compares addresses, not characters, so the text must stay in place as long as the connection
    // lives. A temporary string's buffer could be reused for other SQL, and the old statement
    // would be returned for it. Literals and the results of sqlite_text meet this rule.
    sqlite3_stmt* prepare(const char* sql) {
        auto it = statements_.find(sql);
        if (it != statements_.end()) return it->second;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
            fail(db_, "prepare");
        }
        statements_.emplace(sql, stmt);
        return stmt;
    }

    sqlite3* db() const { return db_; }

private:
    sqlite3* db_ = nullptr;
    // Keyed by the address of the statement's literal text.
    std::unordered_map<const char*, sqlite3_stmt*> statements_;
};

namespace {

// A prepared statement in use: bound on creation, reset on destruction.
class Query {
public:
    // Two live Query objects with the same text on one connection would share one statement and
    // disturb each other's rows, so callers keep each Query in a narrow scope.
    Query(SqliteStorage::Connection& conn, const char* sql) : conn_(conn), stmt_(conn.prepare(sql)) {}
    ~Query() {
        // The reset ends the statement's read, so it does not hold an old snapshot open. Clearing
        // the bindings matters because statements are reused: a parameter the next user leaves
        // unbound must be NULL, as the ledger's ref is in create_user, not the previous value.
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    // Parameters count from 1, while result columns count from 0. SQLITE_TRANSIENT makes SQLite
    // copy the text, so temporaries such as std::string("consume") may be bound. An empty string
    // is stored as an empty text, not as NULL.
    Query& bind(int i, const std::string& text) {
        if (sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK) {
            fail(conn_.db(), "bind");
        }
        return *this;
    }
    Query& bind(int i, std::int64_t value) {
        if (sqlite3_bind_int64(stmt_, i, value) != SQLITE_OK) fail(conn_.db(), "bind");
        return *this;
    }
    int columns() const { return sqlite3_column_count(stmt_); }

    // True while a row is available.
    bool step() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        fail(conn_.db(), "step");
    }

    // Runs a statement that may break a uniqueness constraint; false when it does.
    bool step_unique() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_DONE || rc == SQLITE_ROW) return true;
        // The extended code tells a duplicate key from the other constraints. A failed CHECK, such
        // as a negative balance, or a broken foreign key is not a duplicate and is thrown.
        if (sqlite3_extended_errcode(conn_.db()) == SQLITE_CONSTRAINT_PRIMARYKEY ||
            sqlite3_extended_errcode(conn_.db()) == SQLITE_CONSTRAINT_UNIQUE) {
            return false;
        }
        fail(conn_.db(), "step");
    }

    std::int64_t integer(int col) const { return sqlite3_column_int64(stmt_, col); }
    std::string text(int col) const {
        // The text is fetched before its length, because fetching may convert the value and change
        // the byte count. NULL becomes an empty string here; rows_of checks the column type itself
        // where the difference matters.
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))) : std::string();
    }

private:
    SqliteStorage::Connection& conn_;
    sqlite3_stmt* stmt_;
};

using namespace sqlite_sql;

// Forgets the cached copies a write may have changed once it is done, thrown or not.
class Forget {
public:
    // Keeps the address of uid, not a copy, so the string must outlive this object. Declare it
    // before the write runs: its destructor then works after the commit, and a read that refilled
    // the cache from the old row meanwhile is dropped too.
    Forget(UserCache& users, const std::string& uid) : users_(users), uid_(&uid) {}
    explicit Forget(UserCache& users) : users_(users) {}
    ~Forget() {
        if (uid_) {
            users_.forget(*uid_);
        } else {
            users_.forget_all();
        }
    }
    Forget(const Forget&) = delete;
    Forget& operator=(const Forget&) = delete;

private:
    UserCache& users_;
    const std::string* uid_ = nullptr;
};

}  // namespace

// The one writer of this process. A write is a function that runs on the
// writer's connection inside a transaction and says whether its changes stay
// (false: they are rolled back, the others' stay). Writes go into groups: one
// BEGIN IMMEDIATE, one savepoint per write, one COMMIT, so one flush for all of
// them. A group's writes run the moment they arrive, while the group gathers
// (see GroupGathering), so that only the COMMIT is left once its last write is
// in. Callers wait until their group is committed; synchronous=FULL makes that
// commit durable. When a group cannot commit (disk full, I/O error, another
// process holding the lock past the busy timeout), each of its writes is run
// again in a transaction of its own, so one failing write fails only its caller.
class SqliteStorage::Writer {
public:
    using Fn = std::function<bool(Connection&)>;

    Writer(const std::string& path, UserCache& users) : turn_(turn_file(path)), conn_(path), users_(users) {
        // Checkpoints run on the writer's thread between two groups (see checkpoint), never inside a commit.
        sqlite3_wal_autocheckpoint(conn_.db(), 0);
        // This must follow the call above. SQLite implements automatic checkpoints through the
        // same single hook, so setting them to zero afterwards would remove walGrew and the log's
        // length would stay unknown.
        sqlite3_wal_hook(conn_.db(), &Writer::walGrew, this);
        // Started last, when every member the loop uses has been constructed.
        thread_ = std::thread([this] { loop(); });
    }

    // The loop leaves only when it is stopping and the queue is empty, so writes already queued
    // are still committed and their callers answered before join returns.
    ~Writer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Runs fn in the next group; returns once that group is on disk. Rethrows what fn threw, or the
    // error that kept its transaction from committing.
    void run(const Fn& fn) {
        // The job lives on this caller's stack, which is sound because the call does not return
        // before the job is done. It must not be called from the writer's thread, from a write
        // function or a submitted write's answer: the writer would wait for itself forever.
        Job job;
        job.fn = &fn;
        enqueue(&job);
        // Woken by the writer's count of groups, never through the job itself: the writer does not touch a
        // job once it is marked done, since its caller may be gone by then.
        for (auto seen = committed_.load(std::memory_order_acquire); !job.done.load(std::memory_order_acquire);
             seen = committed_.load(std::memory_order_acquire)) {
            // The count was read before done was checked. If the group finishes between the two,
            // the count no longer equals seen and the wait returns at once, so the wake-up cannot
            // be missed.
            committed_.wait(seen, std::memory_order_acquire);
        }
        if (job.error) std::rethrow_exception(job.error);
    }

    std::uint64_t groups() const { return committed_.load(std::memory_order_acquire); }

    // Runs fn in the next group and returns at once; then is called on the writer's thread once that group is
    // on disk, with what fn threw or what kept the transaction from committing.
    void submit(Fn fn, std::function<void(std::exception_ptr)> then) {
        // The job outlives this call, so it is on the heap and owns its function. The writer
        // deletes it after calling then.
        auto* job = new Job;
        job->owned = std::move(fn);
        job->fn = &job->owned;
        job->then = std::move(then);
        enqueue(job);
    }

    // Writes queued for the next group.
    std::size_t waiting() {
        std::lock_guard lock(mutex_);
        return queue_.size();
    }

private:
    // error is written by the writer before done is set with release order, and read by run after
    // it sees done with acquire order, so it needs no lock.
    struct Job {
        const Fn* fn = nullptr;
        std::exception_ptr error;
        std::atomic<bool> done{false};
        Fn owned;                                      // a submitted write's own function
        std::function<void(std::exception_ptr)> then;  // set: submitted, the writer answers and deletes it
    };

    void enqueue(Job* job) {
        std::lock_guard lock(mutex_);
        queue_.push_back(job);
        // The writer sleeps for a first write, or between the writes of a group it gathers.
        if (queue_.size() == 1) wake_.notify_one();
    }

    // One pass makes one group: wait for a first write, take the turn among processes, gather and
    // run writes, commit, drop the turn, then answer the callers. Counting the commit for the
    // caches precedes every answer, and a checkpoint comes after them.
    void loop() {
        std::vector<Job*> group, arrived;
        GroupGathering gathering;
        while (true) {
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
                if (queue_.empty()) return;  // stopping, nothing left
            }
            const auto start = std::chrono::steady_clock::now();
            // Counted from before the turn is taken, so time spent waiting for another process
            // uses up the gathering time. Writes have been queueing meanwhile anyway.
            const auto until = start + gathering.wait_limit();
            const std::size_t expected = gathering.expected();
            std::chrono::steady_clock::duration flush{};
            {
                const Turn turn(turn_);
                // A failed begin does not end the pass: the queue is still taken once, so that its
                // writes are run alone and their callers get a result.
                bool open = begin();
                // The writes that came meanwhile run as they come, until the group is as large as expected or the
                // wait is over; later ones go into the next group.
                while (true) {
                    {
                        std::unique_lock lock(mutex_);
                        // The first pass finds a write queued and does not wait. With 4 expected
                        // and 2 in the group, the writer sleeps until another arrives or the time
                        // is over; once stopping it does not sleep at all.
                        if (queue_.empty() && open && group.size() < expected && !stopping_) {
                            wake_.wait_until(lock, until, [&] { return stopping_ || !queue_.empty(); });
                        }
                        if (queue_.empty()) break;
                        // Takes the whole queue, so a group can exceed the expected size: with 4
                        // expected and 6 queued, all 6 share the commit. The functions then run
                        // without the mutex, and callers can go on queueing.
                        arrived.swap(queue_);
                    }
                    for (Job* j : arrived) {
                        group.push_back(j);
                        // Once the transaction is lost, the remaining writes are only added to the
                        // group; runEachAlone runs them all.
                        if (open) open = runInGroup(*j);
                    }
                    arrived.clear();
                    if (group.size() >= expected || !open) break;
                }
                const auto committing = std::chrono::steady_clock::now();
                // Every write of the group is repeated, also those that had succeeded, since their
                // changes went with the group's transaction.
                if (!open || !commit()) runEachAlone(group);
                // Measures the commit without the gathering before it, so the waits do not
                // lengthen themselves from group to group. When writes were run alone, their time
                // is included.
                flush = std::chrono::steady_clock::now() - committing;
            }
            // Counted for the other processes' caches before anyone is answered.
            users_.committed();
            const auto took = std::chrono::steady_clock::now() - start;
            gathering.committed(group.size(), std::chrono::duration_cast<std::chrono::microseconds>(flush));
            observe_group_commit(group.size(), std::chrono::duration<double>(took).count());
            for (Job* j : group) {
                if (j->then) {
                    try {
                        j->then(j->error);
                    } catch (...) {
                        // The caller's answer failed; the writer goes on.
                    }
                    delete j;
                } else {
                    // The last touch of a waiting caller's job. Its stack frame may vanish the
                    // moment done is seen.
                    j->done.store(true, std::memory_order_release);
                }
            }
            // Raised once per group, after all its jobs are marked. Raising it earlier could wake
            // a caller that finds its job unfinished and sleeps on the new count, with no further
            // group to wake it.
            committed_.fetch_add(1, std::memory_order_release);
            committed_.notify_all();
            group.clear();
            if (walPages_ >= kCheckpointPages) checkpoint();
        }
    }

    // Copies the log into the database file once it holds kCheckpointPages, after the group's callers are
    // answered: SQLite starts the log over only once it is wholly copied, so the writer's next write starts it
    // from the beginning, over space the file already has. (Checkpoints on a thread beside the writer never
    // caught up with a writer that never pauses: the log grew without end under steady writes, 2 GB in 8 s of
    // spends, and each commit that made the file longer cost its flush more.) Readers still on the log are not
    // waited for: what they hold is copied on a later turn.
    void checkpoint() {
        // With no busy timeout a checkpoint that meets a reader gives up at once. With the usual
        // one, a long read could hold up every queued write for ten seconds.
        sqlite3_busy_timeout(conn_.db(), 0);
        if (sqlite3_wal_checkpoint_v2(conn_.db(), nullptr, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr) == SQLITE_OK) {
            // Left as it is on failure, so the next group that finds the log still long tries
            // again.
            walPages_ = 0;
        }
        // Restored on both outcomes, because the next BEGIN IMMEDIATE relies on waiting for locks.
        sqlite3_busy_timeout(conn_.db(), kBusyTimeoutMs);
    }

    // The writers of every process on the file take turns on a lock file of its own, woken by the kernel the
    // moment the turn is free: SQLite's own busy wait would poll in sleeps of up to 100 ms.
    static int turn_file(const std::string& path) {
        // An in-memory database or a URI name gets no lock file. The result -1 makes each Turn do
        // nothing.
        if (path.empty() || path == ":memory:" || path.rfind("file:", 0) == 0) return -1;
        return ::open((path + "-writer").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    }

    class Turn {
    public:
        explicit Turn(int fd) : fd_(fd) {
            // A signal can interrupt the wait, which is then repeated. Another error ends the loop
            // without the turn; the database's own write lock and busy timeout still keep writers
            // apart.
            while (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
        ~Turn() {
            if (fd_ >= 0) ::flock(fd_, LOCK_UN);
        }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        int fd_;
    };

    // Opens a group's transaction; false when it cannot (its writes then run alone).
    bool begin() {
        try {
            // IMMEDIATE takes the write lock at the start. A deferred transaction that reads first
            // and writes later could be refused at its first write because another process had
            // committed in between.
            conn_.exec("BEGIN IMMEDIATE");
            return true;
        } catch (...) {
            return false;
        }
    }

    // Runs one write of the open group under a savepoint of its own; false when the group's transaction could
    // not go on (some errors end it), and every write of the group is then run alone.
    bool runInGroup(Job& j) {
        sqlite3* db = conn_.db();
        try {
            Query(conn_, "SAVEPOINT one_write").step();
            bool keep = false;
            try {
                keep = (*j.fn)(conn_);
            } catch (...) {
                // Kept for the caller instead of thrown on, so the other writes of the group
                // continue. keep is still false, so this write's changes are undone below.
                j.error = std::current_exception();
            }
            // Some errors, a full disk for one, make SQLite roll back the whole transaction.
            // Autocommit is then on again, the savepoint is gone, and the earlier writes of the
            // group are lost as well.
            if (sqlite3_get_autocommit(db)) return false;
            if (!keep) Query(conn_, "ROLLBACK TO one_write").step();
            // Needed after a rollback too: ROLLBACK TO undoes the changes but leaves the savepoint
            // on the stack, where it would pile up write by write.
            Query(conn_, "RELEASE one_write").step();
            return true;
        } catch (...) {
            if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            return false;
        }
    }

    bool commit() {
        sqlite3* db = conn_.db();
        try {
            conn_.exec("COMMIT");
            return true;
        } catch (...) {
            // A COMMIT refused because of a lock leaves the transaction open. It has to end here,
            // or the next BEGIN would fail inside it.
            if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            return false;
        }
    }

    // Each write gets its own transaction and its own error. Results and errors of the first
    // attempt are void, which is why error is cleared and why the write functions must be
    // repeatable: they may change the database and their captured results, but do nothing else
    // that must happen once.
    void runEachAlone(const std::vector<Job*>& group) {
        sqlite3* db = conn_.db();
        if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        for (Job* j : group) {
            j->error = nullptr;
            try {
                conn_.exec("BEGIN IMMEDIATE");
                const bool keep = (*j->fn)(conn_);
                // A refused write is not an error: its transaction is rolled back and the
                // function's captured result tells the caller why.
                conn_.exec(keep ? "COMMIT" : "ROLLBACK");
            } catch (...) {
                j->error = std::current_exception();
                if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            }
        }
    }

    // After each commit: the log's length in pages.
    static int walGrew(void* self, sqlite3*, const char*, int pages) {
        // SQLite calls this inside the commit, on the thread that commits, so walPages_ needs no
        // lock. It only notes the length; the copying waits until the callers are answered.
        static_cast<Writer*>(self)->walPages_ = pages;
        return SQLITE_OK;
    }

    static constexpr int kCheckpointPages = 8000;  // 32 MB of log with 4 KB pages

    // Declared before the connection and therefore closed after it. Closing the descriptor also
    // gives up a lock still held through it.
    struct TurnFile {
        int fd;
        ~TurnFile() {
            if (fd >= 0) ::close(fd);
        }
        operator int() const { return fd; }
    } turn_;
    Connection conn_;
    UserCache& users_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Job*> queue_;
    std::atomic<std::uint64_t> committed_{0};  // groups committed (or failed) so far
    int walPages_ = 0;                         // the log's length after the last commit (writer's thread)
    bool stopping_ = false;
    std::thread thread_;
};

// A pooled connection, handed back on destruction.
class SqliteStorage::Lease {
public:
    Lease(SqliteStorage& owner, std::unique_ptr<Connection> conn) : owner_(owner), conn_(std::move(conn)) {}
    ~Lease() {
        // A lease that was moved from holds no connection and hands nothing back, so one
        // connection cannot enter the pool twice.
        if (conn_) owner_.release(std::move(conn_));
    }
    Lease(Lease&& other) noexcept : owner_(other.owner_), conn_(std::move(other.conn_)) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease& operator=(Lease&&) = delete;

    Connection& operator*() { return *conn_; }

private:
    SqliteStorage& owner_;
    std::unique_ptr<Connection> conn_;
};

SqliteStorage::SqliteStorage(std::string path) : path_(std::move(path)), users_(path_) {
    // Connections are never shared between threads at once, and SQLite's allocation counters take a global lock on
    // every allocation: without them readers on every loop do not queue behind one mutex.
    static const int configured = [] {
        // SQLite accepts this setting only before it is initialized, and it holds for the whole
        // process. The static variable makes it run once, before the first storage opens a
        // connection.
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return sqlite3_initialize();
    }();
    (void)configured;
    create_tables();
}

// Creates or upgrades everything in one transaction, so a failure leaves the file as it was. BEGIN
// IMMEDIATE makes servers starting together on one file go one after another, and the later one
// finds the tables finished.
void SqliteStorage::create_tables() {
    auto lease = acquire();
    (*lease).exec("BEGIN IMMEDIATE");
    try {
        std::int64_t version = 0;
        {
            Query q(*lease, "PRAGMA user_version");
            if (q.step()) version = q.integer(0);
        }
        // Checked before anything is changed, so an older server leaves a newer file untouched.
        if (version > kSchemaVersion) {
            throw std::runtime_error("sqlite: the database schema (version " + std::to_string(version) +
                                     ") is newer than this server's (version " + std::to_string(kSchemaVersion) + ")");
        }
        (*lease).exec(kSchema);
        // Version 0 is a fresh file, whose ledger the schema text has just made with a nullable
        // uid. Versions 1 and 2 still have NOT NULL, and their rows are copied into the new table
        // with their ids.
        if (version > 0 && version < 3) (*lease).exec(kLedgerWithoutOwner);
        // Version 5: the console's grants name their operator and reason.
        bool named = false;
        {
            Query q(*lease, "SELECT 1 FROM pragma_table_info('ledger') WHERE name = 'operator'");
            named = q.step();
        }
        // Looks at the table rather than the version: a fresh ledger has the columns already,
        // while one just made again for version 3 does not. It must come after that step, which
        // copies neither column.
        if (!named) {
            (*lease).exec("ALTER TABLE ledger ADD COLUMN operator TEXT; ALTER TABLE ledger ADD COLUMN reason TEXT");
        }
        (*lease).exec(kAnalyticsSchema);
        (*lease).exec(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
        (*lease).exec("COMMIT");
    } catch (...) {
        sqlite3_exec((*lease).db(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    // Started after the commit, so no write meets tables that are not there yet. The writer opens
    // a connection of its own, outside the pool.
    writer_ = std::make_unique<Writer>(path_, users_);
}

// The writer finishes what is queued before the pool closes.
SqliteStorage::~SqliteStorage() { writer_.reset(); }

// Reuses the connection handed back last, whose statements and page cache are the warmest. When
// none is idle it opens another, without an upper limit, so the pool grows to the largest number
// of leases held at once.
SqliteStorage::Lease SqliteStorage::acquire() {
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            auto conn = std::move(idle_.back());
            idle_.pop_back();
            return Lease(*this, std::move(conn));
        }
    }
    // Opened without the mutex, since it touches the disk and would hold up every other lease. It
    // is counted after it opened, so a failed open leaves open_ unchanged.
    auto conn = std::make_unique<Connection>(path_);
    {
        std::lock_guard lock(mutex_);
        ++open_;
    }
    return Lease(*this, std::move(conn));
}

void SqliteStorage::release(std::unique_ptr<Connection> conn) {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(conn));
}

// Adds the user and, when there are initial items, a ledger row for them, both or neither. Returns
// false when the uid is taken and changes nothing then. A negative initial amount counts as 0.
bool SqliteStorage::create_user(const std::string& uid, const std::string& token_hash, const Registration& reg,
                                std::int64_t initial_items) {
    if (initial_items < 0) initial_items = 0;
    bool created = false;
    writer_->run([&](Connection& conn) {
        created = false;
        const std::int64_t t = now();
        {
            Query q(conn,
                    "INSERT INTO users (uid, token_hash, item, app_ver, platform, model, platform_ver, device_id, "
                    "created_at)"
                    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
            q.bind(1, uid).bind(2, token_hash).bind(3, initial_items).bind(4, reg.app_ver).bind(5, reg.platform);
            q.bind(6, reg.model).bind(7, reg.platform_ver).bind(8, reg.device_id).bind(9, t);
            if (!q.step_unique()) return false;
        }
        if (initial_items > 0) {
            Query q(conn, kInsertLedger);
            // Parameter 3, the ref, stays unbound and is stored as NULL. The delta and the balance
            // are the same here because the user starts from nothing: 10 initial items give delta
            // 10 and balance 10.
            q.bind(1, uid).bind(2, std::string("register")).bind(4, std::string()).bind(5, initial_items);
            q.bind(6, initial_items).bind(7, t);
            q.step();
        }
        created = true;
        return true;
    });
    return created;
}

std::uint64_t SqliteStorage::groups_committed() const { return writer_->groups(); }

// read_user is handed over as the way to load the row. Every write here that changes what it reads
// has to make the cache forget the user.
std::optional<User> SqliteStorage::find_user(const std::string& uid) {
    return users_.find(uid, [&] { return read_user(uid); });
}

// Reads the row on a leased connection, past the cache. A ban is a row in player_bans, turned into
// a flag by the same query, and a NULL deal token becomes an empty one.
std::optional<User> SqliteStorage::read_user(const std::string& uid) {
    auto lease = acquire();
    Query q(*lease,
            "SELECT uid, token_hash, item, consume_count, profile,"
            " EXISTS (SELECT 1 FROM player_bans b WHERE b.uid = users.uid), COALESCE(deal_token, '')"
            " FROM users WHERE uid = ?1");
    q.bind(1, uid);
    if (!q.step()) return std::nullopt;
    User u;
    u.uid = q.text(0);
    u.token_hash = q.text(1);
    u.item = q.integer(2);
    u.consume_count = q.integer(3);
    u.profile = q.text(4);
    u.banned = q.integer(5) != 0;
    u.deal_token = q.text(6);
    return u;
}

std::optional<ItemState> SqliteStorage::issue_deal_token(const std::string& uid, const std::string& deal_token) {
    // A token stays the user's until a spend replaces it, so asking again is a read. Readers see a commit only
    // once it is on disk, so the token answered here can never be lost.
    {
        const auto user = find_user(uid);
        if (!user) return std::nullopt;
        // The usual case ends here without a write. Only a user without a token goes on to the
        // writer.
        if (!user->deal_token.empty()) return ItemState{user->item, user->consume_count, user->deal_token};
    }
    std::optional<ItemState> state;
    const Forget forget(users_, uid);
    writer_->run([&](Connection& conn) {
        state.reset();
        // Another ask may have written a token since the read: that one stays.
        Query q(conn,
                "UPDATE users SET deal_token = COALESCE(NULLIF(deal_token, ''), ?2) WHERE uid = ?1"
                " RETURNING item, consume_count, deal_token");
        q.bind(1, uid).bind(2, deal_token);
        // No row means the user was deleted after the read above, and the answer is nothing.
        if (!q.step()) return false;
        state = ItemState{q.integer(0), q.integer(1), q.text(2)};
        // Runs the RETURNING statement to its end rather than resetting it while it is still in
        // progress.
        while (q.step()) {
        }
        return true;
    });
    return state;
}

namespace {

// One spend on the writer's connection (see Storage::consume); false when it spends nothing. With a token_hash
// the call is authenticated here, in the spend's own transaction (see Storage::consume_checked_then).
bool spend(SqliteStorage::Connection& conn, const std::string& uid, const std::string* token_hash,
           const std::string& deal_token, const std::string& transaction_id, const std::string& product_id,
           const std::string& next_deal_token, ConsumeResult& result) {
    // Cleared first, because an earlier attempt in a failed group may have filled it.
    result = ConsumeResult{};
    std::string current;
    {
        Query q(conn, kSelectSpender);
        q.bind(1, uid);
        if (!q.step()) return false;
        // A wrong token and a ban look the same to the caller: the result stays as constructed,
        // without balance or deal token. The comparison takes constant time, so its duration does
        // not show how much of the hash matched. Without a token_hash the ban is not looked at
        // either.
        if (token_hash && (!constant_time_equal(q.text(3), *token_hash) || q.integer(4) != 0)) return false;
        result.state.my_item = q.integer(0);
        result.state.consume_count = q.integer(1);
        current = q.text(2);
    }
    // A refused call keeps the current deal token, so the client may still use it.
    result.state.deal_token = current;

    bool used = false;
    {
        Query q(conn, kSpentBefore);
        q.bind(1, uid).bind(2, transaction_id);
        used = q.step();
    }
    // The shared rules decide from the balance, the deal token and whether the id was spent
    // before. The function passed along tells them whether this id is the user's latest spend, and
    // its query runs only if they call it.
    const auto answer = consume_without_spending(result.state, deal_token, used, [&] {
        Query q(conn, "SELECT ref FROM ledger WHERE uid = ?1 AND kind = 'consume' ORDER BY id DESC LIMIT 1");
        q.bind(1, uid);
        return q.step() && q.text(0) == transaction_id;
    });
    if (answer) {
        result.status = *answer;
        return false;
    }
    // One call spends one item: from 5 items the user row and the ledger row both get balance 4,
    // and the ledger delta is -1. The CHECK constraints refuse a balance below zero.
    const std::int64_t balance = result.state.my_item - 1;
    {
        Query q(conn, kSpend);
        q.bind(1, uid).bind(2, balance).bind(3, next_deal_token);
        q.step();
    }
    {
        Query q(conn, kInsertLedger);
        q.bind(1, uid).bind(2, std::string("consume")).bind(3, transaction_id).bind(4, product_id);
        q.bind(5, std::int64_t{-1}).bind(6, balance).bind(7, now());
        q.step();
    }
    result.status = ConsumeStatus::consumed;
    // The result takes the new values only after both statements succeeded. Until then it
    // describes the state before the spend.
    result.state.my_item = balance;
    result.state.consume_count += 1;
    result.state.deal_token = next_deal_token;
    return true;
}

}  // namespace

ConsumeResult SqliteStorage::consume(const std::string& uid, const std::string& deal_token,
                                     const std::string& transaction_id, const std::string& product_id,
                                     const std::string& next_deal_token) {
    // Captured by reference, which holds because run blocks until the group is committed. The
    // submitted spends below cannot do this.
    ConsumeResult result;
    const Forget forget(users_, uid);
    writer_->run([&](Connection& conn) {
        return spend(conn, uid, nullptr, deal_token, transaction_id, product_id, next_deal_token, result);
    });
    return result;
}

void SqliteStorage::consume_then(std::string uid, std::string deal_token, std::string transaction_id,
                                 std::string product_id, std::string next_deal_token, Consumed done) {
    submit_spend(std::move(uid), std::nullopt, std::move(deal_token), std::move(transaction_id), std::move(product_id),
                 std::move(next_deal_token), std::move(done));
}

void SqliteStorage::consume_checked_then(std::string uid, std::string token_hash, std::string deal_token,
                                         std::string transaction_id, std::string product_id,
                                         std::string next_deal_token, Consumed done) {
    submit_spend(std::move(uid), std::move(token_hash), std::move(deal_token), std::move(transaction_id),
                 std::move(product_id), std::move(next_deal_token), std::move(done));
}

// Shared by both submitted forms; without a token_hash the call is not authenticated here. Returns
// at once, and done runs later on the writer's thread, so it should be short and must not start a
// blocking write.
void SqliteStorage::submit_spend(std::string uid, std::optional<std::string> token_hash, std::string deal_token,
                                 std::string transaction_id, std::string product_id, std::string next_deal_token,
                                 Consumed done) {
    // Shared between the write and its answer, which run after this function has returned. For the
    // same reason the strings are captured by value.
    auto result = std::make_shared<ConsumeResult>();
    writer_->submit(
        [=](Connection& conn) {
            return spend(conn, uid, token_hash ? &*token_hash : nullptr, deal_token, transaction_id, product_id,
                         next_deal_token, *result);
        },
        [this, uid, result, done = std::move(done)](std::exception_ptr error) {
            // Before done, so that whoever acts on the answer does not read the balance from
            // before the spend. It also runs when the write failed, where forgetting costs one
            // more read.
            users_.forget(uid);
            done(*result, error);
        });
}

// Adds amount to the user's items once per uid, kind and ref. The ledger's unique index decides,
// not a query beforehand. An unknown user leaves the result as constructed. A repeated grant
// reports already_granted with the present balance.
GrantResult SqliteStorage::grant_once(const std::string& uid, const std::string& kind, const std::string& ref,
                                      std::int64_t amount, const GrantSpacing& spacing) {
    GrantResult result;
    const std::int64_t at = spacing.now > 0 ? spacing.now : now();
    const Forget forget(users_, uid);
    writer_->run([&](Connection& conn) {
        result = GrantResult{};
        {
            Query q(conn, kSelectItems);
            q.bind(1, uid);
            if (!q.step()) return false;
            result.my_item = q.integer(0);
        }
        if (spacing.min_gap > 0) {
            Query q(conn, "SELECT COALESCE(MAX(created_at), 0) FROM ledger WHERE uid = ?1 AND kind = ?2");
            q.bind(1, uid).bind(2, kind);
            // With a gap of 60 and the last grant of this kind at 1000, a grant at 1059 is
            // refused, since 59 is less than 60, and one at 1060 goes through. Without an earlier
            // grant the last time counts as 0.
            if (q.step() && at - q.integer(0) < spacing.min_gap) {
                result.status = GrantStatus::already_granted;
                return false;
            }
        }
        const std::int64_t balance = result.my_item + amount;
        {
            Query q(conn, kInsertLedger);
            q.bind(1, uid)
                .bind(2, kind)
                .bind(3, ref)
                .bind(4, std::string())
                .bind(5, amount)
                .bind(6, balance)
                .bind(7, at);
            // The ledger row goes in before the balance changes, so a duplicate ref ends the write
            // with the items untouched. An amount that would take the balance below zero breaks
            // the CHECK and is thrown instead.
            if (!q.step_unique()) {
                result.status = GrantStatus::already_granted;
                return false;
            }
        }
        {
            Query q(conn, "UPDATE users SET item = ?2 WHERE uid = ?1");
            q.bind(1, uid).bind(2, balance);
            q.step();
        }
        result.status = GrantStatus::granted;
        result.my_item = balance;
        return true;
    });
    return result;
}

// Returns the id the install is known by from now on. A known id is refreshed; an empty one, or
// one the table does not have, is replaced by new_id, so a client's invented id is not adopted.
std::string SqliteStorage::register_install(const std::string& known_id, const std::string& new_id,
                                            const std::string& platform, const std::string& language,
                                            const std::string& app_ver) {
    std::string id;
    writer_->run([&](Connection& conn) {
        const std::int64_t t = now();
        if (!known_id.empty()) {
            Query q(conn, "UPDATE installs SET platform = ?2, language = ?3, app_ver = ?4, seen_at = ?5 WHERE id = ?1");
            q.bind(1, known_id).bind(2, platform).bind(3, language).bind(4, app_ver).bind(5, t);
            q.step();
            // The count of changed rows shows whether the id exists, which saves a SELECT. SQLite
            // counts a matched row even if its values stay the same.
            if (sqlite3_changes(conn.db()) > 0) {
                id = known_id;
                return true;
            }
        }
        Query q(conn,
                "INSERT INTO installs (id, platform, language, app_ver, created_at, seen_at) VALUES (?1, ?2, ?3, ?4, "
                "?5, ?5)");
        q.bind(1, new_id).bind(2, platform).bind(3, language).bind(4, app_ver).bind(5, t);
        if (!q.step_unique()) throw std::runtime_error("install id collision");
        id = new_id;
        return true;
    });
    return id;
}

// True for the first mark of a user and campaign, false for each repeat. The primary key decides,
// so two calls at the same time cannot both be first.
bool SqliteStorage::mark_campaign(const std::string& uid, const std::string& campaign) {
    bool first = false;
    writer_->run([&](Connection& conn) {
        Query q(conn, "INSERT INTO campaign_marks (uid, campaign, created_at) VALUES (?1, ?2, ?3)");
        q.bind(1, uid).bind(2, campaign).bind(3, now());
        first = q.step_unique();
        return first;
    });
    return first;
}

// Registration, spends and grants each write their delta, so this total can be held against
// users.item. A user without rows gives 0.
std::int64_t SqliteStorage::ledger_sum(const std::string& uid) {
    auto lease = acquire();
    Query q(*lease, "SELECT COALESCE(SUM(delta), 0) FROM ledger WHERE uid = ?1");
    q.bind(1, uid);
    return q.step() ? q.integer(0) : 0;
}

void SqliteStorage::start_video(const std::string& session, std::int64_t started_at, std::int64_t expired_before) {
    writer_->run([&](Connection& conn) {
        {
            // Each start clears the expired sessions, confirmed or not, which keeps the table
            // small without a timer.
            Query q(conn, "DELETE FROM video_sessions WHERE started_at < ?1");
            q.bind(1, expired_before);
            q.step();
        }
        Query q(conn,
                "INSERT INTO video_sessions (session, started_at, confirmed) VALUES (?1, ?2, 0) "
                "ON CONFLICT(session) DO UPDATE SET started_at = excluded.started_at WHERE confirmed = 0");
        // Starting an unconfirmed session again moves its start time. The WHERE on the conflict
        // leaves a confirmed one alone, so a second start cannot make it claimable again.
        q.bind(1, session).bind(2, started_at);
        q.step();
        return true;
    });
}

// Confirms a session once. With started_by 970 and expired_before 100, a start at 50 is unknown,
// one at 980 is too early, and one at 970 is claimed; a second claim of that one finds it used.
// Check and update share the writer's transaction, so two claims cannot both succeed.
VideoClaim SqliteStorage::claim_video(const std::string& session, std::int64_t started_by,
                                      std::int64_t expired_before) {
    VideoClaim claim = VideoClaim::unknown;
    writer_->run([&](Connection& conn) {
        claim = VideoClaim::unknown;
        std::int64_t started_at = 0, confirmed = 0;
        {
            Query q(conn, "SELECT started_at, confirmed FROM video_sessions WHERE session = ?1");
            q.bind(1, session);
            if (!q.step()) return false;
            started_at = q.integer(0);
            confirmed = q.integer(1);
        }
        // Expiry is checked here as well, since expired rows stay until the next start_video
        // removes them.
        if (started_at < expired_before) return false;
        if (confirmed != 0) {
            claim = VideoClaim::used;
            return false;
        }
        if (started_at > started_by) {
            claim = VideoClaim::too_early;
            return false;
        }
        Query q(conn, "UPDATE video_sessions SET confirmed = 1 WHERE session = ?1");
        q.bind(1, session);
        q.step();
        claim = VideoClaim::claimed;
        return true;
    });
    return claim;
}

void SqliteStorage::put_document(const std::string& name, const std::string& body) {
    writer_->run([&](Connection& conn) {
        Query q(conn,
                "INSERT INTO documents (name, body, updated_at) VALUES (?1, ?2, ?3)"
                " ON CONFLICT(name) DO UPDATE SET body = excluded.body, updated_at = excluded.updated_at");
        q.bind(1, name).bind(2, body).bind(3, now());
        q.step();
        return true;
    });
}

namespace {

// The SQLite text of a statement written with $N parameters: ?N, made once per statement.
const char* sqlite_text(const char* sql) {
    // Any thread may ask, so the map has a lock. Entries are not erased and an unordered_map does
    // not move its elements, so the returned pointer stays valid. That steady address is also what
    // Connection::prepare needs as its key. Only the sign changes: $12 becomes ?12.
    static std::mutex mutex;
    static std::unordered_map<const char*, std::string> texts;
    std::lock_guard lock(mutex);
    auto it = texts.find(sql);
    if (it == texts.end()) {
        std::string text = sql;
        for (std::size_t i = 0; i + 1 < text.size(); ++i) {
            if (text[i] == '$' && text[i + 1] >= '0' && text[i + 1] <= '9') text[i] = '?';
        }
        it = texts.emplace(sql, std::move(text)).first;
    }
    return it->second.c_str();
}

void bind_all(Query& q, const std::vector<SqlValue>& params) {
    for (std::size_t i = 0; i < params.size(); ++i) {
        // The first value goes to parameter 1. The variant's own type picks the text or the
        // integer form of bind.
        std::visit([&](const auto& v) { q.bind(static_cast<int>(i + 1), v); }, params[i]);
    }
}

// stmt must be the statement q runs; it is passed separately because Query does not give it out.
// Integers come back as text, and NULL as an empty optional, distinct from an empty string.
std::vector<SqlRow> rows_of(Query& q, sqlite3_stmt* stmt) {
    std::vector<SqlRow> rows;
    while (q.step()) {
        SqlRow row;
        const int n = sqlite3_column_count(stmt);
        for (int c = 0; c < n; ++c) {
            if (sqlite3_column_type(stmt, c) == SQLITE_NULL) {
                row.emplace_back(std::nullopt);
            } else {
                row.emplace_back(q.text(c));
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace

// Runs on a pooled connection, outside the writer, so it is meant for reads. A change made this
// way would skip the group commit and leave cached users stale; transact is the way for changes.
std::vector<SqlRow> SqliteStorage::query(const char* sql, const std::vector<SqlValue>& params) {
    auto lease = acquire();
    const char* text = sqlite_text(sql);
    Query q(*lease, text);
    bind_all(q, params);
    // Preparing the same text again returns the statement q already holds, not a second one.
    return rows_of(q, (*lease).prepare(text));
}

// Runs the steps in order in one write and returns the rows of each, or nothing when a step breaks
// a uniqueness constraint or a required step has no effect. Either case undoes all the steps;
// other errors are thrown.
std::optional<std::vector<std::vector<SqlRow>>> SqliteStorage::transact(const std::vector<SqlStep>& steps) {
    std::optional<std::vector<std::vector<SqlRow>>> out;
    // Steps that name the users or their bans may change any user (the schema has no trigger or cascade that
    // would reach them from another table).
    const bool names_users = std::any_of(steps.begin(), steps.end(), [](const SqlStep& step) {
        std::string sql = step.sql;
        std::transform(sql.begin(), sql.end(), sql.begin(), [](unsigned char c) { return std::tolower(c); });
        return sql.find("users") != std::string::npos || sql.find("player_bans") != std::string::npos;
    });
    std::optional<Forget> forget;
    // A step's text does not tell which user it touches, so the whole cache is dropped. Steps on
    // other tables leave it alone.
    if (names_users) forget.emplace(users_);
    writer_->run([&](Connection& conn) {
        out.emplace();
        for (const SqlStep& step : steps) {
            const char* text = sqlite_text(step.sql);
            // The running total is compared instead of sqlite3_changes, which keeps the count of
            // an earlier statement when the current one changes nothing itself, as a SELECT does.
            const int before = sqlite3_total_changes(conn.db());
            std::vector<SqlRow> rows;
            try {
                Query q(conn, text);
                bind_all(q, step.params);
                rows = rows_of(q, conn.prepare(text));
            } catch (const std::runtime_error&) {
                const int code = sqlite3_extended_errcode(conn.db());
                if (code != SQLITE_CONSTRAINT_PRIMARYKEY && code != SQLITE_CONSTRAINT_UNIQUE) throw;
                out.reset();
                return false;
            }
            // A required step passes if it returned a row or changed one. An UPDATE without
            // RETURNING passes by its changes, a SELECT by its rows.
            if (step.required && rows.empty() && sqlite3_total_changes(conn.db()) == before) {
                out.reset();
                return false;
            }
            out->push_back(std::move(rows));
        }
        return true;
    });
    return out;
}

std::optional<std::string> SqliteStorage::document(const std::string& name) {
    auto lease = acquire();
    Query q(*lease, "SELECT body FROM documents WHERE name = ?1");
    q.bind(1, name);
    if (!q.step()) return std::nullopt;
    return q.text(0);
}

// Stores a batch once per user, so a client that got no answer can send it again. False means the
// batch was there already and nothing was added.
bool SqliteStorage::store_events(const std::string& uid, const std::string& batch, std::int64_t received_day,
                                 const std::vector<StoredEvent>& events) {
    bool stored = false;
    writer_->run([&](Connection& conn) {
        stored = false;
        {
            Query q(conn, "INSERT INTO event_batches (uid, batch, day) VALUES (?1, ?2, ?3)");
            q.bind(1, uid).bind(2, batch).bind(3, received_day);
            // The batch is marked before its events go in, in the same transaction: either both
            // are kept or neither, and a failed store can be repeated.
            if (!q.step_unique()) return false;
        }
        const std::int64_t t = now();
        for (const StoredEvent& e : events) {
            {
                Query q(conn,
                        "INSERT INTO events (day, uid, name, label, ref, value, params, time, received_at)"
                        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
                q.bind(1, e.day).bind(2, uid).bind(3, e.name).bind(4, e.label).bind(5, e.ref).bind(6, e.value);
                q.bind(7, e.params).bind(8, e.time).bind(9, t);
                q.step();
            }
            // Several events of one day leave one row. The day is the event's own, so a batch sent
            // late still counts for the days its events carry.
            Query q(conn, "INSERT OR IGNORE INTO active_days (uid, day) VALUES (?1, ?2)");
            q.bind(1, uid).bind(2, e.day);
            q.step();
        }
        stored = true;
        return true;
    });
    return stored;
}

// Days before the given one go, the day itself stays: with 100, day 99 is deleted and day 100
// kept. Once a batch's mark is gone, the same batch would be stored again if it were resent.
void SqliteStorage::expire_events(std::int64_t day) {
    writer_->run([&](Connection& conn) {
        for (const char* sql : {"DELETE FROM events WHERE day < ?1", "DELETE FROM event_batches WHERE day < ?1",
                                "DELETE FROM active_days WHERE day < ?1"}) {
            Query q(conn, sql);
            q.bind(1, day);
            q.step();
        }
        return true;
    });
}

bool SqliteStorage::ready(std::string& reason) {
    try {
        auto lease = acquire();
        Query q(*lease, "PRAGMA user_version");
        const std::int64_t version = q.step() ? q.integer(0) : 0;
        // The version must match exactly. A newer server may have upgraded the file while this one
        // was running, and this one then reports itself as not ready.
        if (version != kSchemaVersion) {
            reason = "schema version " + std::to_string(version) + ", expected " + std::to_string(kSchemaVersion);
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        reason = e.what();
        return false;
    }
}

// The pool's numbers and the queue's length are taken under different locks, so they may belong to
// slightly different moments. The writer's own connection is not part of the pool's count.
StorageGauges SqliteStorage::gauges() {
    StorageGauges g;
    {
        std::lock_guard lock(mutex_);
        g.pool_idle = static_cast<std::int64_t>(idle_.size());
        g.pool_open = static_cast<std::int64_t>(open_);
    }
    g.writer_queue = static_cast<std::int64_t>(writer_->waiting());
    return g;
}

// Opens the lock file beside the database without taking the lock. Names without a file of their
// own leave fd_ as it is, and the methods then have nothing to lock.
SqliteServingTurn::SqliteServingTurn(const std::string& path) {
    if (path.empty() || path == ":memory:" || path.rfind("file:", 0) == 0) return;
    fd_ = ::open((path + "-serving").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) throw std::runtime_error("cannot open " + path + "-serving: " + std::strerror(errno));
}

SqliteServingTurn::~SqliteServingTurn() {
    // Closing gives up the lock. The kernel does the same when a process dies, so a crashed server
    // does not keep the turn.
    if (fd_ >= 0) ::close(fd_);
}

bool SqliteServingTurn::try_take() {
    // Without a lock file no other process is held to a turn, so it counts as taken.
    if (fd_ < 0) return true;
    int rc;
    // LOCK_NB returns at once when another process has the turn, and that gives false; only an
    // interrupted call is repeated.
    while ((rc = ::flock(fd_, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    return rc == 0;
}

void SqliteServingTurn::take() {
    while (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
}

void SqliteServingTurn::let_go() {
    if (fd_ >= 0) ::flock(fd_, LOCK_UN);
}

void backup_sqlite(const std::string& source, const std::string& destination) {
    // Checked first for a clear message, and before anything is created at the destination.
    if (!std::filesystem::exists(source)) throw std::runtime_error("no database file " + source);
    sqlite3* from = nullptr;
    if (sqlite3_open_v2(source.c_str(), &from, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::string msg = from ? sqlite3_errmsg(from) : "out of memory";
        sqlite3_close(from);
        throw std::runtime_error("cannot open " + source + ": " + msg);
    }
    sqlite3_busy_timeout(from, kBusyTimeoutMs);
    // Into a file beside the destination, renamed over it once whole: a cut-off backup never looks finished.
    const std::string partial = destination + ".partial";
    // A partial file from an interrupted backup would otherwise be opened as an existing database.
    std::filesystem::remove(partial);
    sqlite3* to = nullptr;
    std::string error;
    if (sqlite3_open_v2(partial.c_str(), &to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        error = "cannot create " + partial + ": " + (to ? sqlite3_errmsg(to) : "out of memory");
    } else if (sqlite3_backup* b = sqlite3_backup_init(to, "main", from, "main")) {
        // One step copies every page under one read transaction: the copy is the database as one commit left
        // it. In WAL mode the writers go on meanwhile.
        int rc = SQLITE_OK;
        do {
            rc = sqlite3_backup_step(b, -1);
            // Not failures but a lock in the way: sleep 50 ms and try again, for as long as it
            // takes. A finished copy returns SQLITE_DONE and ends the loop.
            if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) sqlite3_sleep(50);
        } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
        // The backup object has to be finished on failure too, as it keeps both handles in use.
        if (sqlite3_backup_finish(b) != SQLITE_OK || rc != SQLITE_DONE)
            error = std::string("backup: ") + sqlite3_errmsg(to);
    } else {
        error = std::string("backup: ") + sqlite3_errmsg(to);
    }
    if (error.empty()) {
        // The copy keeps the source's WAL mode; it is flushed whole before it takes the destination's name.
        char* err = nullptr;
        if (sqlite3_exec(to, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, &err) != SQLITE_OK) {
            error = std::string("backup: ") + (err ? err : "checkpoint failed");
        }
        sqlite3_free(err);
    }
    // Closed before the rename, so SQLite is done with the file and its log under the old name.
    sqlite3_close(to);
    sqlite3_close(from);
    if (!error.empty()) {
        std::filesystem::remove(partial);
        throw std::runtime_error(error);
    }
    std::filesystem::rename(partial, destination);
}

// Keeps a save only if its version is higher than the stored one. With version 7 stored, 7 or 6 is
// stale and 8 is saved. Either way the result holds the version now stored, so a client that lost
// can tell what it is behind. An unknown user leaves the result as constructed.
SaveResult SqliteStorage::put_save(const std::string& uid, std::int64_t version, const std::string& data) {
    SaveResult result;
    writer_->run([&](Connection& conn) {
        result = SaveResult{};
        {
            Query q(conn, "SELECT 1 FROM users WHERE uid = ?1");
            q.bind(1, uid);
            if (!q.step()) return false;
        }
        Query q(conn,
                "INSERT INTO cloud_saves (uid, version, data, updated_at) VALUES (?1, ?2, ?3, ?4)"
                " ON CONFLICT(uid) DO UPDATE SET version = excluded.version, data = excluded.data,"
                " updated_at = excluded.updated_at WHERE excluded.version > cloud_saves.version");
        q.bind(1, uid).bind(2, version).bind(3, data).bind(4, now());
        q.step();
        // The conflict clause skips an older version without an error, so the count of changed
        // rows is the only sign of it.
        const bool saved = sqlite3_changes(conn.db()) > 0;
        Query kept(conn, "SELECT version FROM cloud_saves WHERE uid = ?1");
        kept.bind(1, uid);
        result.version = kept.step() ? kept.integer(0) : 0;
        result.status = saved ? SaveStatus::saved : SaveStatus::stale;
        return saved;
    });
    return result;
}

std::optional<CloudSave> SqliteStorage::find_save(const std::string& uid) {
    auto lease = acquire();
    Query q(*lease, "SELECT version, data, updated_at FROM cloud_saves WHERE uid = ?1");
    q.bind(1, uid);
    if (!q.step()) return std::nullopt;
    return CloudSave{q.integer(0), q.text(1), q.integer(2)};
}

// A user has one transfer at a time: a new one replaces the old, and everybody's expired ones are
// cleared along the way. The parameter now hides the function of that name, so one clock value
// serves the whole call.
bool SqliteStorage::put_transfer(const std::string& id, const std::string& uid, const std::string& password_hash,
                                 std::int64_t now, std::int64_t expires_at) {
    bool kept = false;
    writer_->run([&](Connection& conn) {
        kept = false;
        {
            Query q(conn, "SELECT 1 FROM users WHERE uid = ?1");
            q.bind(1, uid);
            if (!q.step()) return false;
        }
        {
            Query q(conn, "DELETE FROM transfers WHERE uid = ?1 OR expires_at < ?2");
            q.bind(1, uid).bind(2, now);
            q.step();
        }
        Query q(conn,
                "INSERT INTO transfers (id, uid, password_hash, failures, created_at, expires_at)"
                " VALUES (?1, ?2, ?3, 0, ?4, ?5)");
        q.bind(1, id).bind(2, uid).bind(3, password_hash).bind(4, now).bind(5, expires_at);
        // If the id is taken, the write is refused and the deletions above are undone with it, so
        // the user's earlier transfer remains usable.
        kept = q.step_unique();
        return kept;
    });
    return kept;
}

// Counts the attempt as a failure before the password is checked, so parallel guesses each use one
// up. With a limit of 5 and 4 failures stored, this attempt goes ahead and reports 5, and the next
// is locked. A correct password needs no correction, since claim_transfer deletes the row.
TransferAttempt SqliteStorage::begin_transfer(const std::string& id, std::int64_t now, std::int64_t max_failures) {
    TransferAttempt attempt;
    writer_->run([&](Connection& conn) {
        attempt = TransferAttempt{};
        {
            Query q(conn,
                    "UPDATE transfers SET failures = failures + 1 WHERE id = ?1 AND expires_at >= ?2 AND failures < ?3"
                    " RETURNING uid, password_hash, failures");
            q.bind(1, id).bind(2, now).bind(3, max_failures);
            if (q.step()) {
                attempt = {TransferTry::go, q.text(0), q.text(1), q.integer(2)};
                while (q.step()) {
                }
                return true;
            }
        }
        // Tells a locked transfer from one that is unknown or expired; for the latter the attempt
        // stays as constructed.
        Query q(conn, "SELECT failures FROM transfers WHERE id = ?1 AND expires_at >= ?2");
        q.bind(1, id).bind(2, now);
        if (q.step()) {
            attempt.status = TransferTry::locked;
            attempt.failures = q.integer(0);
        }
        return false;
    });
    return attempt;
}

// Hands the player to a new token. Deleting the transfer is what claims it, so of two claims of
// one id the second finds no row and gets nothing.
std::optional<User> SqliteStorage::claim_transfer(const std::string& id, const std::string& new_token_hash,
                                                  std::int64_t now) {
    std::optional<User> user;
    // The user is learned from the transfer's row inside the write, so there is no uid to forget
    // yet and the whole cache goes.
    const Forget forget(users_);
    writer_->run([&](Connection& conn) {
        user.reset();
        std::string uid;
        {
            Query q(conn, "DELETE FROM transfers WHERE id = ?1 AND expires_at >= ?2 RETURNING uid");
            q.bind(1, id).bind(2, now);
            if (!q.step()) return false;
            uid = q.text(0);
            while (q.step()) {
            }
        }
        {
            Query q(conn, "DELETE FROM transfers WHERE uid = ?1");
            q.bind(1, uid);
            q.step();
        }
        {
            // The token the player leaves behind: its device is told it moved.
            Query q(conn,
                    "INSERT OR IGNORE INTO moved_tokens (token_hash, uid, moved_at)"
                    " SELECT token_hash, uid, ?2 FROM users WHERE uid = ?1");
            q.bind(1, uid).bind(2, now);
            // Has to run before the update below, which overwrites the old token hash in the users
            // row.
            q.step();
        }
        Query q(conn,
                "UPDATE users SET token_hash = ?2 WHERE uid = ?1"
                " RETURNING uid, token_hash, item, consume_count, profile");
        q.bind(1, uid).bind(2, new_token_hash);
        // Without a user to update, the claim is refused and the deletions above are rolled back.
        if (!q.step()) return false;
        user = User{q.text(0), q.text(1), q.integer(2), q.integer(3), q.text(4)};
        while (q.step()) {
        }
        return true;
    });
    return user;
}

// True when this token was once the player's and was left behind by a transfer. Both values must
// match.
bool SqliteStorage::token_moved(const std::string& uid, const std::string& token_hash) {
    auto lease = acquire();
    Query q(*lease, "SELECT 1 FROM moved_tokens WHERE token_hash = ?1 AND uid = ?2");
    q.bind(1, token_hash).bind(2, uid);
    return q.step();
}

// Removes a player's rows but keeps the ledger's, with uid set to NULL; NULLs are distinct in
// ledger_once, so such rows do not collide. The users row goes last, because foreign keys are
// checked at each statement and a row still pointing to it would stop the deletion. If there was
// no such user, false is returned and everything is rolled back. A new table that names a uid
// belongs in this list.
bool SqliteStorage::delete_player(const std::string& uid) {
    bool deleted = false;
    const Forget forget(users_, uid);
    writer_->run([&](Connection& conn) {
        deleted = false;
        for (const char* sql :
             {"UPDATE ledger SET uid = NULL WHERE uid = ?1", "DELETE FROM cloud_saves WHERE uid = ?1",
              "DELETE FROM transfers WHERE uid = ?1", "DELETE FROM campaign_marks WHERE uid = ?1",
              "DELETE FROM events WHERE uid = ?1", "DELETE FROM event_batches WHERE uid = ?1",
              "DELETE FROM active_days WHERE uid = ?1", "DELETE FROM player_bans WHERE uid = ?1",
              "DELETE FROM player_devices WHERE uid = ?1", "DELETE FROM moved_tokens WHERE uid = ?1"}) {
            Query q(conn, sql);
            q.bind(1, uid);
            q.step();
        }
        Query q(conn, "DELETE FROM users WHERE uid = ?1");
        q.bind(1, uid);
        q.step();
        deleted = sqlite3_changes(conn.db()) > 0;
        return deleted;
    });
    return deleted;
}

}  // namespace kumori::server
