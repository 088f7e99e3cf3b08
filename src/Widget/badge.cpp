/*
 * Makes a badge from a background centred on the group's origin and digits over it; newImage
 * builds both, and text may be called again to change the count.
 */
#include "Widget/badge.hpp"

#include "Module/display.hpp"
#include "Module/globals.hpp"

namespace kumori::badge {

void Badge::text(double value) { text(number::numberText(value)); }

void Badge::text(const std::string& value) {
    // Made once, after the background, and so drawn above it.
    if (!digits) {
        digits = std::make_shared<number::NumberImage>();
        digits->folder = globals().ImgDir + "badge";
        insert(digits);
    }
    digits->x = offsetX;
    digits->y = offsetY;
    digits->text(value);
}

std::shared_ptr<Badge> newImage(const BadgeOptions& o) {
    auto b = std::make_shared<Badge>();
    if (o.group)
        o.group->insert(b);
    else
        platform::Stage::get().root()->insert(b);
    b->offsetX = o.x;
    b->offsetY = o.y;
    if (o.image) {
        // If a named picture does not load there is no circle instead: background stays null.
        if (auto pic = display::newImage(b.get(), *o.image, platform::BaseDir::Resource, 0, 0)) {
            pic->x = -pic->width / 2;
            pic->y = -pic->height / 2;
            b->background = pic;
        }
    } else {
        auto circle = platform::newCircle(b.get(), 0, 0, kCircleRadius);
        circle->fill = {255, 0, 0, 255};
        b->background = circle;
    }
    b->text(o.str);
    return b;
}

}  // namespace kumori::badge
