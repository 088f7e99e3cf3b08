#pragma once
// The user model (Model.user_model): registers a new installation, re-inits a
// known one at every start, keeps the last profile in the cache file
// (globals().userInfoDataFile, "userInfo.txt") and copies it into the global
// table userInfoData.
// `register` is a C++ keyword: the operation is register_().
// Events: "user_model-setCache" {data}, "user_model-getCache" {data},
// "user_model-initListener" {type, data}.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "Module/object.hpp"

namespace kumori {

// The profile as the scenes see it; an empty object until the first profile.
nlohmann::json& userInfoData();

// Typed reads of userInfoData with the profile's defaults.
struct UserInfo {
    static std::optional<nlohmann::json> id();
    static std::optional<nlohmann::json> token();
    static double item();  // 0
    static std::optional<double> rare_item();
    static std::string ads_type();      // "banner"
    static double ads_stage();          // 0
    static double page_interval();      // 3
    static double res_interval();       // 3
    static std::string recover_type();  // "share"
    static bool is_incentive();         // set and not false
};

class UserModel : public EventEmitter {
public:
    // An answer without a profile is no registration: the connection alert
    // says so, and closing it registers again (without a profile the game
    // cannot go on).
    void register_();
    // Replays the cached profile at once (type "cacheData"), then asks the server.
    void init(const nlohmann::json& uid, const nlohmann::json& token);
    // Writes the profile to the cache file (owner-only) and dispatches
    // "user_model-setCache". A null profile fails "Fatal Error : not found data".
    void setCache(const nlohmann::json& profile);
    // Fills userInfoData from the cache file, applies is_tested and
    // charge_diff, dispatches "user_model-getCache". Nothing when there is no
    // usable cache.
    void getCache();

    // The cached profile, when the file exists and holds an object.
    static std::optional<nlohmann::json> readCache();
    // userInfoData as the profile gives it (every field overwritten).
    static nlohmann::json fill(const nlohmann::json& profile);

private:
    // True when the answer gave a profile.
    bool handleAnswer(const std::string& text, bool isError);
    nlohmann::json deviceFields() const;
};

UserModel& user_model();
void resetUserModel();  // tests: empty userInfoData, no listeners

}  // namespace kumori
