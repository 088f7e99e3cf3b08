/*
 * Builds the touch-swallowing rectangle and keeps a log of remote popup and ad requests. Both show
 * functions append to the one list behind calls(), which popupCalls exposes and resetPopup
 * empties.
 */
#include "Module/popup.hpp"

#include "Module/library.hpp"

namespace kumori {

namespace {
std::vector<PopupCall>& calls() {
    static std::vector<PopupCall> c;
    return c;
}
}  // namespace

std::shared_ptr<platform::RectObject> createBlackFilter(double x, double y, double width, double height,
                                                        platform::Group* group,
                                                        const std::optional<std::vector<double>>& colour) {
    auto rect = platform::newRect(group, x, y, width, height);
    rect->anchorX = 0;
    rect->anchorY = 0;
    rect->x = x;
    rect->y = y;
    platform::Color fill{0, 0, 0, 220};
    // Fewer than three numbers count as no colour; {255, 0, 0} gives red at alpha 255.
    if (colour && colour->size() >= 3) {
        const auto& c = *colour;
        fill = {c[0], c[1], c[2], c.size() >= 4 ? c[3] : 255.0};
    }
    rect->fill = fill;
    // Swallows touches even when fully transparent.
    rect->isHitTestable = true;
    rect->addTap([](const platform::TapEvent&) { return returnTrue(); });
    rect->addTouch([](const platform::TouchEvent&) { return returnTrue(); });
    return rect;
}

void showRemotePopup(const std::string& url) {
    // Recorded whether or not the debug print is on.
    calls().push_back({"showRemotePopup", url});
    debugPrintLine({"showRemotePopup", url});
}

void showRemoteAds(const std::string& slot) {
    calls().push_back({"showRemoteAds", slot});
    debugPrintLine({"showRemoteAds", slot});
}

// The live list, not a copy: a later show call or reset can invalidate references to its entries.
const std::vector<PopupCall>& popupCalls() { return calls(); }

void resetPopup() { calls().clear(); }

}  // namespace kumori
