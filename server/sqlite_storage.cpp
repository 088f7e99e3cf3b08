#include "sqlite_storage.hpp"

#include "crypto.hpp"

#include <sqlite3.h>

#include <ctime>
#include <stdexcept>
#include <unordered_map>
#include <utility>

namespace kumori::server {

namespace {

constexpr int kBusyTimeoutMs = 10000;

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
CREATE TABLE IF NOT EXISTS ledger (
  id INTEGER PRIMARY KEY,
  uid TEXT NOT NULL REFERENCES users(uid),
  kind TEXT NOT NULL,
  ref TEXT,
  product_id TEXT,
  delta INTEGER NOT NULL,
  balance INTEGER NOT NULL CHECK (balance >= 0),
  created_at INTEGER NOT NULL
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
PRAGMA user_version = 2;
)sql";

std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

[[noreturn]] void fail(sqlite3* db, const char* what) {
  throw std::runtime_error(std::string("sqlite: ") + what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

}  // namespace

// One open database handle with its prepared statements.
class SqliteStorage::Connection {
 public:
  explicit Connection(const std::string& path) {
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
      std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      throw std::runtime_error("sqlite: cannot open " + path + ": " + msg);
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    try {
      exec("PRAGMA journal_mode = WAL");
      // Every commit reaches the disk before the answer goes out.
      exec("PRAGMA synchronous = FULL");
      exec("PRAGMA foreign_keys = ON");
    } catch (...) {
      sqlite3_close(db_);
      throw;
    }
  }

  ~Connection() {
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    sqlite3_close(db_);
  }

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      std::string msg = err ? err : "unknown error";
      sqlite3_free(err);
      throw std::runtime_error(std::string("sqlite: ") + msg);
    }
  }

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
  Query(SqliteStorage::Connection& conn, const char* sql) : conn_(conn), stmt_(conn.prepare(sql)) {}
  ~Query() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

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
    if (sqlite3_extended_errcode(conn_.db()) == SQLITE_CONSTRAINT_PRIMARYKEY ||
        sqlite3_extended_errcode(conn_.db()) == SQLITE_CONSTRAINT_UNIQUE) {
      return false;
    }
    fail(conn_.db(), "step");
  }

  std::int64_t integer(int col) const { return sqlite3_column_int64(stmt_, col); }
  std::string text(int col) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))) : std::string();
  }

 private:
  SqliteStorage::Connection& conn_;
  sqlite3_stmt* stmt_;
};

// BEGIN IMMEDIATE ... COMMIT; rolls back when left without commit. Writers of this process take
// turns on a mutex first, so they queue in order instead of backing off in SQLite's busy handler;
// other processes are still held off by the database lock.
class Transaction {
 public:
  Transaction(SqliteStorage::Connection& conn, std::mutex& writers) : conn_(conn), turn_(writers) {
    Query(conn_, "BEGIN IMMEDIATE").step();
  }
  ~Transaction() {
    if (!done_) sqlite3_exec(conn_.db(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  void commit() {
    Query(conn_, "COMMIT").step();
    done_ = true;
  }

 private:
  SqliteStorage::Connection& conn_;
  std::lock_guard<std::mutex> turn_;
  bool done_ = false;
};

constexpr const char* kSelectItems = "SELECT item, consume_count, deal_token FROM users WHERE uid = ?1";
constexpr const char* kInsertLedger =
    "INSERT INTO ledger (uid, kind, ref, product_id, delta, balance, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";

}  // namespace

// A pooled connection, handed back on destruction.
class SqliteStorage::Lease {
 public:
  Lease(SqliteStorage& owner, std::unique_ptr<Connection> conn) : owner_(owner), conn_(std::move(conn)) {}
  ~Lease() {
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

SqliteStorage::SqliteStorage(std::string path) : path_(std::move(path)) {
  auto lease = acquire();
  (*lease).exec("BEGIN IMMEDIATE");
  try {
    (*lease).exec(kSchema);
    (*lease).exec("COMMIT");
  } catch (...) {
    sqlite3_exec((*lease).db(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

SqliteStorage::~SqliteStorage() = default;

SqliteStorage::Lease SqliteStorage::acquire() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      auto conn = std::move(idle_.back());
      idle_.pop_back();
      return Lease(*this, std::move(conn));
    }
  }
  return Lease(*this, std::make_unique<Connection>(path_));
}

void SqliteStorage::release(std::unique_ptr<Connection> conn) {
  std::lock_guard lock(mutex_);
  idle_.push_back(std::move(conn));
}

bool SqliteStorage::create_user(const std::string& uid, const std::string& token_hash, const Registration& reg,
                                std::int64_t initial_items) {
  if (initial_items < 0) initial_items = 0;
  auto lease = acquire();
  auto& conn = *lease;
  Transaction tx(conn, writers_);
  const std::int64_t t = now();
  {
    Query q(conn,
            "INSERT INTO users (uid, token_hash, item, app_ver, platform, model, platform_ver, device_id, created_at)"
            " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    q.bind(1, uid).bind(2, token_hash).bind(3, initial_items).bind(4, reg.app_ver).bind(5, reg.platform);
    q.bind(6, reg.model).bind(7, reg.platform_ver).bind(8, reg.device_id).bind(9, t);
    if (!q.step_unique()) return false;
  }
  if (initial_items > 0) {
    Query q(conn, kInsertLedger);
    q.bind(1, uid).bind(2, std::string("register")).bind(4, std::string()).bind(5, initial_items);
    q.bind(6, initial_items).bind(7, t);
    q.step();
  }
  tx.commit();
  return true;
}

std::optional<User> SqliteStorage::find_user(const std::string& uid) {
  auto lease = acquire();
  Query q(*lease, "SELECT uid, token_hash, item, consume_count, profile FROM users WHERE uid = ?1");
  q.bind(1, uid);
  if (!q.step()) return std::nullopt;
  User u;
  u.uid = q.text(0);
  u.token_hash = q.text(1);
  u.item = q.integer(2);
  u.consume_count = q.integer(3);
  u.profile = q.text(4);
  return u;
}

std::optional<ItemState> SqliteStorage::issue_deal_token(const std::string& uid, const std::string& deal_token) {
  auto lease = acquire();
  auto& conn = *lease;
  Transaction tx(conn, writers_);
  ItemState state;
  {
    Query q(conn, "UPDATE users SET deal_token = ?2 WHERE uid = ?1 RETURNING item, consume_count");
    q.bind(1, uid).bind(2, deal_token);
    if (!q.step()) return std::nullopt;
    state.my_item = q.integer(0);
    state.consume_count = q.integer(1);
    while (q.step()) {
    }
  }
  tx.commit();
  state.deal_token = deal_token;
  return state;
}

ConsumeResult SqliteStorage::consume(const std::string& uid, const std::string& deal_token,
                                     const std::string& transaction_id, const std::string& product_id,
                                     const std::string& next_deal_token) {
  auto lease = acquire();
  auto& conn = *lease;
  Transaction tx(conn, writers_);
  ConsumeResult result;
  std::string current;
  {
    Query q(conn, kSelectItems);
    q.bind(1, uid);
    if (!q.step()) return result;
    result.state.my_item = q.integer(0);
    result.state.consume_count = q.integer(1);
    current = q.text(2);
  }
  // A refused call keeps the current deal token, so the client may still use it.
  result.state.deal_token = current;

  bool used = false;
  {
    Query q(conn, "SELECT 1 FROM ledger WHERE uid = ?1 AND kind = 'consume' AND ref = ?2");
    q.bind(1, uid).bind(2, transaction_id);
    used = q.step();
  }
  if (used && !constant_time_equal(current, deal_token)) {
    // The client sends a call again when its answer was lost; a repeat of the latest spend gets that
    // spend's answer instead of a refusal for an item it already paid.
    Query q(conn, "SELECT ref FROM ledger WHERE uid = ?1 AND kind = 'consume' ORDER BY id DESC LIMIT 1");
    q.bind(1, uid);
    if (q.step() && q.text(0) == transaction_id) {
      result.status = ConsumeStatus::consumed;
      return result;
    }
  }
  if (current.empty() || !constant_time_equal(current, deal_token) || used) {
    result.status = ConsumeStatus::already_purchased;
    return result;
  }
  if (result.state.my_item <= 0) {
    result.status = ConsumeStatus::not_enough;
    return result;
  }
  const std::int64_t balance = result.state.my_item - 1;
  {
    Query q(conn, "UPDATE users SET item = ?2, consume_count = consume_count + 1, deal_token = ?3 WHERE uid = ?1");
    q.bind(1, uid).bind(2, balance).bind(3, next_deal_token);
    q.step();
  }
  {
    Query q(conn, kInsertLedger);
    q.bind(1, uid).bind(2, std::string("consume")).bind(3, transaction_id).bind(4, product_id);
    q.bind(5, std::int64_t{-1}).bind(6, balance).bind(7, now());
    q.step();
  }
  tx.commit();
  result.status = ConsumeStatus::consumed;
  result.state.my_item = balance;
  result.state.consume_count += 1;
  result.state.deal_token = next_deal_token;
  return result;
}

GrantResult SqliteStorage::grant_once(const std::string& uid, const std::string& kind, const std::string& ref,
                                      std::int64_t amount) {
  auto lease = acquire();
  auto& conn = *lease;
  Transaction tx(conn, writers_);
  GrantResult result;
  {
    Query q(conn, kSelectItems);
    q.bind(1, uid);
    if (!q.step()) return result;
    result.my_item = q.integer(0);
  }
  const std::int64_t balance = result.my_item + amount;
  {
    Query q(conn, kInsertLedger);
    q.bind(1, uid).bind(2, kind).bind(3, ref).bind(4, std::string()).bind(5, amount).bind(6, balance).bind(7, now());
    if (!q.step_unique()) {
      result.status = GrantStatus::already_granted;
      return result;
    }
  }
  {
    Query q(conn, "UPDATE users SET item = ?2 WHERE uid = ?1");
    q.bind(1, uid).bind(2, balance);
    q.step();
  }
  tx.commit();
  result.status = GrantStatus::granted;
  result.my_item = balance;
  return result;
}

std::string SqliteStorage::register_install(const std::string& known_id, const std::string& new_id,
                                            const std::string& platform, const std::string& language,
                                            const std::string& app_ver) {
  auto lease = acquire();
  auto& conn = *lease;
  const std::int64_t t = now();
  if (!known_id.empty()) {
    Query q(conn, "UPDATE installs SET platform = ?2, language = ?3, app_ver = ?4, seen_at = ?5 WHERE id = ?1");
    q.bind(1, known_id).bind(2, platform).bind(3, language).bind(4, app_ver).bind(5, t);
    q.step();
    if (sqlite3_changes(conn.db()) > 0) return known_id;
  }
  Query q(conn,
          "INSERT INTO installs (id, platform, language, app_ver, created_at, seen_at) VALUES (?1, ?2, ?3, ?4, ?5, ?5)");
  q.bind(1, new_id).bind(2, platform).bind(3, language).bind(4, app_ver).bind(5, t);
  if (!q.step_unique()) throw std::runtime_error("install id collision");
  return new_id;
}

bool SqliteStorage::mark_campaign(const std::string& uid, const std::string& campaign) {
  auto lease = acquire();
  Query q(*lease, "INSERT INTO campaign_marks (uid, campaign, created_at) VALUES (?1, ?2, ?3)");
  q.bind(1, uid).bind(2, campaign).bind(3, now());
  return q.step_unique();
}

std::int64_t SqliteStorage::ledger_sum(const std::string& uid) {
  auto lease = acquire();
  Query q(*lease, "SELECT COALESCE(SUM(delta), 0) FROM ledger WHERE uid = ?1");
  q.bind(1, uid);
  return q.step() ? q.integer(0) : 0;
}

void SqliteStorage::start_video(const std::string& session, std::int64_t started_at, std::int64_t expired_before) {
  auto lease = acquire();
  auto& conn = *lease;
  Transaction tx(conn, writers_);
  {
    Query q(conn, "DELETE FROM video_sessions WHERE started_at < ?1");
    q.bind(1, expired_before);
    q.step();
  }
  {
    Query q(conn,
            "INSERT INTO video_sessions (session, started_at, confirmed) VALUES (?1, ?2, 0) "
            "ON CONFLICT(session) DO UPDATE SET started_at = excluded.started_at WHERE confirmed = 0");
    q.bind(1, session).bind(2, started_at);
    q.step();
  }
  tx.commit();
}

VideoClaim SqliteStorage::claim_video(const std::string& session, std::int64_t started_by,
                                      std::int64_t expired_before) {
  auto lease = acquire();
  auto& conn = *lease;
  Transaction tx(conn, writers_);
  std::int64_t started_at = 0, confirmed = 0;
  {
    Query q(conn, "SELECT started_at, confirmed FROM video_sessions WHERE session = ?1");
    q.bind(1, session);
    if (!q.step()) return VideoClaim::unknown;
    started_at = q.integer(0);
    confirmed = q.integer(1);
  }
  if (started_at < expired_before) return VideoClaim::unknown;
  if (confirmed != 0) return VideoClaim::used;
  if (started_at > started_by) return VideoClaim::too_early;
  {
    Query q(conn, "UPDATE video_sessions SET confirmed = 1 WHERE session = ?1");
    q.bind(1, session);
    q.step();
  }
  tx.commit();
  return VideoClaim::claimed;
}

void SqliteStorage::put_document(const std::string& name, const std::string& body) {
  auto lease = acquire();
  Query q(*lease,
          "INSERT INTO documents (name, body, updated_at) VALUES (?1, ?2, ?3)"
          " ON CONFLICT(name) DO UPDATE SET body = excluded.body, updated_at = excluded.updated_at");
  q.bind(1, name).bind(2, body).bind(3, now());
  q.step();
}

std::optional<std::string> SqliteStorage::document(const std::string& name) {
  auto lease = acquire();
  Query q(*lease, "SELECT body FROM documents WHERE name = ?1");
  q.bind(1, name);
  if (!q.step()) return std::nullopt;
  return q.text(0);
}

}  // namespace kumori::server
