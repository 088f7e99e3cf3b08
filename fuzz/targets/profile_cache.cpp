// The cached server profile ("userInfo.txt"): a returning player's start
// replays it, every typed read of the profile takes what it holds, and the
// profile is asked for again.
#include "Service/playerInfo.hpp"
#include "Model/user_model.hpp"
#include "Module/globals.hpp"
#include "harness.hpp"

using namespace kumori;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::freshGame();
    fuzz::writeDocument(globals().userInfoDataFile, fuzz::text(data, size));

    playerInfo().init();
    user_model().getCache();
    (void)UserInfo::id();
    (void)UserInfo::token();
    (void)UserInfo::item();
    (void)UserInfo::rare_item();
    (void)UserInfo::ads_type();
    (void)UserInfo::ads_stage();
    (void)UserInfo::page_interval();
    (void)UserInfo::res_interval();
    (void)UserInfo::recover_type();
    (void)UserInfo::is_incentive();
    (void)playerInfo().number("charge_diff");
    const auto id = UserInfo::id(), token = UserInfo::token();
    user_model().init(id ? *id : nlohmann::json(), token ? *token : nlohmann::json());
    fuzz::advance(20);
    return 0;
}
