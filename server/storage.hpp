// What the game server keeps: users, their recovery items and the item ledger,
// notification installs, campaign marks, cloud saves and transfer ids. One small interface so that another
// database can stand behind it; every method is safe to call from many threads.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kumori::server {

// Device details sent with registration.
struct Registration {
    std::string app_ver;
    std::string platform;
    std::string model;
    std::string platform_ver;
    std::string device_id;
};

struct User {
    std::string uid;
    std::string token_hash;  // hex SHA-256 of the token; the token itself is never stored
    std::int64_t item = 0;
    std::int64_t consume_count = 0;
    std::string profile;       // JSON object text of per-user profile overrides ("{}" when none)
    bool banned = false;       // an operator banned the player: their calls are answered as with a wrong token
    std::string deal_token{};  // the one a spend must send; "" before the first ask
};

// Item count, consumption count and the deal token a consumption must send back.
struct ItemState {
    std::int64_t my_item = 0;
    std::int64_t consume_count = 0;
    std::string deal_token;
};

enum class ConsumeStatus {
    consumed,
    already_purchased,  // the deal token is not the current one, or the transaction id was used
    not_enough,         // no item left
    unknown_user,
};

struct ConsumeResult {
    ConsumeStatus status = ConsumeStatus::unknown_user;
    ItemState state;  // after the call; deal_token is the token for the next consumption
};

enum class GrantStatus { granted, already_granted, unknown_user };

struct GrantResult {
    GrantStatus status = GrantStatus::unknown_user;
    std::int64_t my_item = 0;
};

// A parameter of a statement: a whole number or a text.
using SqlValue = std::variant<std::int64_t, std::string>;
// A row read back: each column as text, nullopt for NULL.
using SqlRow = std::vector<std::optional<std::string>>;

// One statement of a transaction: one of the server's own texts, never built from input, with $1, $2...
// standing for its parameters (the same text runs on SQLite and PostgreSQL). The text must be a string literal:
// prepared statements are kept by its address.
struct SqlStep {
    const char* sql = nullptr;
    std::vector<SqlValue> params;
    bool required = false;  // when it changes no row and returns none, the whole transaction is undone
};

// One analytics event as stored: its day (days since the epoch, in the server's day offset), the device's time,
// its name, and the few parameters the counts group by, taken out of its parameters when it is stored.
struct StoredEvent {
    std::int64_t day = 0;
    std::int64_t time = 0;
    std::string name;
    std::string label;       // e.g. a reply's result, a share's type, an ad's slot
    std::string ref;         // e.g. a reply's story entry, a share's page, an ad's network
    std::int64_t value = 0;  // e.g. the story phase after a reply, a look
    std::string params;      // the parameters as JSON object text
};

// Rows of a read: every column as text ("" for NULL).
using Rows = std::vector<std::vector<std::string>>;

// What the storage can tell /metrics about itself (-1: not known for this backend).
struct StorageGauges {
    std::int64_t pool_open = -1;
    std::int64_t pool_idle = -1;
    std::int64_t pool_limit = -1;
    std::int64_t writer_queue = -1;
};

// When a grant may come, beyond once per (uid, kind, ref).
struct GrantSpacing {
    std::int64_t now = 0;      // the time of the grant (epoch seconds); 0: the storage's clock
    std::int64_t min_gap = 0;  // above 0: refused while the user's latest grant of the kind is less than this before
};

// What confirming a rewarded-video session found.
enum class VideoClaim { claimed, unknown, too_early, used };

// A player's cloud save: the saved files as one JSON object text, and the version the device numbered it with.
struct CloudSave {
    std::int64_t version = 0;
    std::string data;
    std::int64_t updated_at = 0;
};

enum class SaveStatus {
    saved,
    stale,  // the kept save's version is as high or higher: it stays
    unknown_user,
};

struct SaveResult {
    SaveStatus status = SaveStatus::unknown_user;
    std::int64_t version = 0;  // the version kept after the call
};

// One guess at a transfer: `go` has taken a guess (counted as wrong until the transfer is claimed).
enum class TransferTry {
    go,
    unknown,  // no such id, or it expired (a used id is gone)
    locked,   // every guess it allows has been spent
};

struct TransferAttempt {
    TransferTry status = TransferTry::unknown;
    std::string uid;
    std::string password_hash;
    std::int64_t failures = 0;  // guesses counted so far, this one included
};

class Storage {
public:
    virtual ~Storage() = default;

    // Adds a user holding initial_items (one ledger row when above 0). False when the uid is taken.
    virtual bool create_user(const std::string& uid, const std::string& token_hash, const Registration& reg,
                             std::int64_t initial_items) = 0;

    virtual std::optional<User> find_user(const std::string& uid) = 0;

    // Answers the item state with the deal token the next consumption must send: the user's current one, which
    // stays until a spend replaces it, or deal_token, made the current one, when the user has none yet.
    virtual std::optional<ItemState> issue_deal_token(const std::string& uid, const std::string& deal_token) = 0;

    // Spends one item in one transaction when deal_token is the current one and transaction_id is new;
    // a successful spend replaces the deal token with next_deal_token. A repeat of the latest spend (same
    // transaction id, its deal token since replaced) spends nothing and answers consumed with the state in force.
    virtual ConsumeResult consume(const std::string& uid, const std::string& deal_token,
                                  const std::string& transaction_id, const std::string& product_id,
                                  const std::string& next_deal_token) = 0;

    // consume() answered through done instead, on any thread, with what it threw (else null). A storage that
    // consumes_later() returns at once and answers once the spend is on disk; the others answer before returning.
    using Consumed = std::function<void(const ConsumeResult&, std::exception_ptr)>;
    virtual void consume_then(std::string uid, std::string deal_token, std::string transaction_id,
                              std::string product_id, std::string next_deal_token, Consumed done) {
        ConsumeResult r;
        try {
            r = consume(uid, deal_token, transaction_id, product_id, next_deal_token);
        } catch (...) {
            done(r, std::current_exception());
            return;
        }
        done(r, nullptr);
    }
    virtual bool consumes_later() const { return false; }
    // consume_then for a call whose token is checked with the spend instead of before it: the spend goes ahead only
    // while token_hash is the user's and the user is not banned, else it answers unknown_user and spends nothing.
    virtual void consume_checked_then(std::string uid, std::string token_hash, std::string deal_token,
                                      std::string transaction_id, std::string product_id, std::string next_deal_token,
                                      Consumed done);

    // Grants amount items once per (uid, kind, ref), and no sooner than spacing allows (already_granted).
    virtual GrantResult grant_once(const std::string& uid, const std::string& kind, const std::string& ref,
                                   std::int64_t amount, const GrantSpacing& spacing = {}) = 0;

    // Keeps a notification install: the known id when given and stored, else new_id. Answers the id in force.
    virtual std::string register_install(const std::string& known_id, const std::string& new_id,
                                         const std::string& platform, const std::string& language,
                                         const std::string& app_ver) = 0;

    // Marks a campaign as shown to a user; true only the first time.
    virtual bool mark_campaign(const std::string& uid, const std::string& campaign) = 0;

    // Sum of the user's ledger rows (what the item count must equal).
    virtual std::int64_t ledger_sum(const std::string& uid) = 0;

    // Rewarded-video sessions. Starts (or, while unconfirmed, restarts) a session at `now` and drops the
    // sessions started before `expired_before`.
    virtual void start_video(const std::string& session, std::int64_t now, std::int64_t expired_before) = 0;
    // Confirms once a session started no later than `started_by` and not before `expired_before`.
    virtual VideoClaim claim_video(const std::string& session, std::int64_t started_by,
                                   std::int64_t expired_before) = 0;

    // Named documents (JSON text) that every server process on the database serves alike, such as the remote
    // popups and campaigns. put_document replaces the document of that name.
    virtual void put_document(const std::string& name, const std::string& body) = 0;
    virtual std::optional<std::string> document(const std::string& name) = 0;

    // The rows one read-only statement answers.
    virtual std::vector<SqlRow> query(const char* sql, const std::vector<SqlValue>& params) = 0;
    // Runs the steps in one transaction and answers each step's rows; nullopt, with nothing kept, when a
    // required step found nothing or a row broke a uniqueness rule.
    virtual std::optional<std::vector<std::vector<SqlRow>>> transact(const std::vector<SqlStep>& steps) = 0;

    // Keeps the save when its version is above the kept one's (a tie keeps the first to arrive).
    virtual SaveResult put_save(const std::string& uid, std::int64_t version, const std::string& data) = 0;
    virtual std::optional<CloudSave> find_save(const std::string& uid) = 0;

    // Keeps a transfer id for the user until expires_at, in place of any earlier one of theirs; drops the
    // transfers expired by `now`. False when the id is taken or the user unknown.
    virtual bool put_transfer(const std::string& id, const std::string& uid, const std::string& password_hash,
                              std::int64_t now, std::int64_t expires_at) = 0;
    // Takes one guess at the id while it is live and has had fewer than max_failures guesses.
    virtual TransferAttempt begin_transfer(const std::string& id, std::int64_t now, std::int64_t max_failures) = 0;
    // The right password was given: in one transaction the id is used up (it works once) and the user's token
    // replaced, so the old device's token no longer works. The user after the change, or nothing when the id is
    // no longer live.
    virtual std::optional<User> claim_transfer(const std::string& id, const std::string& new_token_hash,
                                               std::int64_t now) = 0;
    // Whether token_hash was the user's token until a transfer replaced it (the device the player left).
    virtual bool token_moved(const std::string& uid, const std::string& token_hash) = 0;

    // Removes a player in one transaction: identity, items, cloud save, transfers, campaign marks, ban and the
    // devices seen. The ledger keeps its rows with no uid, so the sums stay whole. False when the uid is unknown.
    virtual bool delete_player(const std::string& uid) = 0;

    // Analytics. Stores a user's batch of events once: false (and nothing stored) when that uid and batch id
    // were stored before. Each event's day also marks the user active on that day.
    virtual bool store_events(const std::string& uid, const std::string& batch, std::int64_t received_day,
                              const std::vector<StoredEvent>& events) = 0;
    // Drops the events, batch marks and active days of the days before `day`.
    virtual void expire_events(std::int64_t day) = 0;
    // Runs one of the server's own read-only statements (never text from a request): parameters $1, $2, ...
    // are whole numbers, written the same for every backend. The rows of query(), NULL read as "".
    Rows read_rows(const char* sql, const std::vector<std::int64_t>& args);

    // True when the database answers and its schema is this server's; otherwise false with the reason.
    virtual bool ready(std::string& reason) = 0;
    virtual StorageGauges gauges() { return {}; }

    // Whether a read waits on something slow (a database across a socket) rather than a local file.
    virtual bool reads_wait() const { return false; }
};

}  // namespace kumori::server
