#include "consume_rules.hpp"

#include "crypto.hpp"

namespace kumori::server {

std::optional<ConsumeStatus> consume_without_spending(const ItemState& state, const std::string& deal_token, bool used,
                                                      const std::function<bool()>& is_latest_spend) {
    const bool current = constant_time_equal(state.deal_token, deal_token);
    // The client sends a call again when its answer was lost; a repeat of the latest spend gets that
    // spend's answer instead of a refusal for an item it already paid.
    if (used && !current && is_latest_spend()) return ConsumeStatus::consumed;
    if (state.deal_token.empty() || !current || used) return ConsumeStatus::already_purchased;
    if (state.my_item <= 0) return ConsumeStatus::not_enough;
    return std::nullopt;
}

}  // namespace kumori::server
