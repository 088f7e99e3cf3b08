// Server answers as the client reads them: the first byte picks a call
// (registration, the profile, the item calls, the ad start, the install
// registration), the rest is the answer's body with status 200. The request
// client acts on the envelope (forced logout, remote popup, ads), the model
// on the rest; requests that follow get the same body.
#include "Service/playerInfo.hpp"
#include "Model/shop_model.hpp"
#include "Model/user_model.hpp"
#include "Plugin/ads/ads.hpp"
#include "Plugin/notification/notification.hpp"
#include "harness.hpp"

using namespace kumori;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    fuzz::freshGame();
    playerInfo().init();
    userInfoData() = {{"id", 12}, {"token", "tok"}, {"item", 1}};
    const std::string body = fuzz::text(data + 1, size - 1);
    switch (data[0] % 7) {
        case 0:
            user_model().register_();
            break;
        case 1:
            user_model().init(12, "tok");
            break;
        case 2:
            shop_model().consumeInit(2);
            break;
        case 3:
            shop_model().consumeUnmanaged(-1, "0123abcd", "deal-1");
            break;
        case 4:
            shop_model().share("std");
            break;
        case 5:
            ads().init();
            break;
        case 6:
            notification().init({"0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d", "123456789012"});
            break;
    }
    fuzz::answerAll(200, body, 1);
    fuzz::advance(50);
    fuzz::answerAll(200, body, 8);
    fuzz::advance(300);
    return 0;
}
