#include "Model/shop_model.hpp"

#include "Service/playerInfo.hpp"
#include "Model/user_model.hpp"
#include "Module/globals.hpp"
#include "Module/kept.hpp"
#include "platform/files.hpp"
#include "platform/modules.hpp"

namespace kumori {

void ShopModel::consumeInit(const std::optional<nlohmann::json>& product_id, RequestOptions options) {
    // An absent id and a JSON null both fall back to the default product.
    nlohmann::json id = product_id && !product_id->is_null() ? *product_id : nlohmann::json(kDefaultProductId);
    send("item/get_item.php", "shop_model-consumeInit", {{"product_id", id}}, std::move(options));
}

void ShopModel::consumeUnmanaged(const nlohmann::json& product_id, const nlohmann::json& transaction_id,
                                 const nlohmann::json& deal_token, RequestOptions options) {
    nlohmann::json fields = nlohmann::json::object();
    // A field without a value is left out rather than sent as "null".
    if (!product_id.is_null()) fields["product_id"] = product_id;
    if (!transaction_id.is_null()) fields["transaction_id"] = transaction_id;
    if (!deal_token.is_null()) fields["deal_token"] = deal_token;
    send("item/consume_unmanaged.php", "shop_model-consumeUnmanaged", std::move(fields), std::move(options));
}

void ShopModel::share(const std::optional<std::string>& type, RequestOptions options) {
    nlohmann::json fields = nlohmann::json::object();
    if (type) fields["type"] = *type;
    send("incentive/share.php", "shop_model-share", std::move(fields), std::move(options));
}

void ShopModel::send(const std::string& path, const std::string& event, nlohmann::json fields, RequestOptions options) {
    if (auto token = UserInfo::token()) fields["token"] = *token;
    if (auto uid = UserInfo::id()) fields["uid"] = *uid;
    // An answer that is no record reaches nobody either: it ends the call like one
    // given up on, so a caller's veil comes down.
    auto unanswered = options.onGiveUp;
    fnetwork().request(
        globals().urlBase + path, "POST",
        [this, event, unanswered](const NetworkEvent& e) {
            if ((e.isError || !handleAnswer(event, e.response)) && unanswered) unanswered();
        },
        fields, std::move(options));
}

bool ShopModel::handleAnswer(const std::string& event, const std::string& text) {
    auto answer = platform::parseJson(text);
    if (!answer || !answer->is_object()) return false;
    if (auto it = answer->find("my_item"); it != answer->end()) {
        // 0 too: the last item spent leaves none, and the game must know it.
        if (auto n = toNumber(*it); n && *n >= 0) {
            // Anything but an object is replaced first, since a string key cannot be set on other
            // JSON values such as an array.
            if (!userInfoData().is_object()) userInfoData() = nlohmann::json::object();
            userInfoData()["item"] = numberJson(*n);
        }
    }
    nlohmann::json e = {{"name", event}, {"data", *answer}};
    if (auto it = answer->find("result"); it != answer->end() && !it->is_null()) e["phase"] = *it;
    // Sent after the item count is stored, so listeners already read the new one. An answer with
    // my_item 3 and result 1 stores 3 and sends phase 1; without a result the event has no phase.
    dispatchEvent(e);
    return true;
}

ShopModel& shop_model() { return keptObject<ShopModel>(); }

// Assigned over in place, so references to the model, and the pointer a pending request holds,
// stay valid.
void resetShopModel() { shop_model() = ShopModel{}; }

// Returned to a fresh start with every program-wide module (platform::Modules).
[[maybe_unused]] const bool kShopModelEntered =
    platform::Modules::get().add(platform::Modules::Layer::Model, "Model.shop_model", resetShopModel);

}  // namespace kumori
