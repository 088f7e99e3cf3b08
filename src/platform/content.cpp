/*
 * Converts between screen pixels and content units from the screen size that configure() stores.
 * Scale, bands and visible size are worked out anew at the call, so a new configure() takes effect
 * at once.
 */
#include "platform/content.hpp"

#include <algorithm>

namespace platform {

Content& Content::get() {
    static Content* c = new Content;  // outlives exit: destructors of others may still call in
    return *c;
}

Content::Content() = default;

void Content::configure(int screenW, int screenH, const std::string& platformName) {
    // A screen without pixels would give an infinite scale: keep at least one.
    screenW_ = std::max(1, screenW);
    screenH_ = std::max(1, screenH);
    platform_ = platformName;
}

// The smaller ratio lets the whole canvas fit: 1280 x 2400 gives min(2, 2.11) = 2, a visible
// height of 1200 and, off Android, an SH of 32.
double Content::scale() const { return std::min(screenW_ / kContentWidth, screenH_ / kContentHeight); }

// Zero when the width decides the scale; a 1000 x 1136 screen has scale 1 and bands of 180.
double Content::offsetX() const { return (screenW_ - kContentWidth * scale()) / 2; }
double Content::offsetY() const { return 0; }
double Content::visibleWidth() const { return screenW_ / scale(); }
double Content::visibleHeight() const { return screenH_ / scale(); }

double Content::H() const { return visibleHeight(); }

double Content::SH() const {
    if (platform_ == "Android") return 45;
    return (H() - kContentHeight) * 0.5;
}

void Content::screenToContent(double sx, double sy, double& cx, double& cy) const {
    const double s = scale();
    cx = (sx - offsetX()) / s;
    cy = (sy - offsetY()) / s;
}

void Content::contentToScreen(double cx, double cy, double& sx, double& sy) const {
    const double s = scale();
    sx = cx * s + offsetX();
    sy = cy * s + offsetY();
}

}  // namespace platform
