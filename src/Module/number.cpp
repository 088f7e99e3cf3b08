/*
 * Turns a value into a centred row of character pictures. A double goes through numberText first,
 * and both kinds of input end in the string form of text, which throws away the old pictures and
 * builds the row anew. It reads folder, dir and fitWidth at that moment, so a change to them shows
 * only after the next text call.
 */
#include "Module/number.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Module/display.hpp"

namespace kumori::number {

std::string numberText(double value) {
    char buf[64];
    // Whole numbers as digits up to 2^53, the last of the consecutive whole numbers a double holds.
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) <= 9007199254740992.0) {
        std::snprintf(buf, sizeof buf, "%.0f", value);
        return buf;
    }
    // Fourteen significant digits: 2.5 gives "2.5" and 1e16 gives "1e+16".
    std::snprintf(buf, sizeof buf, "%.14g", value);
    return buf;
}

void NumberImage::text(double value) { text(numberText(value)); }

void NumberImage::text(const std::string& value) {
    clear();
    std::string base = folder;
    if (!base.empty() && base.back() != '/') base += '/';
    double left = 0, height = 0;
    bool first = true;
    std::vector<platform::ObjectPtr> row;
    for (char c : value) {
        auto picture = display::newImage(this, base + std::string(1, c) + ".png", dir, 0, 0);
        // A character without a picture is left out and adds no gap.
        if (!picture) continue;
        if (!first) left += kGap;
        first = false;
        picture->x = left;
        picture->y = 0;
        left += picture->width;
        height = std::max(height, picture->height);
        row.push_back(picture);
    }
    // Two pictures 20 wide start at 0 and 22, so left is 42 and they move to -21 and 1.
    for (auto& p : row) {
        p->x -= left / 2;
        p->y -= height / 2;
    }
    // A row 200 wide with fitWidth 100 gets scale 0.5; one that fits goes back to 1, undoing an
    // earlier shrink.
    if (fitWidth > 0) xScale = yScale = left > fitWidth ? fitWidth / left : 1;
}

std::shared_ptr<NumberImage> newImage(platform::Group* parent, const std::string& value, const std::string& folder,
                                      double x, double y) {
    auto g = std::make_shared<NumberImage>();
    g->folder = folder;
    if (parent)
        parent->insert(g);
    else
        platform::Stage::get().root()->insert(g);
    g->x = x;
    g->y = y;
    // Needs folder to be set already, since the picture paths are built from it.
    g->text(value);
    return g;
}

std::shared_ptr<NumberImage> newImage(platform::Group* parent, double value, const std::string& folder, double x,
                                      double y) {
    return newImage(parent, numberText(value), folder, x, y);
}

}  // namespace kumori::number
