// Remote popup descriptions: the server's JSON list of elements is built
// into a popup, its pictures are fetched (and fail), it reveals itself, and
// taps over it reach its buttons and links before it is closed.
#include "Widget/remote_popup.hpp"
#include "harness.hpp"
#include "platform/display.hpp"

using namespace kumori;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::freshGame();
    ResourceManeger(fuzz::text(data, size));
    fuzz::advance(50);
    fuzz::answerAll(404);
    fuzz::advance(600);
    auto& stage = platform::Stage::get();
    for (const auto& [x, y] : {std::pair{320.0, 568.0}, {320.0, 900.0}, {560.0, 200.0}, {100.0, 1000.0}}) {
        stage.touch(platform::TouchPhase::Began, x, y);
        stage.touch(platform::TouchPhase::Ended, x, y);
        stage.tap(x, y);
        fuzz::advance(20);
    }
    for (const auto& popup : remotePopups()) closeRemotePopup(popup);
    fuzz::advance(300);
    return 0;
}
