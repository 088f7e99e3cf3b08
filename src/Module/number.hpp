#pragma once
// Module.number.number: a number written with one picture per character
// ("<folder>/<c>.png"), used for the book and item counters and badges.
#include <memory>
#include <string>

#include "platform/display.hpp"

namespace kumori::number {

class NumberImage : public platform::Group {
public:
    // Rewrites the digits; the row stays centred on the group's origin.
    // With a fitWidth, a wider row is scaled down (the whole group) to it.
    void text(const std::string& value);
    void text(double value);

    std::string folder;  // e.g. globals().ImgDir + "number"
    platform::BaseDir dir = platform::BaseDir::Resource;
    double fitWidth = 0;  // 0: any width, full size
    static constexpr double kGap = 2;
};

// The group's origin (the row's centre) is at (x, y) in the parent.
std::shared_ptr<NumberImage> newImage(platform::Group* parent, double value, const std::string& folder, double x = 0,
                                      double y = 0);
std::shared_ptr<NumberImage> newImage(platform::Group* parent, const std::string& value, const std::string& folder,
                                      double x = 0, double y = 0);

// A whole number up to 2^53 gives its decimal digits; other values the shortest
// text that reads back the same.
std::string numberText(double value);

}  // namespace kumori::number
