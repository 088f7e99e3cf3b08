/*
 * Keeps players, their item balances and ledger, installs, video sessions, documents, cloud saves,
 * transfers and analytics events in PostgreSQL behind a small connection pool. The constructor
 * brings the schema up to date before anything else runs. After that the data methods hand a
 * lambda to run(), which borrows a connection with acquire(), runs the lambda, gives the
 * connection back and decides whether a failure may be tried again. The lambdas use the statements
 * prepared on the connection, and in a write transaction they call commit() as the last database
 * step, so leaving early rolls everything back. The pool's counters and idle list are shared under
 * one mutex.
 */
#include "pg_storage.hpp"

#include "consume_rules.hpp"
#include "crypto.hpp"

#include <libpq-fe.h>
#include <pqxx/pqxx>

#include <chrono>
#include <ctime>
#include <utility>
#include <variant>

namespace kumori::server {

namespace {

// Tries of one call: a broken connection before the commit, or a transaction the database rolled back
// (serialisation failure, deadlock), is run again on a fresh connection.
constexpr int kAttempts = 4;

// Key of the advisory lock that lets one starting server at a time look at the schema.
constexpr std::int64_t kMigrationLock = 0x6b756d6f7269;  // "kumori"

// Migration N (1-based) brings the schema from version N-1 to N.
constexpr const char* kMigrations[] = {
    R"sql(
CREATE TABLE users (
  uid text PRIMARY KEY,
  token_hash text NOT NULL,
  item bigint NOT NULL DEFAULT 0 CHECK (item >= 0),
  consume_count bigint NOT NULL DEFAULT 0,
  deal_token text,
  profile text NOT NULL DEFAULT '{}',
  app_ver text, platform text, model text, platform_ver text, device_id text,
  created_at bigint NOT NULL
);
CREATE TABLE ledger (
  id bigserial PRIMARY KEY,
  uid text NOT NULL REFERENCES users(uid),
  kind text NOT NULL,
  ref text,
  product_id text,
  delta bigint NOT NULL,
  balance bigint NOT NULL CHECK (balance >= 0),
  created_at bigint NOT NULL
);
CREATE UNIQUE INDEX ledger_once ON ledger (uid, kind, ref) WHERE ref IS NOT NULL;
CREATE INDEX ledger_latest ON ledger (uid, kind, id);
CREATE TABLE installs (
  id text PRIMARY KEY,
  platform text, language text, app_ver text,
  created_at bigint NOT NULL,
  seen_at bigint NOT NULL
);
CREATE TABLE campaign_marks (
  uid text NOT NULL,
  campaign text NOT NULL,
  created_at bigint NOT NULL,
  PRIMARY KEY (uid, campaign)
);
CREATE TABLE video_sessions (
  session text PRIMARY KEY,
  started_at bigint NOT NULL,
  confirmed boolean NOT NULL DEFAULT false
);
CREATE INDEX video_sessions_started ON video_sessions (started_at);
)sql",
    R"sql(
CREATE TABLE documents (
  name text PRIMARY KEY,
  body text NOT NULL,
  updated_at bigint NOT NULL
);
)sql",
    // A ledger row outlives its player (uid NULL); cloud saves and transfer ids.
    R"sql(
ALTER TABLE ledger ALTER COLUMN uid DROP NOT NULL;
CREATE TABLE cloud_saves (
  uid text PRIMARY KEY REFERENCES users(uid),
  version bigint NOT NULL,
  data text NOT NULL,
  updated_at bigint NOT NULL
);
CREATE TABLE transfers (
  id text PRIMARY KEY,
  uid text NOT NULL REFERENCES users(uid),
  password_hash text NOT NULL,
  failures bigint NOT NULL DEFAULT 0,
  created_at bigint NOT NULL,
  expires_at bigint NOT NULL
);
CREATE INDEX transfers_uid ON transfers (uid);
)sql",
    R"sql(
CREATE INDEX users_created ON users (created_at);
CREATE INDEX ledger_created ON ledger (created_at);
CREATE TABLE events (
  id bigserial PRIMARY KEY,
  day bigint NOT NULL,
  uid text NOT NULL,
  name text NOT NULL,
  label text NOT NULL DEFAULT '',
  ref text NOT NULL DEFAULT '',
  value bigint NOT NULL DEFAULT 0,
  params text NOT NULL DEFAULT '{}',
  time bigint NOT NULL,
  received_at bigint NOT NULL
);
CREATE INDEX events_by_name ON events (name, day);
CREATE INDEX events_by_day ON events (day);
CREATE TABLE event_batches (
  uid text NOT NULL,
  batch text NOT NULL,
  day bigint NOT NULL,
  PRIMARY KEY (uid, batch)
);
CREATE INDEX event_batches_by_day ON event_batches (day);
CREATE TABLE active_days (
  uid text NOT NULL,
  day bigint NOT NULL,
  PRIMARY KEY (uid, day)
);
CREATE INDEX active_days_by_day ON active_days (day, uid);
)sql",
    // The console: operators, their sessions, the audit log, content versions, bans and devices seen.
    R"sql(
ALTER TABLE ledger ADD COLUMN operator text;
ALTER TABLE ledger ADD COLUMN reason text;
CREATE INDEX users_device ON users (device_id);
CREATE TABLE player_devices (
  uid text NOT NULL REFERENCES users(uid),
  device_id text NOT NULL,
  platform text, model text, platform_ver text, app_ver text,
  first_seen bigint NOT NULL,
  seen_at bigint NOT NULL,
  PRIMARY KEY (uid, device_id)
);
CREATE INDEX player_devices_device ON player_devices (device_id);
CREATE TABLE player_bans (
  uid text PRIMARY KEY,
  reason text NOT NULL,
  operator text NOT NULL,
  created_at bigint NOT NULL
);
CREATE TABLE admin_accounts (
  name text PRIMARY KEY,
  role text NOT NULL,
  password_hash text NOT NULL,
  created_at bigint NOT NULL
);
CREATE TABLE admin_sessions (
  id_hash text PRIMARY KEY,
  name text NOT NULL,
  created_at bigint NOT NULL,
  seen_at bigint NOT NULL
);
CREATE TABLE admin_audit (
  id bigserial PRIMARY KEY,
  created_at bigint NOT NULL,
  operator text NOT NULL,
  action text NOT NULL,
  target text NOT NULL,
  old_value text,
  new_value text
);
CREATE INDEX admin_audit_operator ON admin_audit (operator, id);
CREATE FUNCTION admin_audit_append_only() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN RAISE EXCEPTION 'the audit log is append-only'; END $$;
CREATE TRIGGER admin_audit_append_only BEFORE UPDATE OR DELETE ON admin_audit
  FOR EACH ROW EXECUTE FUNCTION admin_audit_append_only();
CREATE TABLE content_versions (
  id bigserial PRIMARY KEY,
  body text NOT NULL,
  author text NOT NULL,
  note text NOT NULL,
  created_at bigint NOT NULL
);
)sql",
    // The tokens transfers replaced: their devices are told the player moved.
    R"sql(
CREATE TABLE moved_tokens (
  token_hash text PRIMARY KEY,
  uid text NOT NULL REFERENCES users(uid),
  moved_at bigint NOT NULL
);
)sql",
};

// The version is the number of entries in kMigrations, six here, so appending a migration raises
// it by itself. Editing an entry changes nothing in a database that has already passed it; a
// schema change needs a new entry at the end.
constexpr int kSchemaVersion = static_cast<int>(sizeof(kMigrations) / sizeof(kMigrations[0]));

// Statements every connection prepares.
constexpr std::pair<const char*, const char*> kStatements[] = {
    {"insert_user",
     "INSERT INTO users (uid, token_hash, item, app_ver, platform, model, platform_ver, device_id, created_at)"
     " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9) ON CONFLICT (uid) DO NOTHING"},
    {"insert_ledger",
     "INSERT INTO ledger (uid, kind, ref, product_id, delta, balance, created_at)"
     " VALUES ($1, $2, $3, $4, $5, $6, $7) ON CONFLICT DO NOTHING"},
    {"insert_registration_ledger",
     "INSERT INTO ledger (uid, kind, ref, product_id, delta, balance, created_at)"
     " VALUES ($1, 'register', NULL, '', $2, $2, $3)"},
    {"find_user",
     "SELECT uid, token_hash, item, consume_count, profile,"
     " EXISTS (SELECT 1 FROM player_bans b WHERE b.uid = users.uid), COALESCE(deal_token, '') FROM users"
     " WHERE uid = $1"},
    {"deal_state", "SELECT item, consume_count, COALESCE(deal_token, '') FROM users WHERE uid = $1"},
    // A token another ask wrote in the meantime stays.
    {"issue_deal_token",
     "UPDATE users SET deal_token = COALESCE(NULLIF(deal_token, ''), $2) WHERE uid = $1"
     " RETURNING item, consume_count, deal_token"},
    // The user's row lock orders every spend and grant of that user across all processes.
    {"lock_items", "SELECT item, consume_count, COALESCE(deal_token, '') FROM users WHERE uid = $1 FOR UPDATE"},
    // Asked once the user's row is locked, so that it sees what the spend that held the lock committed
    // (a statement's snapshot is taken before it waits for a lock).
    {"spend_recorded", "SELECT EXISTS (SELECT 1 FROM ledger WHERE uid = $1 AND kind = 'consume' AND ref = $2)"},
    {"latest_spend", "SELECT ref FROM ledger WHERE uid = $1 AND kind = 'consume' ORDER BY id DESC LIMIT 1"},
    {"spend", "UPDATE users SET item = $2, consume_count = consume_count + 1, deal_token = $3 WHERE uid = $1"},
    {"set_items", "UPDATE users SET item = $2 WHERE uid = $1"},
    {"latest_grant", "SELECT COALESCE(MAX(created_at), 0)::bigint FROM ledger WHERE uid = $1 AND kind = $2"},
    {"touch_install", "UPDATE installs SET platform = $2, language = $3, app_ver = $4, seen_at = $5 WHERE id = $1"},
    {"insert_install",
     "INSERT INTO installs (id, platform, language, app_ver, created_at, seen_at) VALUES ($1, $2, $3, $4, $5, $5)"
     " ON CONFLICT (id) DO NOTHING RETURNING id"},
    {"mark_campaign",
     "INSERT INTO campaign_marks (uid, campaign, created_at) VALUES ($1, $2, $3) ON CONFLICT DO NOTHING"},
    {"ledger_sum", "SELECT COALESCE(SUM(delta), 0)::bigint FROM ledger WHERE uid = $1"},
    {"expire_videos", "DELETE FROM video_sessions WHERE started_at < $1"},
    {"start_video",
     "INSERT INTO video_sessions (session, started_at, confirmed) VALUES ($1, $2, false)"
     " ON CONFLICT (session) DO UPDATE SET started_at = excluded.started_at WHERE NOT video_sessions.confirmed"},
    {"lock_video", "SELECT started_at, confirmed FROM video_sessions WHERE session = $1 FOR UPDATE"},
    {"confirm_video", "UPDATE video_sessions SET confirmed = true WHERE session = $1"},
    {"put_document",
     "INSERT INTO documents (name, body, updated_at) VALUES ($1, $2, $3)"
     " ON CONFLICT (name) DO UPDATE SET body = excluded.body, updated_at = excluded.updated_at"},
    {"document", "SELECT body FROM documents WHERE name = $1"},
    // The user's row lock orders a save, a transfer and a deletion of that user.
    {"lock_user", "SELECT uid FROM users WHERE uid = $1 FOR UPDATE"},
    {"put_save",
     "INSERT INTO cloud_saves (uid, version, data, updated_at) VALUES ($1, $2, $3, $4)"
     " ON CONFLICT (uid) DO UPDATE SET version = excluded.version, data = excluded.data,"
     " updated_at = excluded.updated_at WHERE excluded.version > cloud_saves.version RETURNING version"},
    {"save_version", "SELECT version FROM cloud_saves WHERE uid = $1"},
    {"find_save", "SELECT version, data, updated_at FROM cloud_saves WHERE uid = $1"},
    {"drop_transfers", "DELETE FROM transfers WHERE uid = $1 OR expires_at < $2"},
    {"insert_transfer",
     "INSERT INTO transfers (id, uid, password_hash, failures, created_at, expires_at)"
     " VALUES ($1, $2, $3, 0, $4, $5) ON CONFLICT (id) DO NOTHING"},
    {"guess_transfer",
     "UPDATE transfers SET failures = failures + 1 WHERE id = $1 AND expires_at >= $2 AND failures < $3"
     " RETURNING uid, password_hash, failures"},
    {"live_transfer", "SELECT failures FROM transfers WHERE id = $1 AND expires_at >= $2"},
    {"use_transfer", "DELETE FROM transfers WHERE id = $1 AND expires_at >= $2 RETURNING uid"},
    {"drop_user_transfers", "DELETE FROM transfers WHERE uid = $1"},
    {"set_token",
     "UPDATE users SET token_hash = $2 WHERE uid = $1 RETURNING uid, token_hash, item, consume_count, profile"},
    {"orphan_ledger", "UPDATE ledger SET uid = NULL WHERE uid = $1"},
    {"keep_moved_token",
     "INSERT INTO moved_tokens (token_hash, uid, moved_at) SELECT token_hash, uid, $2 FROM users WHERE uid = $1"
     " ON CONFLICT DO NOTHING"},
    {"token_moved", "SELECT 1 FROM moved_tokens WHERE token_hash = $1 AND uid = $2"},
    {"delete_moved_tokens", "DELETE FROM moved_tokens WHERE uid = $1"},
    {"delete_save", "DELETE FROM cloud_saves WHERE uid = $1"},
    {"delete_marks", "DELETE FROM campaign_marks WHERE uid = $1"},
    {"delete_ban", "DELETE FROM player_bans WHERE uid = $1"},
    {"delete_devices", "DELETE FROM player_devices WHERE uid = $1"},
    {"delete_user", "DELETE FROM users WHERE uid = $1"},
    {"insert_batch",
     "INSERT INTO event_batches (uid, batch, day) VALUES ($1, $2, $3) ON CONFLICT DO NOTHING RETURNING uid"},
    {"insert_event",
     "INSERT INTO events (day, uid, name, label, ref, value, params, time, received_at)"
     " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)"},
    {"mark_active", "INSERT INTO active_days (uid, day) VALUES ($1, $2) ON CONFLICT DO NOTHING"},
    {"expire_events", "DELETE FROM events WHERE day < $1"},
    {"expire_batches", "DELETE FROM event_batches WHERE day < $1"},
    {"expire_active", "DELETE FROM active_days WHERE day < $1"},
    {"schema_version", "SELECT version FROM kumori_schema"},
    {"delete_events", "DELETE FROM events WHERE uid = $1"},
    {"delete_batches", "DELETE FROM event_batches WHERE uid = $1"},
    {"delete_active", "DELETE FROM active_days WHERE uid = $1"},
};

// Whole seconds since the epoch, the unit written to the created_at, seen_at and updated_at
// columns filled from it.
std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// SQLSTATE classes of a database that went away or is not accepting work: 08 (connection), 57P (shutdown,
// crash recovery, starting up).
bool unavailable_state(const std::string& state) { return state.rfind("08", 0) == 0 || state.rfind("57P", 0) == 0; }

// The password forms a URI may hold: raw in the user part or the query, and as libpq decodes it.
std::vector<std::string> secrets_of(const std::string& uri) {
    // Both forms are kept because an error text could quote either: a password written p%40w in
    // the URI is p@w once libpq has decoded it. scrub() later blanks out each string returned
    // here.
    std::vector<std::string> out;
    const std::size_t scheme = uri.find("://");
    if (scheme != std::string::npos) {
        const std::size_t start = scheme + 3;
        const std::size_t end = uri.find_first_of("/?", start);
        const std::size_t at = uri.rfind('@', end == std::string::npos ? std::string::npos : end);
        if (at != std::string::npos && at >= start) {
            // The first colon after the scheme must come before the @. In u@host:5432 it belongs
            // to the port, and nothing is collected.
            const std::size_t colon = uri.find(':', start);
            if (colon != std::string::npos && colon < at) out.push_back(uri.substr(colon + 1, at - colon - 1));
        }
    }
    // Nine is the length of "password=". Without a following & the find gives npos, and the
    // oversized count makes substr() run to the end of the string. The search also matches the
    // tail of a longer name such as sslpassword=, whose value is then hidden as well.
    for (std::size_t at = uri.find("password="); at != std::string::npos; at = uri.find("password=", at + 1)) {
        const std::size_t value = at + 9;
        out.push_back(uri.substr(value, uri.find('&', value) - value));
    }
    char* err = nullptr;
    // A URI libpq cannot parse gives null and may set err; the raw forms found above are then all
    // there is. The option array ends at a null keyword, and both the array and the message belong
    // to libpq's allocator, hence its own free functions.
    if (PQconninfoOption* options = PQconninfoParse(uri.c_str(), &err)) {
        for (PQconninfoOption* o = options; o->keyword; ++o) {
            // val is null for a setting that has no value, so it has to be tested before a string
            // is built from it.
            if (std::string(o->keyword) == "password" && o->val) out.emplace_back(o->val);
        }
        PQconninfoFree(options);
    }
    if (err) PQfreemem(err);
    // An empty entry would match at every position, and the replace loop in scrub() would then
    // insert asterisks without end.
    std::erase_if(out, [](const std::string& s) { return s.empty(); });
    return out;
}

// The URI with the settings libpq takes from it, plus a connect time-out unless it names one.
std::string conninfo(const std::string& uri, const DatabaseSettings& settings) {
    if (uri.find("connect_timeout=") != std::string::npos) return uri;
    const char sep = uri.find('?') == std::string::npos ? '?' : '&';
    return uri + sep + "connect_timeout=" + std::to_string(settings.connect_timeout_s);
}

}  // namespace

// One database session plus the flag that tells run() whether a commit was under way. Preparing
// the statements is a separate step because migrate() needs a connection before the tables named
// in kStatements exist.
class PgStorage::Connection {
public:
    Connection(const std::string& info, const DatabaseSettings& settings) : conn(info) {
        // The settings belong to the session and must outlast this block, so they are made outside
        // a real transaction. The time limit covers waiting for locks too, so a statement queued
        // behind a row lock or the migration lock gives up after statement_timeout_ms.
        pqxx::nontransaction setup(conn);
        setup.exec("SET statement_timeout = " + std::to_string(settings.statement_timeout_ms));
        setup.exec("SET application_name = 'kumori-server'");
        setup.commit();
    }
    // Prepared statements live in one database session. A connection has to pass through here
    // before it reaches a lambda that calls exec_prepared().
    void prepare() {
        for (const auto& [name, sql] : kStatements) conn.prepare(name, sql);
    }

    pqxx::connection conn;
    bool committing = false;  // an error from here on leaves the outcome unknown
};

namespace {

// If tx.commit() throws, the flag stays true, and run() then knows the database may already have
// kept the work and does not run it again. A rerun could give a wrong answer: mark_campaign()
// would find the mark its first try had left and report false. Lambdas that write in a transaction
// must therefore use this function and not call tx.commit() directly.
void commit(PgStorage::Connection& c, pqxx::work& tx) {
    c.committing = true;
    tx.commit();
    c.committing = false;
}

}  // namespace

int PgStorage::schema_version() { return kSchemaVersion; }

// secrets_of() reads uri_, and members are initialised in the order the class declares them, so
// uri_ must stay declared ahead of secrets_. A failed migration throws from here, and no storage
// object comes into being.
PgStorage::PgStorage(std::string uri, DatabaseSettings settings)
    : uri_(std::move(uri)), settings_(settings), secrets_(secrets_of(uri_)) {
    // With a limit of 0, acquire() could never open a replacement once the connection left over
    // from migrate() was gone, and callers would wait until they timed out.
    if (settings_.pool_size == 0) settings_.pool_size = 1;
    migrate();
}

PgStorage::~PgStorage() = default;

// The search goes on three characters past each hit, just behind the asterisks put in. Starting
// again at the same place would never finish for a password that is itself a single asterisk.
std::string PgStorage::scrub(std::string text) const {
    for (const std::string& secret : secrets_) {
        for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
            text.replace(at, secret.size(), "***");
        }
    }
    return text;
}

// Opens a session without touching the pool's count, so the caller has to account for it in open_.
// Failures come out as DatabaseUnavailable when the database cannot be reached or is not accepting
// work, and as runtime_error otherwise, with the message passed through scrub() in both cases.
std::unique_ptr<PgStorage::Connection> PgStorage::connect() {
    try {
        auto c = std::make_unique<Connection>(conninfo(uri_, settings_), settings_);
        return c;
    } catch (const pqxx::broken_connection& e) {
        throw DatabaseUnavailable("postgresql: cannot connect: " + scrub(e.what()));
    } catch (const pqxx::sql_error& e) {
        if (unavailable_state(e.sqlstate())) throw DatabaseUnavailable("postgresql: " + scrub(e.what()));
        throw std::runtime_error("postgresql: " + scrub(e.what()));
    } catch (const std::exception& e) {
        throw std::runtime_error("postgresql: " + scrub(e.what()));
    }
}

void PgStorage::migrate() {
    std::unique_ptr<Connection> c = connect();
    {
        // This connection did not come through acquire(), so it is counted here. From this point
        // each way out has to go through release(), which either takes the count back or makes the
        // connection the pool's first idle one.
        std::lock_guard lock(mutex_);
        ++open_;
    }
    try {
        // Everything up to the commit is one transaction. PostgreSQL rolls back table definitions
        // like any other change, so a migration that fails halfway leaves the old schema and the
        // old version number, and the advisory lock is released with the transaction.
        pqxx::work tx(c->conn);
        // Servers starting together queue here; the first one migrates, the others find the work done.
        tx.exec("SELECT pg_advisory_xact_lock(" + std::to_string(kMigrationLock) + ")");
        tx.exec("CREATE TABLE IF NOT EXISTS kumori_schema (version integer NOT NULL)");
        const pqxx::result r = tx.exec("SELECT version FROM kumori_schema");
        if (r.size() > 1) throw std::runtime_error("kumori_schema holds more than one row");
        // No row means a new database, which counts as version 0 and gets all the migrations.
        const int version = r.empty() ? 0 : r[0][0].as<int>();
        // A newer schema is refused because this server's statements were written for an older one
        // and there is no way back down.
        if (version > kSchemaVersion) {
            throw std::runtime_error("the database schema (version " + std::to_string(version) +
                                     ") is newer than this server's (version " + std::to_string(kSchemaVersion) + ")");
        }
        // Entry v leads from version v to v + 1. A database at version 4 runs kMigrations[4] and
        // kMigrations[5] and ends at 6; one already at 6 runs nothing.
        for (int v = version; v < kSchemaVersion; ++v) tx.exec(kMigrations[v]);
        // Inserting only when there was no row keeps the table at one row, which the size check
        // above insists on at the next start.
        if (r.empty()) {
            tx.exec("INSERT INTO kumori_schema (version) VALUES (" + std::to_string(kSchemaVersion) + ")");
        } else if (version != kSchemaVersion) {
            tx.exec("UPDATE kumori_schema SET version = " + std::to_string(kSchemaVersion));
        }
        tx.commit();
        // The statements name tables that the migrations may have only just created, so they are
        // prepared after the commit.
        c->prepare();
    } catch (const pqxx::broken_connection& e) {
        // The transaction object was local to the try block and is already gone here, so the
        // connection can be dropped. Passing false takes back the count made at the start.
        release(std::move(c), false);
        throw DatabaseUnavailable("postgresql: " + scrub(e.what()));
    } catch (const pqxx::failure& e) {
        release(std::move(c), false);
        throw std::runtime_error("postgresql: schema: " + scrub(e.what()));
    } catch (...) {
        release(std::move(c), false);
        throw;
    }
    release(std::move(c), true);
}

// Hands out an idle connection if there is one and opens a new one only when the pool is below its
// limit. The caller owns the result and must return it through release() or lost(), or its slot
// stays taken.
std::unique_ptr<PgStorage::Connection> PgStorage::acquire() {
    {
        std::unique_lock lock(mutex_);
        // The deadline is fixed once, so being woken without finding anything free does not
        // lengthen the wait, and the steady clock keeps changes of the system time out of it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(settings_.pool_wait_ms);
        if (!freed_.wait_until(lock, deadline, [this] { return !idle_.empty() || open_ < settings_.pool_size; })) {
            // run() calls acquire() outside its try block, so this error goes straight to the
            // caller and is not tried again.
            throw DatabaseUnavailable("postgresql: no free connection within " +
                                      std::to_string(settings_.pool_wait_ms) + " ms");
        }
        if (!idle_.empty()) {
            auto c = std::move(idle_.back());
            idle_.pop_back();
            return c;
        }
        // The slot is taken under the lock but the connection is opened after letting go of it, so
        // a slow connect does not block other threads. With a limit of 2 and one connection open,
        // two threads arriving together cannot both open another: the second sees open_ at 2 and
        // waits.
        ++open_;
    }
    try {
        auto c = connect();
        c->prepare();
        return c;
    } catch (...) {
        {
            std::lock_guard lock(mutex_);
            // The reserved slot is given back and one waiter is woken, since it may now try to
            // connect itself. Without this each failed connect would shrink the pool for good.
            --open_;
        }
        freed_.notify_one();
        throw;
    }
}

// Takes ownership. An unhealthy or closed connection is not stored, so it is closed when the
// parameter is destroyed, after the mutex has been let go. Either outcome frees something a waiter
// in acquire() can use, an idle connection or a slot, hence the single wake-up in both cases.
void PgStorage::release(std::unique_ptr<Connection> conn, bool healthy) {
    {
        std::lock_guard lock(mutex_);
        if (healthy && conn->conn.is_open()) {
            idle_.push_back(std::move(conn));
        } else {
            --open_;
        }
    }
    freed_.notify_one();
}

// Used when the server itself seems gone, so that later attempts do not work through a list of
// dead connections one by one.
void PgStorage::lost(std::unique_ptr<Connection> conn) {
    release(std::move(conn), false);
    // The database went away: the idle connections are as dead as this one.
    std::vector<std::unique_ptr<Connection>> dead;
    {
        std::lock_guard lock(mutex_);
        // The count has to drop before the swap empties the list. With 5 open, 3 of them idle, and
        // one lost, release() makes it 4 and this makes it 1: the connection another thread still
        // holds, which will meet its own error. The idle ones are closed at the end of the
        // function, outside the lock, and all waiters are woken because several slots came free.
        open_ -= idle_.size();
        dead.swap(idle_);
    }
    freed_.notify_all();
}

// Runs work up to kAttempts times, so the lambda must be repeatable: it resets its captured
// results, or overwrites them, and has no effect outside its transaction. A rolled-back
// transaction or a broken connection is tried again unless a commit had begun; other failures end
// the call at once. The handlers go from the specific to the general, because pqxx::failure is a
// base of those above it and would catch them first.
void PgStorage::run(const std::function<void(Connection&)>& work) {
    for (int attempt = 1;; ++attempt) {
        std::unique_ptr<Connection> c = acquire();
        c->committing = false;
        try {
            // The transaction is a local of the lambda, so by the time this returns or throws it
            // has been committed or rolled back, and the connection may change hands.
            work(*c);
            release(std::move(c), true);
            return;
        } catch (const pqxx::in_doubt_error& e) {
            // libpqxx raises this when the connection breaks during a commit and it cannot tell
            // what happened. A second run might apply the work twice, so the caller gets the
            // uncertainty instead.
            lost(std::move(c));
            throw DatabaseUnavailable("postgresql: commit outcome unknown: " + scrub(e.what()));
        } catch (const pqxx::transaction_rollback& e) {
            // The flag has to be read before release() takes the connection. Only this connection
            // is dropped, since a serialisation failure or deadlock says nothing about the idle
            // ones.
            const bool doubt = c->committing;
            release(std::move(c), false);
            if (doubt || attempt >= kAttempts) throw std::runtime_error("postgresql: " + scrub(e.what()));
        } catch (const pqxx::broken_connection& e) {
            const bool doubt = c->committing;
            lost(std::move(c));
            if (doubt || attempt >= kAttempts) throw DatabaseUnavailable("postgresql: " + scrub(e.what()));
        } catch (const pqxx::sql_error& e) {
            const bool doubt = c->committing;
            // Other SQL errors would fail the same way again, so they end the call on the first
            // try. A statement that ran into the time limit is among them: its state 57014 does
            // not begin with 57P.
            if (!unavailable_state(e.sqlstate())) {
                release(std::move(c), false);
                throw std::runtime_error("postgresql: " + scrub(e.what()));
            }
            lost(std::move(c));
            if (doubt || attempt >= kAttempts) throw DatabaseUnavailable("postgresql: " + scrub(e.what()));
        } catch (const pqxx::failure& e) {
            release(std::move(c), false);
            throw std::runtime_error("postgresql: " + scrub(e.what()));
        } catch (...) {
            // Catches what a lambda throws itself, such as the install id collision, and passes it
            // on unchanged once the connection's slot has been freed.
            release(std::move(c), false);
            throw;
        }
    }
}

// Returns false, with nothing changed, when the uid is already taken; the insert then affects no
// row and no exception is raised.
bool PgStorage::create_user(const std::string& uid, const std::string& token_hash, const Registration& reg,
                            std::int64_t initial_items) {
    // The item column has a CHECK against negative values, so a negative start is raised to 0 and
    // does not fail the registration.
    if (initial_items < 0) initial_items = 0;
    bool created = false;
    run([&](Connection& c) {
        pqxx::work tx(c.conn);
        const std::int64_t t = now();
        const pqxx::result r = tx.exec_prepared("insert_user", uid, token_hash, initial_items, reg.app_ver,
                                                reg.platform, reg.model, reg.platform_ver, reg.device_id, t);
        created = r.affected_rows() == 1;
        if (!created) return;
        // The starting items get a ledger row of their own, so that the deltas add up to
        // users.item from the beginning: 50 items give a row with delta 50 and balance 50. A start
        // of 0 needs none.
        if (initial_items > 0) tx.exec_prepared("insert_registration_ledger", uid, initial_items, t);
        commit(c, tx);
    });
    return created;
}

// The column numbers follow the select list of find_user and have to change together with it. The
// statement turns a missing deal token into an empty string, because reading a NULL as std::string
// would throw.
std::optional<User> PgStorage::find_user(const std::string& uid) {
    std::optional<User> user;
    run([&](Connection& c) {
        pqxx::nontransaction tx(c.conn);
        const pqxx::result r = tx.exec_prepared("find_user", uid);
        user.reset();
        if (r.empty()) return;
        User u;
        u.uid = r[0][0].as<std::string>();
        u.token_hash = r[0][1].as<std::string>();
        u.item = r[0][2].as<std::int64_t>();
        u.consume_count = r[0][3].as<std::int64_t>();
        u.profile = r[0][4].as<std::string>();
        u.banned = r[0][5].as<bool>();
        u.deal_token = r[0][6].as<std::string>();
        user = std::move(u);
    });
    return user;
}

// The token returned may differ from the one passed in. If two calls both find none, the second
// UPDATE waits for the first, sees the token it wrote and keeps it, so both callers get the same
// one.
std::optional<ItemState> PgStorage::issue_deal_token(const std::string& uid, const std::string& deal_token) {
    std::optional<ItemState> state;
    run([&](Connection& c) {
        // A token stays the user's until a spend replaces it, so asking again is a read; a commit is seen only
        // once its log is flushed. Each statement commits by itself, and the write keeps a token already there:
        // when the connection breaks before the answer, running it once more is harmless.
        pqxx::nontransaction tx(c.conn);
        state.reset();
        const pqxx::result r = tx.exec_prepared("deal_state", uid);
        if (r.empty()) return;
        ItemState s{r[0][0].as<std::int64_t>(), r[0][1].as<std::int64_t>(), r[0][2].as<std::string>()};
        if (s.deal_token.empty()) {
            const pqxx::result w = tx.exec_prepared("issue_deal_token", uid, deal_token);
            // No row here means the user was deleted between the two statements, and the answer is
            // the same as for an unknown uid.
            if (w.empty()) return;
            s = ItemState{w[0][0].as<std::int64_t>(), w[0][1].as<std::int64_t>(), w[0][2].as<std::string>()};
        }
        state = std::move(s);
    });
    return state;
}

// Spends one item at most once per transaction id. The user's row is locked first, so the balance,
// the deal token and the recorded spends read afterwards cannot be changed by another spend before
// this one ends. An unknown uid leaves the result at its defaults.
ConsumeResult PgStorage::consume(const std::string& uid, const std::string& deal_token,
                                 const std::string& transaction_id, const std::string& product_id,
                                 const std::string& next_deal_token) {
    ConsumeResult result;
    run([&](Connection& c) {
        result = ConsumeResult{};
        pqxx::work tx(c.conn);
        const pqxx::result row = tx.exec_prepared("lock_items", uid);
        if (row.empty()) return;
        result.state.my_item = row[0][0].as<std::int64_t>();
        result.state.consume_count = row[0][1].as<std::int64_t>();
        const std::string current = row[0][2].as<std::string>();
        const bool used = tx.exec_prepared("spend_recorded", uid, transaction_id)[0][0].as<bool>();
        // A refused call keeps the current deal token, so the client may still use it.
        result.state.deal_token = current;

        // A value from consume_without_spending() is the final status and means nothing is
        // written; the open transaction is simply rolled back. The lambda lets the rule ask
        // whether this id was the user's latest spend, and the query runs only if the rule calls
        // it.
        const auto answer = consume_without_spending(result.state, deal_token, used, [&] {
            const pqxx::result latest = tx.exec_prepared("latest_spend", uid);
            return !latest.empty() && latest[0][0].as<std::string>() == transaction_id;
        });
        if (answer) {
            result.status = *answer;
            return;
        }
        // With 5 items and a count of 2 this writes a ledger row with delta -1 and balance 4, and
        // the user ends at 4 items and a count of 3. The CHECK constraints on users.item and
        // ledger.balance reject a spend that would go below zero.
        const std::int64_t balance = result.state.my_item - 1;
        tx.exec_prepared("spend", uid, balance, next_deal_token);
        const pqxx::result added = tx.exec_prepared("insert_ledger", uid, "consume", transaction_id, product_id,
                                                    std::int64_t{-1}, balance, now());
        // The row lock makes this impossible; should it happen, nothing is spent.
        if (added.affected_rows() != 1) throw std::runtime_error("postgresql: transaction id recorded twice");
        commit(c, tx);
        result.status = ConsumeStatus::consumed;
        result.state.my_item = balance;
        result.state.consume_count += 1;
        result.state.deal_token = next_deal_token;
    });
    return result;
}

// Adds amount once for each combination of uid, kind and ref. The unique index on the ledger
// decides what is a repeat, and the row lock keeps the balance steady between reading and writing
// it. For a repeat, my_item holds the current, unchanged balance.
GrantResult PgStorage::grant_once(const std::string& uid, const std::string& kind, const std::string& ref,
                                  std::int64_t amount, const GrantSpacing& spacing) {
    GrantResult result;
    // Settled once, outside run(), so a repeated attempt judges the gap and stamps the ledger with
    // the same time.
    const std::int64_t at = spacing.now > 0 ? spacing.now : now();
    run([&](Connection& c) {
        result = GrantResult{};
        pqxx::work tx(c.conn);
        const pqxx::result row = tx.exec_prepared("lock_items", uid);
        if (row.empty()) return;
        result.my_item = row[0][0].as<std::int64_t>();
        // With a gap of 3600, a last grant at 10000 and a time of 12000, only 2000 seconds have
        // passed and the grant is refused. A user without a grant of this kind gets 0 from
        // latest_grant. Asking under the row lock stops two simultaneous grants from both passing.
        if (spacing.min_gap > 0 &&
            at - tx.exec_prepared("latest_grant", uid, kind)[0][0].as<std::int64_t>() < spacing.min_gap) {
            result.status = GrantStatus::already_granted;
            return;
        }
        const std::int64_t balance = result.my_item + amount;
        // The ledger row goes in before the balance is touched, because whether it was inserted is
        // what tells a new grant from a repeat.
        const pqxx::result added = tx.exec_prepared("insert_ledger", uid, kind, ref, "", amount, balance, at);
        if (added.affected_rows() != 1) {
            result.status = GrantStatus::already_granted;
            return;
        }
        tx.exec_prepared("set_items", uid, balance);
        commit(c, tx);
        result.status = GrantStatus::granted;
        result.my_item = balance;
    });
    return result;
}

// Returns the id the client should use from now on: known_id if it is on record, otherwise new_id.
// A client whose id is not in the table is thus given a new one and gets no error.
std::string PgStorage::register_install(const std::string& known_id, const std::string& new_id,
                                        const std::string& platform, const std::string& language,
                                        const std::string& app_ver) {
    std::string id;
    run([&](Connection& c) {
        pqxx::work tx(c.conn);
        const std::int64_t t = now();
        if (!known_id.empty() &&
            tx.exec_prepared("touch_install", known_id, platform, language, app_ver, t).affected_rows() > 0) {
            commit(c, tx);
            id = known_id;
            return;
        }
        // The insert returns its id only when a row was added. An empty result means new_id is in
        // use already, and the exception ends the call without another attempt.
        if (tx.exec_prepared("insert_install", new_id, platform, language, app_ver, t).empty()) {
            throw std::runtime_error("install id collision");
        }
        commit(c, tx);
        id = new_id;
    });
    return id;
}

// True only for the call that inserts the mark; the primary key on uid and campaign turns later
// ones into inserts of no row.
bool PgStorage::mark_campaign(const std::string& uid, const std::string& campaign) {
    bool marked = false;
    run([&](Connection& c) {
        pqxx::work tx(c.conn);
        marked = tx.exec_prepared("mark_campaign", uid, campaign, now()).affected_rows() == 1;
        commit(c, tx);
    });
    return marked;
}

// The sum of all recorded changes, to hold against users.item, which spends and grants update in
// the same transaction as their ledger row. It is 0 for an unknown uid and for a deleted player,
// whose rows no longer carry the uid.
std::int64_t PgStorage::ledger_sum(const std::string& uid) {
    std::int64_t sum = 0;
    run([&](Connection& c) {
        pqxx::nontransaction tx(c.conn);
        sum = tx.exec_prepared("ledger_sum", uid)[0][0].as<std::int64_t>();
    });
    return sum;
}

void PgStorage::start_video(const std::string& session, std::int64_t started_at, std::int64_t expired_before) {
    run([&](Connection& c) {
        pqxx::work tx(c.conn);
        // Clearing out first matters when a session id comes back: an expired row is gone even if
        // it was confirmed, so the insert starts it afresh. A confirmed session that has not
        // expired stays as it is, because the upsert only moves the start time of unconfirmed
        // ones.
        tx.exec_prepared("expire_videos", expired_before);
        tx.exec_prepared("start_video", session, started_at);
        commit(c, tx);
    });
}

// Lets a session be claimed once, and only if it began between expired_before and started_by, both
// included. With limits of 400 and 970, a start at 399 is unknown, one at 971 is too early, and
// those from 400 to 970 can be claimed. Expiry is tested first, so an old session reads as unknown
// even if it was used.
VideoClaim PgStorage::claim_video(const std::string& session, std::int64_t started_by, std::int64_t expired_before) {
    VideoClaim claim = VideoClaim::unknown;
    run([&](Connection& c) {
        pqxx::work tx(c.conn);
        // The row lock makes a second claim wait for the first and then see confirmed already set,
        // so two simultaneous claims cannot both succeed.
        const pqxx::result r = tx.exec_prepared("lock_video", session);
        if (r.empty()) {
            claim = VideoClaim::unknown;
            return;
        }
        const std::int64_t started_at = r[0][0].as<std::int64_t>();
        if (started_at < expired_before) {
            claim = VideoClaim::unknown;
        } else if (r[0][1].as<bool>()) {
            claim = VideoClaim::used;
        } else if (started_at > started_by) {
            claim = VideoClaim::too_early;
        } else {
            tx.exec_prepared("confirm_video", session);
            commit(c, tx);
            claim = VideoClaim::claimed;
        }
    });
    return claim;
}

void PgStorage::put_document(const std::string& name, const std::string& body) {
    run([&](Connection& c) {
        pqxx::work tx(c.conn);
        tx.exec_prepared("put_document", name, body, now());
        commit(c, tx);
    });
}

// An absent document gives no value, which is distinct from a stored document with an empty body.
std::optional<std::string> PgStorage::document(const std::string& name) {
    std::optional<std::string> body;
    run([&](Connection& c) {
        pqxx::nontransaction tx(c.conn);
        const pqxx::result r = tx.exec_prepared("document", name);
        body.reset();
        if (!r.empty()) body = r[0][0].as<std::string>();
    });
    return body;
}

namespace {

// Parameters travel as text and the server converts them to the type each placeholder needs, so
// the number 42 is sent as "42".
std::vector<std::string> texts_of(const std::vector<SqlValue>& params) {
    std::vector<std::string> out;
    out.reserve(params.size());
    for (const SqlValue& v : params) {
        if (const auto* n = std::get_if<std::int64_t>(&v)) {
            out.push_back(std::to_string(*n));
        } else {
            out.push_back(std::get<std::string>(v));
        }
    }
    return out;
}

// Copies the fields out as text so that callers do not depend on pqxx types. A NULL becomes an
// empty optional and stays distinct from an empty string.
std::vector<SqlRow> rows_of(const pqxx::result& r) {
    std::vector<SqlRow> rows;
    rows.reserve(r.size());
    for (const auto& row : r) {
        SqlRow out;
        for (const auto& field : row) {
            if (field.is_null()) {
                out.emplace_back(std::nullopt);
            } else {
                out.emplace_back(field.as<std::string>());
            }
        }
        rows.push_back(std::move(out));
    }
    return rows;
}

}  // namespace

// The statement commits by itself, outside commit(), so run() cannot tell that it may already have
// taken effect when the connection breaks. Pass reads, or writes that do no harm when run twice;
// other writes belong in transact().
std::vector<SqlRow> PgStorage::query(const char* sql, const std::vector<SqlValue>& params) {
    std::vector<SqlRow> rows;
    const std::vector<std::string> texts = texts_of(params);
    run([&](Connection& c) {
        pqxx::nontransaction tx(c.conn);
        rows = rows_of(tx.exec_params(sql, pqxx::prepare::make_dynamic_params(texts)));
    });
    return rows;
}

// Runs the steps in order as one transaction and returns the rows of each, in the same order. No
// value comes back, and nothing is kept, when a step breaks a unique constraint or a required step
// touches nothing.
std::optional<std::vector<std::vector<SqlRow>>> PgStorage::transact(const std::vector<SqlStep>& steps) {
    std::optional<std::vector<std::vector<SqlRow>>> out;
    std::vector<std::vector<std::string>> texts;
    // Converted once, outside run(), so the texts stay alive and unchanged for every attempt.
    for (const SqlStep& step : steps) texts.push_back(texts_of(step.params));
    run([&](Connection& c) {
        out.emplace();
        pqxx::work tx(c.conn);
        for (std::size_t i = 0; i < steps.size(); ++i) {
            pqxx::result r;
            // Caught inside the lambda because run() would turn it into a runtime_error.
            // PostgreSQL accepts no further statements in a transaction after an error, so leaving
            // and rolling back is the only way on.
            try {
                r = tx.exec_params(steps[i].sql, pqxx::prepare::make_dynamic_params(texts[i]));
            } catch (const pqxx::unique_violation&) {
                out.reset();
                return;
            }
            // Both tests are needed: an UPDATE without RETURNING gives no rows even when it
            // changed some, and then the affected count shows that the step did its work.
            if (steps[i].required && r.empty() && r.affected_rows() == 0) {
                out.reset();
                return;
            }
            out->push_back(rows_of(r));
        }
        commit(c, tx);
    });
    return out;
}

// Accepts a save only if its version is higher than the stored one. With version 7 stored, 8 is
// saved, while 7 and 6 come back as stale together with the 7 that was kept; a first save is
// accepted with any version.
SaveResult PgStorage::put_save(const std::string& uid, std::int64_t version, const std::string& data) {
    SaveResult result;
    run([&](Connection& c) {
        result = SaveResult{};
        pqxx::work tx(c.conn);
        // An unknown uid ends here with the default result and never reaches the foreign key,
        // which would raise an error. The lock also keeps delete_player() from removing the user
        // while the save is written.
        if (tx.exec_prepared("lock_user", uid).empty()) return;
        const pqxx::result saved = tx.exec_prepared("put_save", uid, version, data, now());
        if (!saved.empty()) {
            result = {SaveStatus::saved, saved[0][0].as<std::int64_t>()};
            commit(c, tx);
            return;
        }
        const pqxx::result kept = tx.exec_prepared("save_version", uid);
        result = {SaveStatus::stale, kept.empty() ? 0 : kept[0][0].as<std::int64_t>()};
    });
    return result;
}

std::optional<CloudSave> PgStorage::find_save(const std::string& uid) {
    std::optional<CloudSave> save;
    run([&](Connection& c) {
        pqxx::nontransaction tx(c.conn);
        const pqxx::result r = tx.exec_prepared("find_save", uid);
        save.reset();
        if (!r.empty())
            save = CloudSave{r[0][0].as<std::int64_t>(), r[0][1].as<std::string>(), r[0][2].as<std::int64_t>()};
    });
    return save;
}

// Leaves the user with one live transfer id, the new one. False means an unknown uid or an id
// already in use, and the caller may come back with another id.
bool PgStorage::put_transfer(const std::string& id, const std::string& uid, const std::string& password_hash,
                             std::int64_t now, std::int64_t expires_at) {
    bool kept = false;
    run([&](Connection& c) {
        kept = false;
        pqxx::work tx(c.conn);
        if (tx.exec_prepared("lock_user", uid).empty()) return;
        // Removes the user's earlier ids and also the expired ones of all users, which could
        // otherwise block the insert by holding the same id.
        tx.exec_prepared("drop_transfers", uid, now);
        // Leaving without a commit also undoes the deletion just above, so the user's previous
        // transfer id goes on working when the new one could not be stored.
        if (tx.exec_prepared("insert_transfer", id, uid, password_hash, now, expires_at).affected_rows() != 1) return;
        commit(c, tx);
        kept = true;
    });
    return kept;
}

// Counts the attempt as a failure before the password has been checked, and commits that, so
// guesses sent in parallel cannot get past the limit. The hash is returned for the caller to
// compare. With a limit of 5 and 4 failures on record, this call gets through and reports 5, and
// the next one is locked.
TransferAttempt PgStorage::begin_transfer(const std::string& id, std::int64_t now, std::int64_t max_failures) {
    TransferAttempt attempt;
    run([&](Connection& c) {
        attempt = TransferAttempt{};
        pqxx::work tx(c.conn);
        const pqxx::result r = tx.exec_prepared("guess_transfer", id, now, max_failures);
        if (!r.empty()) {
            attempt = {TransferTry::go, r[0][0].as<std::string>(), r[0][1].as<std::string>(),
                       r[0][2].as<std::int64_t>()};
            commit(c, tx);
            return;
        }
        // The update matches no row for an id that is unknown, expired or out of tries. This query
        // picks out the last case; the other two keep the default status.
        const pqxx::result live = tx.exec_prepared("live_transfer", id, now);
        if (!live.empty()) {
            attempt.status = TransferTry::locked;
            attempt.failures = live[0][0].as<std::int64_t>();
        }
    });
    return attempt;
}

std::optional<User> PgStorage::claim_transfer(const std::string& id, const std::string& new_token_hash,
                                              std::int64_t now) {
    std::optional<User> user;
    run([&](Connection& c) {
        user.reset();
        pqxx::work tx(c.conn);
        // Deleting the row is the claim itself. Of two calls with the same id only one gets the
        // uid back, and the other finds nothing. This locks the transfer before the user, the
        // reverse of put_transfer(), so the two can deadlock; PostgreSQL then rolls one back and
        // run() tries it again.
        const pqxx::result used = tx.exec_prepared("use_transfer", id, now);
        if (used.empty()) return;
        const std::string uid = used[0][0].as<std::string>();
        tx.exec_prepared("drop_user_transfers", uid);
        // Has to come before set_token, because it copies the hash from the user's row; afterwards
        // it would record the new device's token as the replaced one.
        tx.exec_prepared("keep_moved_token", uid, now);
        const pqxx::result r = tx.exec_prepared("set_token", uid, new_token_hash);
        if (r.empty()) return;
        // set_token returns five columns, so banned and deal_token stay as User initialises them.
        User u;
        u.uid = r[0][0].as<std::string>();
        u.token_hash = r[0][1].as<std::string>();
        u.item = r[0][2].as<std::int64_t>();
        u.consume_count = r[0][3].as<std::int64_t>();
        u.profile = r[0][4].as<std::string>();
        commit(c, tx);
        user = std::move(u);
    });
    return user;
}

// Both the hash and the uid must match, so a token replaced on one account says nothing about
// another.
bool PgStorage::token_moved(const std::string& uid, const std::string& token_hash) {
    bool moved = false;
    run([&](Connection& c) {
        pqxx::nontransaction tx(c.conn);
        moved = !tx.exec_prepared("token_moved", token_hash, uid).empty();
    });
    return moved;
}

// Removes the player and the rows filed under the uid in one transaction, but keeps the ledger
// rows with their uid set to NULL.
bool PgStorage::delete_player(const std::string& uid) {
    bool deleted = false;
    run([&](Connection& c) {
        deleted = false;
        pqxx::work tx(c.conn);
        if (tx.exec_prepared("lock_user", uid).empty()) return;
        // The user's row goes last because ledger, cloud_saves, transfers, player_devices and
        // moved_tokens refer to it by foreign key, and the delete would fail while one of them
        // still did. A new table that holds a uid needs its own statement in this list.
        for (const char* statement :
             {"orphan_ledger", "delete_save", "drop_user_transfers", "delete_marks", "delete_events", "delete_batches",
              "delete_active", "delete_ban", "delete_devices", "delete_moved_tokens"}) {
            tx.exec_prepared(statement, uid);
        }
        deleted = tx.exec_prepared("delete_user", uid).affected_rows() == 1;
        commit(c, tx);
    });
    return deleted;
}

// Stores a batch of events once. The batch key is written in the same transaction as the events,
// so a batch that failed can be sent again in full, while a repeat of a stored one returns false
// and adds nothing. An empty list still records its batch and returns true.
bool PgStorage::store_events(const std::string& uid, const std::string& batch, std::int64_t received_day,
                             const std::vector<StoredEvent>& events) {
    bool stored = false;
    run([&](Connection& c) {
        stored = false;
        pqxx::work tx(c.conn);
        if (tx.exec_prepared("insert_batch", uid, batch, received_day).empty()) return;
        const std::int64_t t = now();
        for (const StoredEvent& e : events) {
            // Each event is filed under its own day, which also marks the player active on that
            // day, while the batch key carries the day of receipt and expires by that.
            tx.exec_prepared("insert_event", e.day, uid, e.name, e.label, e.ref, e.value, e.params, e.time, t);
            tx.exec_prepared("mark_active", uid, e.day);
        }
        commit(c, tx);
        stored = true;
    });
    return stored;
}

// Deletes what lies strictly before day: with 100, day 99 goes and day 100 stays. Once a batch key
// has expired, the same batch sent again would be stored as new.
void PgStorage::expire_events(std::int64_t day) {
    run([&](Connection& c) {
        pqxx::work tx(c.conn);
        for (const char* statement : {"expire_events", "expire_batches", "expire_active"}) {
            tx.exec_prepared(statement, day);
        }
        commit(c, tx);
    });
}

// Takes the same path as a real call, pool and retries included, so it can wait as long as one.
// The version is read anew because another server may have migrated the database since this one
// started, and a newer schema counts as not ready just like an older one. reason is written only
// when the answer is false.
bool PgStorage::ready(std::string& reason) {
    try {
        int version = 0;
        run([&](Connection& c) {
            pqxx::nontransaction tx(c.conn);
            const pqxx::result r = tx.exec_prepared("schema_version");
            version = r.empty() ? 0 : r[0][0].as<int>();
        });
        if (version != kSchemaVersion) {
            reason = "schema version " + std::to_string(version) + ", expected " + std::to_string(kSchemaVersion);
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        reason = scrub(e.what());
        return false;
    }
}

// Reading the numbers under one lock keeps them consistent with each other. Open minus idle gives
// the connections in use, including any still being opened: 5 open and 2 idle means 3.
StorageGauges PgStorage::gauges() {
    std::lock_guard lock(mutex_);
    StorageGauges g;
    g.pool_open = static_cast<std::int64_t>(open_);
    g.pool_idle = static_cast<std::int64_t>(idle_.size());
    g.pool_limit = static_cast<std::int64_t>(settings_.pool_size);
    return g;
}

}  // namespace kumori::server
