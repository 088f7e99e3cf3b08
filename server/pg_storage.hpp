// Storage on a PostgreSQL database shared by any number of server processes.
// Every guarantee rests on the database: row locks on the user, unique keys on
// the ledger and the marks, transactions retried when the database asks for it.
// Each process keeps a bounded pool of connections; a connection that breaks is
// dropped and a new one is opened on the next call, so a database that comes
// back is used again without a restart.
#pragma once

#include "storage.hpp"
#include "storage_factory.hpp"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace kumori::server {

// The database cannot be reached now (down, restarting, or every pooled connection busy).
class DatabaseUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class PgStorage final : public Storage {
public:
    // Connects, then creates or migrates the schema (once, however many servers start together).
    // Throws std::runtime_error (DatabaseUnavailable when the database cannot be reached).
    PgStorage(std::string uri, DatabaseSettings settings = {});
    ~PgStorage() override;

    PgStorage(const PgStorage&) = delete;
    PgStorage& operator=(const PgStorage&) = delete;

    bool create_user(const std::string& uid, const std::string& token_hash, const Registration& reg,
                     std::int64_t initial_items) override;
    std::optional<User> find_user(const std::string& uid) override;
    std::optional<ItemState> issue_deal_token(const std::string& uid, const std::string& deal_token) override;
    ConsumeResult consume(const std::string& uid, const std::string& deal_token, const std::string& transaction_id,
                          const std::string& product_id, const std::string& next_deal_token) override;
    GrantResult grant_once(const std::string& uid, const std::string& kind, const std::string& ref, std::int64_t amount,
                           const GrantSpacing& spacing = {}) override;
    std::string register_install(const std::string& known_id, const std::string& new_id, const std::string& platform,
                                 const std::string& language, const std::string& app_ver) override;
    bool mark_campaign(const std::string& uid, const std::string& campaign) override;
    std::int64_t ledger_sum(const std::string& uid) override;
    void start_video(const std::string& session, std::int64_t now, std::int64_t expired_before) override;
    VideoClaim claim_video(const std::string& session, std::int64_t started_by, std::int64_t expired_before) override;
    void put_document(const std::string& name, const std::string& body) override;
    std::optional<std::string> document(const std::string& name) override;
    std::vector<SqlRow> query(const char* sql, const std::vector<SqlValue>& params) override;
    std::optional<std::vector<std::vector<SqlRow>>> transact(const std::vector<SqlStep>& steps) override;
    SaveResult put_save(const std::string& uid, std::int64_t version, const std::string& data) override;
    std::optional<CloudSave> find_save(const std::string& uid) override;
    bool put_transfer(const std::string& id, const std::string& uid, const std::string& password_hash, std::int64_t now,
                      std::int64_t expires_at) override;
    TransferAttempt begin_transfer(const std::string& id, std::int64_t now, std::int64_t max_failures) override;
    std::optional<User> claim_transfer(const std::string& id, const std::string& new_token_hash,
                                       std::int64_t now) override;
    bool token_moved(const std::string& uid, const std::string& token_hash) override;
    bool delete_player(const std::string& uid) override;
    bool store_events(const std::string& uid, const std::string& batch, std::int64_t received_day,
                      const std::vector<StoredEvent>& events) override;
    void expire_events(std::int64_t day) override;
    bool ready(std::string& reason) override;
    StorageGauges gauges() override;
    bool reads_wait() const override { return true; }

    // The schema version this build writes.
    static int schema_version();

    class Connection;

private:
    // Runs `work` on a pooled connection; retries on a fresh connection when the database broke the
    // connection before the work was committed, and again when it asks for a retry (serialisation, deadlock).
    // Work outside a transaction block must be one statement that may run twice.
    void run(const std::function<void(Connection&)>& work);
    std::unique_ptr<Connection> acquire();
    void release(std::unique_ptr<Connection> conn, bool healthy);
    // Drops a connection the database broke, and the idle ones with it.
    void lost(std::unique_ptr<Connection> conn);
    std::unique_ptr<Connection> connect();
    void migrate();
    // Error text without any password the URI holds.
    std::string scrub(std::string text) const;

    std::string uri_;
    DatabaseSettings settings_;
    std::vector<std::string> secrets_;

    std::mutex mutex_;
    std::condition_variable freed_;
    std::vector<std::unique_ptr<Connection>> idle_;
    std::size_t open_ = 0;  // connections handed out or idle
};

}  // namespace kumori::server
