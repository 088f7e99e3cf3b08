#pragma once
// Captures and screenshots. Files are written whole: a temporary file beside
// the target, then renamed over it.
#include <string>

#include "platform/display.hpp"

namespace platform::media {

// The group as it shows on the stage (its own alpha, scale and rotation; not
// its parents'), cut to its content bounds at one pixel per content unit, as
// a JPEG of the given quality (1..100). False when the group has no size or
// the file cannot be written.
bool captureGroupToJpeg(const Group& group, const std::string& absPath, int quality);

// The current frame of the active output (a fresh headless frame when there is
// none) as a PNG.
bool screenshotPng(const std::string& absPath);

}  // namespace platform::media
