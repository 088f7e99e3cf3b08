/*
 * Builds two shared operations on the virtual calls a backend supplies: a spend preceded by a
 * token check, and a read with whole-number parameters whose rows come back as plain text.
 */
#include "storage.hpp"

#include "crypto.hpp"

namespace kumori::server {

void Storage::consume_checked_then(std::string uid, std::string token_hash, std::string deal_token,
                                   std::string transaction_id, std::string product_id, std::string next_deal_token,
                                   Consumed done) {
    std::optional<User> user;
    try {
        user = find_user(uid);
    } catch (...) {
        done(ConsumeResult{}, std::current_exception());
        return;
    }
    // An unknown uid, a wrong token and a ban all answer the default result, unknown_user, so the
    // caller cannot tell them apart.
    if (!user || !constant_time_equal(user->token_hash, token_hash) || user->banned) {
        done(ConsumeResult{}, nullptr);
        return;
    }
    consume_then(std::move(uid), std::move(deal_token), std::move(transaction_id), std::move(product_id),
                 std::move(next_deal_token), std::move(done));
}

Rows Storage::read_rows(const char* sql, const std::vector<std::int64_t>& args) {
    const std::vector<SqlValue> params(args.begin(), args.end());
    Rows rows;
    for (SqlRow& r : query(sql, params)) {
        std::vector<std::string> row;
        row.reserve(r.size());
        // From here on a NULL and an empty text look the same.
        for (auto& field : r) row.push_back(field ? std::move(*field) : std::string());
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace kumori::server
