#pragma once
// Captures and screenshots. Files are written whole: a temporary file beside
// the target, then renamed over it.
#include <string>

#include "platform/display.hpp"

namespace platform::media {

// The largest capture made, in pixels.
constexpr double kMaxCapturePixels = 4096.0 * 4096.0;

// The group as it shows on the stage (its own alpha, scale and rotation; not
// its parents'), on black, cut to the screen the player sees: content x 0..640
// and y 0.._H, one pixel a content unit, as a JPEG of the given quality
// (1..100). Drawn by the active output's renderer, which holds the pictures
// already. False when the file cannot be written.
bool captureGroupToJpeg(const Group& group, const std::string& absPath, int quality);

// The current frame of the active output (a fresh headless frame when there is
// none) as a PNG.
bool screenshotPng(const std::string& absPath);

}  // namespace platform::media
