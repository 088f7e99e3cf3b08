// Pictures drawn from pixels in memory (web pages): shown as they are, drawn
// again after a change, uploaded again only then.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include "platform/media/output.hpp"
#include "support/platform_fixture.hpp"

using namespace platform;

namespace {

class PixelsTest : public PlatformTest {
protected:
    media::HeadlessScreen screen;

    uint32_t pixel(int x, int y) {
        SDL_Surface* s = screen.surface();
        Uint8 r, g, b, a;
        SDL_GetRGBA(static_cast<Uint32*>(s->pixels)[y * (s->pitch / 4) + x], s->format, &r, &g, &b, &a);
        return (uint32_t{r} << 16) | (uint32_t{g} << 8) | b;
    }
};

}  // namespace

TEST_F(PixelsTest, InMemoryPixelsAreDrawnAndUploadedAgainOnlyWhenTouched) {
    auto px = std::make_shared<PixelImage>();
    px->width = 40;
    px->height = 20;
    px->argb.assign(40 * 20, 0xFFFF0000);  // red
    for (int y = 0; y < 20; ++y)
        for (int x = 20; x < 40; ++x) px->argb[y * 40 + x] = 0x800000FF;  // half blue on the right
    px->touch();
    auto under = newRect(nullptr, 320, 568, 640, 1136);
    under->fill = {255, 255, 255, 255};
    auto img = std::make_shared<ImageObject>();
    img->pixels = px;
    img->width = 40;
    img->height = 20;
    img->x = 120;
    img->y = 110;
    Stage::get().root()->insert(img);

    ASSERT_TRUE(screen.renderFrame());
    EXPECT_EQ(pixel(105, 110), 0xFF0000u);
    EXPECT_NEAR(static_cast<int>(pixel(135, 110) & 0xFF), 255, 3);          // blue over white
    EXPECT_NEAR(static_cast<int>((pixel(135, 110) >> 16) & 0xFF), 127, 3);  // half of it
    const uint64_t uploads = screen.renderer()->stats().pictureLoads;

    ASSERT_TRUE(screen.renderFrame());
    EXPECT_EQ(screen.renderer()->stats().pictureLoads, uploads);  // unchanged: not again

    px->argb.assign(40 * 20, 0xFF00FF00);  // green, but not touched yet
    ASSERT_TRUE(screen.renderFrame());
    EXPECT_EQ(pixel(105, 110), 0xFF0000u);
    px->touch();
    ASSERT_TRUE(screen.renderFrame());
    EXPECT_EQ(pixel(105, 110), 0x00FF00u);
    EXPECT_EQ(screen.renderer()->stats().pictureLoads, uploads + 1);

    // A bigger picture in the same object.
    px->width = 80;
    px->argb.assign(80 * 20, 0xFF0000FF);
    px->touch();
    img->width = 80;
    ASSERT_TRUE(screen.renderFrame());
    EXPECT_EQ(pixel(150, 110), 0x0000FFu);
}
