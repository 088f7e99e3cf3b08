// Storage on one SQLite file in WAL mode. Reads use pooled connections (one per
// concurrent caller) that keep their prepared statements. Writes go to one
// writer thread, which gathers the writes of many callers into one transaction
// and commits it with one flush (group commit); each caller is answered only
// after that commit is on disk. Several handles may share the file.
#pragma once

#include "storage.hpp"
#include "user_cache.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kumori::server {

// How the writer gathers a group before it commits: it waits for as many writes as the largest of the last few
// groups had (callers answered together tend to come back together), for at most as long as the last group's commit
// (its flush) took and never above kLimit, so waiting never costs more than the flush it saves. The writes that come
// meanwhile already run. A lone caller never waits.
class GroupGathering {
public:
    static constexpr std::size_t kRecent = 8;
    static constexpr std::chrono::microseconds kLimit{2000};

    // Writes the next group waits for; 1: it commits what is there.
    std::size_t expected() const;
    // The longest the next group waits for them.
    std::chrono::microseconds wait_limit() const;
    // A group of that many writes took that long to commit.
    void committed(std::size_t writes, std::chrono::microseconds took);

private:
    std::array<std::size_t, kRecent> recent_{};
    std::size_t next_ = 0;
    std::chrono::microseconds took_{0};
};

class SqliteStorage final : public Storage {
public:
    // Opens (creating when missing) the database file and its tables; throws std::runtime_error on failure.
    explicit SqliteStorage(std::string path);
    ~SqliteStorage() override;

    SqliteStorage(const SqliteStorage&) = delete;
    SqliteStorage& operator=(const SqliteStorage&) = delete;

    bool create_user(const std::string& uid, const std::string& token_hash, const Registration& reg,
                     std::int64_t initial_items) override;
    std::optional<User> find_user(const std::string& uid) override;
    std::optional<ItemState> issue_deal_token(const std::string& uid, const std::string& deal_token) override;
    ConsumeResult consume(const std::string& uid, const std::string& deal_token, const std::string& transaction_id,
                          const std::string& product_id, const std::string& next_deal_token) override;
    void consume_then(std::string uid, std::string deal_token, std::string transaction_id, std::string product_id,
                      std::string next_deal_token, Consumed done) override;
    void consume_checked_then(std::string uid, std::string token_hash, std::string deal_token,
                              std::string transaction_id, std::string product_id, std::string next_deal_token,
                              Consumed done) override;
    bool consumes_later() const override { return true; }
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

    // Groups the writer has committed (or failed) so far.
    std::uint64_t groups_committed() const;

    class Connection;

private:
    class Lease;
    class Writer;
    void create_tables();
    Lease acquire();
    std::optional<User> read_user(const std::string& uid);
    // A spend answered later; with a token_hash it checks the caller's token itself.
    void submit_spend(std::string uid, std::optional<std::string> token_hash, std::string deal_token,
                      std::string transaction_id, std::string product_id, std::string next_deal_token, Consumed done);
    void release(std::unique_ptr<Connection> conn);

    std::string path_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Connection>> idle_;
    std::size_t open_ = 0;  // pooled connections made (handed out or idle)
    UserCache users_;
    std::unique_ptr<Writer> writer_;
};

// The turn to serve one SQLite file: one server process at a time serves the game on it. Another one started on
// the same file waits for the turn (a restart in turn: start the new process, then stop the old) instead of writing
// beside it, since processes on one file write no faster than one. Kept as a lock on a file beside the database
// ("FILE-serving"): the kernel passes it on the moment its holder lets go, or dies.
class SqliteServingTurn {
public:
    // Throws std::runtime_error when the lock file cannot be opened. A ":memory:" or "file:" database has no turn
    // (every take succeeds).
    explicit SqliteServingTurn(const std::string& path);
    ~SqliteServingTurn();
    SqliteServingTurn(const SqliteServingTurn&) = delete;
    SqliteServingTurn& operator=(const SqliteServingTurn&) = delete;

    // True when the turn is this one's now; never waits.
    bool try_take();
    // Waits until the turn is this one's; safe to call from another thread than the one that lets go.
    void take();
    void let_go();

private:
    int fd_ = -1;
};

// Copies the SQLite database at `source` into `destination` (replaced when it exists) with SQLite's online
// backup, while servers keep writing to it: the copy holds every commit made before it began. Throws
// std::runtime_error.
void backup_sqlite(const std::string& source, const std::string& destination);

}  // namespace kumori::server
