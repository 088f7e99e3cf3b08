// The rules of spending one item, shared by every storage backend. A backend reads the
// user's row under its own lock and asks here whether the spend goes ahead.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "storage.hpp"

namespace kumori::server {

// The answer for a call that spends nothing, or nothing when the spend goes ahead.
// state is the row as read; used says the transaction id is already in the ledger;
// is_latest_spend is asked only for a used id sent with a stale deal token.
std::optional<ConsumeStatus> consume_without_spending(const ItemState& state, const std::string& deal_token, bool used,
                                                      const std::function<bool()>& is_latest_spend);

}  // namespace kumori::server
