// The SQLite file's tables and the statements of a spend, shared by the storage
// and the benchmark that measures the disk's commit ceiling with the same work.
#pragma once

namespace kumori::server::sqlite_sql {

// Creating is idempotent, so the text can run on an existing file, but IF NOT EXISTS leaves an
// older table's columns as they are. The partial index ledger_once lets a ref count once per user
// and kind, while rows with a NULL ref may repeat.
inline constexpr const char* kSchema = R"sql(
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

inline constexpr const char* kSelectItems = "SELECT item, consume_count, deal_token FROM users WHERE uid = ?1";
// One row means this transaction id was already spent by this user; the equality on ref lets
// SQLite use ledger_once.
inline constexpr const char* kSpentBefore = "SELECT 1 FROM ledger WHERE uid = ?1 AND kind = 'consume' AND ref = ?2";
// The new balance is bound, not computed here, so the row must be read in the same write
// transaction.
inline constexpr const char* kSpend =
    "UPDATE users SET item = ?2, consume_count = consume_count + 1, deal_token = ?3 WHERE uid = ?1";
// balance is the amount after delta is applied. Leaving ?3 unbound stores NULL, which ledger_once
// does not restrict.
inline constexpr const char* kInsertLedger =
    "INSERT INTO ledger (uid, kind, ref, product_id, delta, balance, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";

}  // namespace kumori::server::sqlite_sql
