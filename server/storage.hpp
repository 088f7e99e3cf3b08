// What the game server keeps: users, their recovery items and the item ledger,
// notification installs and campaign marks. One small interface so that another
// database can stand behind it; every method is safe to call from many threads.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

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
    std::string profile;  // JSON object text of per-user profile overrides ("{}" when none)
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

// What confirming a rewarded-video session found.
enum class VideoClaim { claimed, unknown, too_early, used };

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

    // Grants amount items once per (uid, kind, ref).
    virtual GrantResult grant_once(const std::string& uid, const std::string& kind, const std::string& ref,
                                   std::int64_t amount) = 0;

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

    // Whether a read waits on something slow (a database across a socket) rather than a local file.
    virtual bool reads_wait() const { return false; }
};

}  // namespace kumori::server
