/*
 * Checks how a screen is fitted to a canvas 640 units wide: each table row configures the shared
 * Content object, and one test body compares its measures with the row. The scale is the smaller
 * of w / 640 and h / 1136. At 1536 x 2048 that is 2048 / 1136, about 1.803, which leaves (1536 -
 * 1153.8) / 2 = 191.1 pixels on either side.
 */
#include "support/platform_fixture.hpp"

using namespace platform;

namespace {

struct ContentCase {
    int w, h;
    const char* platform;
    double H, SH, scale, offsetX;
};

class CoreContent : public PlatformTest, public ::testing::WithParamInterface<ContentCase> {};

TEST_P(CoreContent, MeasuresFollowTheScreenAndThePlatform) {
    const ContentCase& c = GetParam();
    Content::get().configure(c.w, c.h, c.platform);
    EXPECT_DOUBLE_EQ(Content::get().W(), 640);
    EXPECT_NEAR(Content::get().H(), c.H, 1e-9);
    EXPECT_NEAR(Content::get().SH(), c.SH, 1e-9);
    EXPECT_NEAR(Content::get().scale(), c.scale, 1e-12);
    EXPECT_NEAR(Content::get().offsetX(), c.offsetX, 1e-9);
    EXPECT_EQ(Content::get().offsetY(), 0);
    // The canvas corners land where the bands say.
    double sx, sy, cx, cy;
    // The right band is as wide as the left one, so content x = 640 lands at w - offsetX: 1536 -
    // 191.1 = 1344.9 on that screen.
    Content::get().contentToScreen(640, 0, sx, sy);
    EXPECT_NEAR(sx, c.w - c.offsetX, 1e-9);
    Content::get().screenToContent(0, c.h, cx, cy);
    EXPECT_NEAR(cy, c.H, 1e-9);
    EXPECT_NEAR(cx, -c.offsetX / c.scale, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Screens, CoreContent,
    ::testing::Values(ContentCase{640, 1136, "Android", 1136, 45, 1, 0},
                      ContentCase{640, 1136, "iPhone OS", 1136, 0, 1, 0},
                      // Taller than the canvas: more shows below, the band is half the extra.
                      ContentCase{1080, 2340, "iPhone OS", 2340 / (1080.0 / 640), (2340 / (1080.0 / 640) - 1136) / 2,
                                  1080.0 / 640, 0},
                      ContentCase{1080, 2340, "Android", 2340 / (1080.0 / 640), 45, 1080.0 / 640, 0},
                      // Wider: fit by height, bands left and right.
                      ContentCase{1536, 2048, "iPhone OS", 1136, 0, 2048.0 / 1136, (1536 - 640 * 2048.0 / 1136) / 2},
                      ContentCase{320, 480, "iPhone OS", 1136, 0, 480.0 / 1136, (320 - 640 * 480.0 / 1136) / 2}));

}  // namespace
