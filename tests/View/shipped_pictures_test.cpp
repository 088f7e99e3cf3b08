// The generated pictures that stand over other pictures: clear wherever they
// draw nothing, so no rectangle of their ground shows around their shape on
// any screen (a button over the prologue or an epilogue, at any height).
#include <SDL2/SDL_image.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Module/assets.hpp"

namespace {

namespace assets = kumori::assets;

// Pictures without a clear ground, and why that is right for them.
const std::set<std::string> kWhole = {
    "Images/story/popup.jpg",  // a card filling its rectangle, shown alone over the dimmed screen
    "Images/review.jpg",       // the review prompt's card, the same
    "Images/ads/popup.jpg",    // the house interstitial's card, the same
    "Images/share/basic.jpg",  // share pictures go to other apps, never over the screen
    "Images/play/footer.png",  // a bar from edge to edge at the foot of the screen
};

bool sharePicture(const std::string& path) { return path.rfind("Images/share/", 0) == 0; }

TEST(ShippedPictures, WhatIsDrawnOverOtherPicturesHasAClearGround) {
    int checked = 0;
    for (const auto& a : assets::all()) {
        if (a.use != assets::Use::Picture) continue;
        if (a.width >= 640 && a.height >= 960) continue;  // backgrounds and full-screen layers
        if (kWhole.count(a.path) || sharePicture(a.path)) continue;
        SCOPED_TRACE(a.path);
        EXPECT_EQ(a.format, assets::Format::Png) << "a JPEG has no clear ground";
        const std::string path = std::string(KUMORI_RESOURCE_DIR) + "/" + a.path;
        SDL_Surface* loaded = IMG_Load(path.c_str());
        ASSERT_NE(loaded, nullptr) << path;
        SDL_Surface* pic = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0);
        const bool alpha = SDL_ISPIXELFORMAT_ALPHA(loaded->format->format) || loaded->format->palette;
        SDL_FreeSurface(loaded);
        ASSERT_NE(pic, nullptr);
        EXPECT_TRUE(alpha) << "no alpha channel";
        // Each corner, where a shape with rounded or clear edges draws nothing.
        for (const auto& [x, y] : {std::pair{0, 0}, {pic->w - 1, 0}, {0, pic->h - 1}, {pic->w - 1, pic->h - 1}}) {
            const auto* px = static_cast<const uint8_t*>(pic->pixels) + y * pic->pitch + x * 4;
            EXPECT_EQ(px[3], 0) << "the corner " << x << "," << y << " is not clear";
        }
        SDL_FreeSurface(pic);
        ++checked;
    }
    EXPECT_GT(checked, 100);
}

}  // namespace
