#pragma once
// Controller.badge: a count drawn over a picture, or over a red circle when
// there is no picture. The digits are the badge digit pictures
// ("Images/badge/<c>.png").
#include <memory>
#include <optional>
#include <string>

#include "Module/number.hpp"
#include "platform/display.hpp"

namespace kumori::badge {

struct BadgeOptions {
    std::optional<std::string> image;  // under the resource directory; none: a red circle
    std::string str = "0";             // the value shown
    double x = 0, y = 0;               // offset of the digits from the centre
    platform::Group* group = nullptr;  // parent; the stage when null
};

constexpr double kCircleRadius = 15;

class Badge : public platform::Group {
public:
    // Replaces the digits, centred on the circle moved by (offsetX, offsetY).
    void text(const std::string& value);
    void text(double value);

    double offsetX = 0, offsetY = 0;
    platform::ObjectPtr background;  // the picture or the circle, centred on the origin
    std::shared_ptr<number::NumberImage> digits;
};

// The badge group; its origin is the centre of the circle or picture.
std::shared_ptr<Badge> newImage(const BadgeOptions& options);

}  // namespace kumori::badge
