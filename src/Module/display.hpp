#pragma once
// Module.display.display-v2: the image constructor every view uses. Besides
// local pictures it takes "http://" and "https://" addresses: the picture is downloaded once
// into the temporary directory and drawn from there.
//
// Pictures made here have their anchor at the top-left corner, so (x, y) is
// the picture's top-left corner in its parent.
#include <functional>
#include <string>

#include "platform/display.hpp"

namespace kumori::display {

struct ImageOptions {
    std::string image;                 // path, "local://" path or "http://" / "https://" address
    platform::Group* group = nullptr;  // parent; the stage when null
    double x = 0, y = 0;               // top-left corner
    platform::BaseDir dir = platform::BaseDir::Resource;
    std::function<void()> onComplete;  // 1 ms after the picture is drawn
};

// Table form. Returns the picture, the placeholder group of a picture still
// downloading, or nullptr when a local file cannot be read.
platform::ObjectPtr newImage(const ImageOptions& options);

// Positional forms: parent, path, base directory, x, y.
platform::ObjectPtr newImage(platform::Group* parent, const std::string& path,
                             platform::BaseDir dir = platform::BaseDir::Resource, double x = 0, double y = 0);
platform::ObjectPtr newImage(platform::Group* parent, const std::string& path, double x, double y);

// A resource picture whose point (anchorX, anchorY) of its box (0..1; 0.5 is
// the centre) lies at (x, y). Null when the file cannot be read.
platform::ObjectPtr newImageAt(platform::Group* parent, const std::string& path, double x, double y,
                               double anchorX = 0.5, double anchorY = 0.5);

}  // namespace kumori::display
