// Texts of a page as the desktop's page engine paints them: the words of a
// Japanese line sit side by side at their font's size, whatever fonts the
// page uses after them.
#include <SDL2/SDL_ttf.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <string>

#include "platform/media/fonts.hpp"
#include "platform/media/html_view.hpp"

namespace {

// The inked columns of rows [top, bottom): the first and last, and the widest
// run of blank columns between them.
struct Ink {
    int left = -1, right = -1, widestGap = 0;
};
Ink inkOf(const platform::PixelImage& img, int top, int bottom) {
    Ink ink;
    int gap = 0;
    for (int x = 0; x < img.width; ++x) {
        bool inked = false;
        for (int y = top; y < bottom && y < img.height && !inked; ++y) {
            const uint32_t p = img.argb[static_cast<size_t>(y) * img.width + x];
            inked = ((p >> 16) & 0xff) < 128;  // dark on white
        }
        if (!inked) {
            ++gap;
            continue;
        }
        if (ink.left < 0)
            ink.left = x;
        else
            ink.widestGap = std::max(ink.widestGap, gap);
        ink.right = x;
        gap = 0;
    }
    return ink;
}

TEST(HtmlText, AJapaneseLineIsSetWholeAtItsSizeWhateverFontComesAfter) {
    const std::string name = "ほしぞらベーカリー";
    for (double scale : {1.0, 1.5}) {
        SCOPED_TRACE(scale);
        platform::media::HtmlView page;
        // Bold at 30, then bold at 22 and regular at 20 further down.
        page.load(
            "<html><body style=\"margin:0;color:#000;background:#fff\">"
            "<p style=\"font-weight:bold;font-size:30px;margin:0;line-height:40px\">" +
                name +
                "</p><p style=\"font-weight:bold;font-size:22px\">くわしく見る</p>"
                "<p style=\"font-size:20px\">夜だけ開くパン屋さん</p></body></html>",
            "http://127.0.0.1/page.html", 600, 300);
        ASSERT_TRUE(page.loaded());
        platform::PixelImage img;
        page.paint(img, 0, platform::Color{255, 255, 255, 255}, scale);
        const Ink ink = inkOf(img, 0, static_cast<int>(40 * scale));
        ASSERT_GE(ink.left, 0);
        // The same line set whole by the font engine.
        SDL_Surface* whole = TTF_RenderUTF8_Shaded(platform::media::font("bold", 30 * scale), name.c_str(),
                                                   SDL_Color{0, 0, 0, 255}, SDL_Color{255, 255, 255, 255});
        ASSERT_NE(whole, nullptr);
        SDL_Surface* rgb = SDL_ConvertSurfaceFormat(whole, SDL_PIXELFORMAT_ARGB8888, 0);
        SDL_FreeSurface(whole);
        ASSERT_NE(rgb, nullptr);
        platform::PixelImage expected;
        expected.width = rgb->w;
        expected.height = rgb->h;
        for (int y = 0; y < rgb->h; ++y)
            for (int x = 0; x < rgb->w; ++x)
                expected.argb.push_back(
                    static_cast<const uint32_t*>(rgb->pixels)[static_cast<size_t>(y) * rgb->pitch / 4 + x]);
        SDL_FreeSurface(rgb);
        const Ink want = inkOf(expected, 0, expected.height);
        EXPECT_NEAR(ink.right - ink.left, want.right - want.left, 3 * scale) << "the line set at another size";
        EXPECT_LE(ink.widestGap, want.widestGap + 2 * scale) << "gaps between the words";
    }
}

}  // namespace
