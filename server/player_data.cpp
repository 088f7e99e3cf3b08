// Operations on a player that span several tables, built on the storage's transactions.
#include "storage.hpp"

namespace kumori::server {

bool Storage::delete_player(const std::string& uid) {
    const std::vector<SqlValue> who{uid};
    // The ledger keeps its rows for the books, without the player; the user row goes last, so a missing user
    // undoes the rest.
    return transact({
                        {"UPDATE ledger SET uid = NULL WHERE uid = $1", who},
                        {"DELETE FROM campaign_marks WHERE uid = $1", who},
                        {"DELETE FROM player_bans WHERE uid = $1", who},
                        {"DELETE FROM users WHERE uid = $1", who, true},
                    })
        .has_value();
}

}  // namespace kumori::server
