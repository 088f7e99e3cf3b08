#pragma once
// Program-wide popups that belong to no scene: the black filter, the remote
// popup and the remote ad a server answer may name.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/display.hpp"

namespace kumori {

// A touch-swallowing rectangle with its top-left corner at (x, y), in `group`
// when given (else the stage). colour: red, green, blue and optional alpha
// (255 when left out); without one, black at alpha 220.
std::shared_ptr<platform::RectObject> createBlackFilter(
    double x, double y, double width, double height, platform::Group* group = nullptr,
    const std::optional<std::vector<double>>& colour = std::nullopt);

// Opens the popup described at `url`. For now the call is recorded and printed.
void showRemotePopup(const std::string& url);
// Shows the ad slot `slot`. For now the call is recorded and printed.
void showRemoteAds(const std::string& slot);

// Every showRemotePopup / showRemoteAds call so far, in order.
struct PopupCall {
    std::string function;   // "showRemotePopup" or "showRemoteAds"
    std::string argument;
};
const std::vector<PopupCall>& popupCalls();
void resetPopup();   // tests

}  // namespace kumori
