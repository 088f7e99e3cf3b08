// The statements of a spend on the SQLite file, shared by the storage and the
// benchmark that measures the disk's commit ceiling with the same work.
#pragma once

namespace kumori::server::sqlite_sql {

inline constexpr const char* kSelectItems = "SELECT item, consume_count, deal_token FROM users WHERE uid = ?1";
// The spender's row with what its call's token is checked against.
inline constexpr const char* kSelectSpender =
    "SELECT item, consume_count, deal_token, token_hash,"
    " EXISTS (SELECT 1 FROM player_bans b WHERE b.uid = users.uid) FROM users WHERE uid = ?1";
inline constexpr const char* kSpentBefore = "SELECT 1 FROM ledger WHERE uid = ?1 AND kind = 'consume' AND ref = ?2";
inline constexpr const char* kSpend =
    "UPDATE users SET item = ?2, consume_count = consume_count + 1, deal_token = ?3 WHERE uid = ?1";
inline constexpr const char* kInsertLedger =
    "INSERT INTO ledger (uid, kind, ref, product_id, delta, balance, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";

}  // namespace kumori::server::sqlite_sql
