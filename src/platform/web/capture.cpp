// Captures and screenshots in the browser: drawn by the canvas renderer, the
// picture's bytes written whole with writeFileAtomic.
#include "platform/media/capture.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/content.hpp"
#include "platform/files.hpp"
#include "platform/web/canvas.hpp"

namespace platform::media {

bool captureGroupToJpeg(const Group& group, const std::string& absPath, int quality) {
    const Content& c = Content::get();
    const int w = static_cast<int>(std::lround(c.W())), h = static_cast<int>(std::lround(c.H()));
    if (absPath.empty() || w <= 0 || h <= 0 || static_cast<double>(w) * h > kMaxCapturePixels) return false;
    const double q = std::clamp(quality, 1, 100) / 100.0;
    const std::string bytes = web::captureObject(group, w, h, "image/jpeg", q);
    if (bytes.empty() || !writeFileAtomic(absPath, bytes)) return false;
    // A picture still on its way was left out: drawn again, and the file
    // written again whole, once the page's pictures have come.
    if (web::capturePicturesPending() > 0) {
        std::weak_ptr<const DisplayObject> kept = group.weak_from_this();
        web::whenPicturesLoaded([kept, absPath, w, h, q] {
            const auto g = kept.lock();
            if (!g) return;
            const std::string again = web::captureObject(*g, w, h, "image/jpeg", q);
            if (!again.empty()) writeFileAtomic(absPath, again);
        });
    }
    return true;
}

bool screenshotPng(const std::string& absPath) {
    if (absPath.empty()) return false;
    const std::string bytes = web::screenPicture("image/png", 1);
    return !bytes.empty() && writeFileAtomic(absPath, bytes);
}

}  // namespace platform::media
