#pragma once
// Module.btn.btn: image buttons. A push image tints grey while pressed and
// calls its action on tap; the tap is not consumed, so tap listeners added to
// the returned group fire as well.
#include <functional>
#include <optional>
#include <string>

#include "platform/display.hpp"

namespace kumori::btn {

struct Area {
    double x = 0, y = 0, width = 0, height = 0;
};

struct PushImageOptions {
    std::string image;  // through display::newImage
    platform::BaseDir dir = platform::BaseDir::Resource;
    double x = 0, y = 0;                                  // top-left corner of the image
    std::optional<std::pair<double, double>> imageScale;  // {x scale, y scale}
    bool horizontal = false;                              // mirrored left to right
    std::optional<double> focusX, focusY;                 // the image's centre goes here
    std::optional<std::string> str;                       // label over the image
    std::string font = "regular";
    double fontSize = 25;
    std::optional<double> strX, strY;  // label centre; default the image's centre
    std::optional<platform::Color> fontColor;
    std::optional<Area> fillter, filter;  // hit area; fillter wins
    std::function<void()> action;
    platform::Group* group = nullptr;
};

constexpr double kPressedTint = 180;
constexpr double kRestoreMs = 230;
constexpr double kHitMargin = 10;

// The button group at the group origin, inserted into `group` when given.
platform::GroupPtr newPushImage(const PushImageOptions& options);

}  // namespace kumori::btn
