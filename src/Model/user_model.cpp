/*
 * Turns a profile from the server or the cache file into the shared record that the UserInfo reads
 * draw on. handleAnswer() is the common path: it checks the answer, stores the raw profile with
 * setCache(), lets getCache() read it back and fill the record, then announces it. init() sends
 * the cached profile down that path before it asks the server, so the record can be filled without
 * waiting for the network. The record is filled from the file, so the write has to come first.
 */
#include "Model/user_model.hpp"

#include "Module/events.hpp"
#include "Module/record_keys.hpp"
#include "Service/playerInfo.hpp"
#include "Module/assert.hpp"
#include "Module/globals.hpp"
#include "Module/kept.hpp"
#include "Module/library.hpp"
#include "Module/network/network.hpp"
#include "platform/files.hpp"
#include "platform/modules.hpp"
#include "platform/system.hpp"

namespace kumori {

namespace {

// The cache holds the user's token: readable by the owner only.
constexpr int kCacheMode = 0600;

// A missing key and a JSON null both give nullptr, so callers apply one default to both. The
// pointer refers into the record and must not be kept across a change to it.
const nlohmann::json* field(const nlohmann::json& record, const char* key) {
    if (!record.is_object()) return nullptr;
    auto it = record.find(key);
    return it == record.end() || it->is_null() ? nullptr : &*it;
}

// Only absent, null and false count as not set; 0, an empty string and the text "false" all count
// as set.
bool truthy(const nlohmann::json* v) { return v && !(v->is_boolean() && !v->get<bool>()); }

}  // namespace

nlohmann::json& userInfoData() {
    static nlohmann::json data = nlohmann::json::object();
    return data;
}

std::optional<nlohmann::json> UserInfo::id() {
    if (const auto* v = field(userInfoData(), "id")) return *v;
    return std::nullopt;
}
std::optional<nlohmann::json> UserInfo::token() {
    if (const auto* v = field(userInfoData(), "token")) return *v;
    return std::nullopt;
}
static double numberOr(const char* key, double fallback) {
    const auto* v = field(userInfoData(), key);
    // A value that is present but does not read as a number gives the fallback as well.
    return v ? toNumber(*v).value_or(fallback) : fallback;
}
static std::string textOr(const char* key, const std::string& fallback) {
    const auto* v = field(userInfoData(), key);
    if (!v) return fallback;
    // Anything but a string is given as its JSON text, so the number 5 becomes "5".
    return v->is_string() ? v->get<std::string>() : v->dump();
}
double UserInfo::item() { return numberOr("item", 0); }
std::optional<double> UserInfo::rare_item() {
    const auto* v = field(userInfoData(), "rare_item");
    return v ? toNumber(*v) : std::nullopt;
}
std::string UserInfo::ads_type() { return textOr("ads_type", "banner"); }
double UserInfo::ads_stage() { return numberOr("ads_stage", 0); }
double UserInfo::page_interval() { return numberOr("page_interval", 3); }
double UserInfo::res_interval() { return numberOr("res_interval", 3); }
std::string UserInfo::recover_type() { return textOr("recover_type", "share"); }
bool UserInfo::is_incentive() { return truthy(field(userInfoData(), "is_incentive")); }

nlohmann::json UserModel::fill(const nlohmann::json& profile) {
    enum class Kind { Copy, Number };
    struct Entry {
        const char* to;
        const char* from;
        Kind kind;
        nlohmann::json fallback;  // null: left out
    };
    // Each row names the key written, the key read, how it is read and the default. The server's
    // "uid" is stored as "id"; the other names stay the same. A null default leaves the key out,
    // which lets UserInfo::rare_item() tell an unknown amount from 0.
    static const Entry entries[] = {
        {"id", "uid", Kind::Copy, nullptr},
        {"token", "token", Kind::Copy, nullptr},
        {"item", "item", Kind::Number, 0},
        {"rare_item", "rare_item", Kind::Number, nullptr},
        {"is_share", "is_share", Kind::Copy, nullptr},
        {"is_review", "is_review", Kind::Copy, nullptr},
        {"is_incentive", "is_incentive", Kind::Copy, nullptr},
        {"ads_type", "ads_type", Kind::Copy, "banner"},
        {"interstitial", "interstitial", Kind::Number, 0},
        {"ads_stage", "ads_stage", Kind::Number, 0},
        {"page_interval", "page_interval", Kind::Number, 3},
        {"res_interval", "res_interval", Kind::Number, 3},
        {"recover_type", "recover_type", Kind::Copy, "share"},
        {"is_debug", "is_debug", Kind::Copy, nullptr},
        {"is_tested", "is_tested", Kind::Copy, nullptr},
        {"is_block", "is_block", Kind::Copy, nullptr},
    };
    nlohmann::json out = nlohmann::json::object();
    for (const Entry& e : entries) {
        // Starting from the default means an unreadable number cannot get through: "item" with the
        // text "abc" becomes 0, and "rare_item" with the same text is left out.
        nlohmann::json value = e.fallback;
        if (const auto* v = field(profile, e.from)) {
            if (e.kind == Kind::Copy) {
                value = *v;
            } else if (auto n = toNumber(*v)) {
                value = numberJson(*n);
            }
        }
        if (!value.is_null()) out[e.to] = value;
    }
    return out;
}

std::optional<nlohmann::json> UserModel::readCache() {
    auto text = readText(globals().userInfoDataFile);
    if (!text) return std::nullopt;
    auto profile = platform::parseJson(*text);
    if (!profile || !profile->is_object()) return std::nullopt;
    return profile;
}

void UserModel::setCache(const nlohmann::json& profile) {
    check(!profile.is_null(), "Fatal Error : not found data");
    // The profile is stored as received, not as fill() shapes it, so "uid" and "charge_diff" are
    // still there when getCache() reads the file.
    writeText(globals().userInfoDataFile, profile.dump(), BaseDir::Documents, kCacheMode);
    dispatchEvent({{"name", event::userModelSetCache}, {"data", profile}});
}

void UserModel::getCache() {
    auto profile = readCache();
    if (!profile) return;
    // Keep fields others added (nothing else is cleared), overwrite the profile's.
    auto& data = userInfoData();
    if (!data.is_object()) data = nlohmann::json::object();
    static const char* const kProfileFields[] = {"id",           "token",     "item",          "rare_item",
                                                 "is_share",     "is_review", "is_incentive",  "ads_type",
                                                 "interstitial", "ads_stage", "page_interval", "res_interval",
                                                 "recover_type", "is_debug",  "is_tested",     "is_block"};
    // fill() leaves out fields that have no value, and update() does not remove keys. Without this
    // erasure a field missing from the new profile would keep the previous one's value. The list
    // must therefore name each key that fill() can write.
    for (const char* k : kProfileFields) data.erase(k);
    data.update(fill(*profile));

    // This only switches the flag on; a later profile without the mark does not switch it off.
    if (truthy(field(*profile, "is_tested"))) globals().isTested = true;
    // This value goes to the player's own record instead of userInfoData, and a profile without it
    // leaves the stored one alone.
    if (const auto* diff = field(*profile, "charge_diff")) playerInfo().set(recordKey::chargeDiff, *diff);
    dispatchEvent({{"name", event::userModelGetCache}, {"data", *profile}});
}

bool UserModel::handleAnswer(const std::string& text, bool isError) {
    if (isError) return false;
    auto answer = platform::parseJson(text);
    if (!answer || !answer->is_object()) return false;
    const auto* result = field(*answer, "result");
    // "result" only has to be present and neither null nor false; its text is not compared.
    if (!truthy(result)) return false;
    // A profile that is not a record would overwrite a good cache.
    const auto* profile = field(*answer, "profile");
    if (!profile || !profile->is_object()) return false;
    nlohmann::json type = answer->value("type", nlohmann::json());
    nlohmann::json data = *profile;
    setCache(data);
    getCache();
    // Dispatched last, after the cache and the record have been handled, so listeners can read
    // userInfoData. "type" is passed on because Account uses it to tell a replayed cache from a
    // server answer.
    nlohmann::json event = {{"name", event::userModelInitListener}, {"data", data}};
    if (!type.is_null()) event["type"] = type;
    dispatchEvent(event);
    return true;
}

nlohmann::json UserModel::deviceFields() const {
    const auto& info = platform::systemInfo();
    return {{"app_ver", globals().app_ver},
            {"platform", info.platformName},
            {"model", info.model},
            {"platform_ver", info.platformVersion}};
}

void UserModel::register_() {
    nlohmann::json params = deviceFields();
    // The key differs from the "device_id" that init() sends, so the two cannot simply be merged
    // into deviceFields().
    if (globals().device_id) params["__device_id"] = *globals().device_id;
    fnetwork().request(
        globals().urlBase + "user/register.php", "POST",
        [this](const NetworkEvent& e) {
            if (!handleAnswer(e.response, e.isError)) fnetwork().showConnectionAlert([this] { register_(); });
        },
        params);
}

void UserModel::init(const nlohmann::json& uid, const nlohmann::json& token) {
    if (auto cached = readCache()) {
        // The cached profile is wrapped like a server answer to reuse handleAnswer(). Listeners
        // can thus get "user_model-initListener" twice in one start: first with type "cacheData",
        // then for the server's answer.
        nlohmann::json replay = {{"result", "success"}, {"profile", *cached}, {"type", "cacheData"}};
        handleAnswer(replay.dump(), false);
    }
    nlohmann::json params = deviceFields();
    params["token"] = token;
    params["uid"] = uid;
    if (globals().device_id) params["device_id"] = *globals().device_id;
    fnetwork().request(
        globals().urlBase + "user/init.php", "POST",
        [this](const NetworkEvent& e) { handleAnswer(e.response, e.isError); }, params);
}

UserModel& user_model() { return keptObject<UserModel>(); }

void resetUserModel() {
    // The record lives outside the model object, so replacing the model alone would leave the old
    // profile readable.
    userInfoData() = nlohmann::json::object();
    user_model() = UserModel{};
}

// Returned to a fresh start with every program-wide module (platform::Modules).
[[maybe_unused]] const bool kUserModelEntered =
    platform::Modules::get().add(platform::Modules::Layer::Model, "Model.user_model", resetUserModel);

}  // namespace kumori
