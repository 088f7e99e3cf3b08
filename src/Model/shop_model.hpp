#pragma once
// Model.shop_model: the recovery items held on the game server. Each call
// posts the user's token and uid, keeps userInfoData.item in step with the
// server's my_item (only when it is above 0) and relays the answer as one
// event {name, phase = the answer's result, data = the whole answer}:
//   consumeInit      -> "shop_model-consumeInit"      (item/get_item.php)
//   consumeUnmanaged -> "shop_model-consumeUnmanaged" (item/consume_unmanaged.php)
//   share            -> "shop_model-share"            (incentive/share.php)
// A call the request client gives up on brings no event; a caller that put up
// the loading veil passes options.onGiveUp (e.g. hideModal) to take it down.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "Module/network/network.hpp"
#include "Module/object.hpp"

namespace kumori {

class ShopModel : public EventEmitter {
public:
    static constexpr int kDefaultProductId = 2;

    // product_id: 2 when absent.
    void consumeInit(const std::optional<nlohmann::json>& product_id = std::nullopt, RequestOptions options = {});
    void consumeUnmanaged(const nlohmann::json& product_id, const nlohmann::json& transaction_id,
                          const nlohmann::json& deal_token, RequestOptions options = {});
    // type is sent only when given.
    void share(const std::optional<std::string>& type = std::nullopt, RequestOptions options = {});

    // The handling of one answer text (status 200), for the event named `event`.
    // False when the answer is no JSON record (nothing is dispatched).
    bool handleAnswer(const std::string& event, const std::string& text);

private:
    void send(const std::string& path, const std::string& event, nlohmann::json fields, RequestOptions options);
};

ShopModel& shop_model();
void resetShopModel();  // tests: no listeners

}  // namespace kumori
