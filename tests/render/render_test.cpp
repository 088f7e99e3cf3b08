// The renderer on the headless software screen: pixels, caches, captures,
// text layout and the alert dialog.
#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/alert.hpp"
#include "platform/media/alert_view.hpp"
#include "platform/media/capture.hpp"
#include "platform/media/fonts.hpp"
#include "platform/media/output.hpp"
#include "support/platform_fixture.hpp"
#include "test_scene.hpp"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// These tests build small stages, render them on a headless software screen and check single
// pixels, cache counters or saved picture files. The shared fixture holds the screen and prepares
// fonts and text measuring; tests add objects, render, then read the surface, so a pixel read
// shows the last rendered frame and not later changes. At the default size of 640 x 1136 stage
// units and pixels coincide, which lets expected coordinates be worked out by hand. Others change
// the screen size, lay out text without a screen, capture to files, or tap through alerts, whose
// view must be synchronised after a change.
struct Rgba {
    int r, g, b, a;
};

class RenderTest : public PlatformTest {
protected:
    // The test framework makes a new fixture for each test, so the caches start empty and the
    // counters at zero; the exact counts in the tests below rely on it.
    media::HeadlessScreen screen;

    // Fonts and measuring are ready before the test body runs, because a text takes its width and
    // height from the font when it is made.
    void SetUp() override {
        PlatformTest::SetUp();
        ASSERT_TRUE(media::initFonts());
        media::installMeasureHooks();
    }

    // The position is in screen pixels of the last rendered frame and is not checked against the
    // surface's size. Dividing the pitch by 4 gives the row length in 32-bit pixels, and the
    // surface's own format sorts out the channel order.
    Rgba pixel(int x, int y) {
        SDL_Surface* s = screen.surface();
        Uint8 r, g, b, a;
        SDL_GetRGBA(static_cast<Uint32*>(s->pixels)[y * (s->pitch / 4) + x], s->format, &r, &g, &b, &a);
        return {r, g, b, a};
    }

    // A failed ASSERT leaves just this method, not the test that called it, so the test goes on
    // and its pixel checks run against whatever the surface holds.
    void render() { ASSERT_TRUE(screen.renderFrame()); }

    // The position is the rectangle's centre unless the caller changes the anchors. A null group
    // puts it straight on the stage.
    std::shared_ptr<RectObject> rect(Group* g, double x, double y, double w, double h, Color c) {
        auto r = newRect(g, x, y, w, h);
        r->fill = c;
        return r;
    }
};

// Alpha is not compared, so the fourth number in the expected colours has no effect.
void expectNear(const Rgba& got, const Rgba& want, int tol, const char* what) {
    EXPECT_NEAR(got.r, want.r, tol) << what;
    EXPECT_NEAR(got.g, want.g, tol) << what;
    EXPECT_NEAR(got.b, want.b, tol) << what;
}

}  // namespace

TEST_F(RenderTest, RectanglesSitWhereTheirAnchorSays) {
    rect(nullptr, 100, 100, 80, 40, {255, 0, 0, 255});  // centre anchor: 60..140, 80..120
    auto tl = rect(nullptr, 300, 300, 50, 50, {0, 0, 255, 255});
    // With both anchors at 0 the position is the top left corner. A centre anchor would cover
    // 275..325, so the check at 297 tells the two apart.
    tl->anchorX = tl->anchorY = 0;  // 300..350
    render();
    expectNear(pixel(100, 100), {255, 0, 0, 255}, 0, "centre of the red rect");
    expectNear(pixel(62, 82), {255, 0, 0, 255}, 0, "inside its corner");
    // The two outside points lie 3 and 4 pixels beyond the edges at 60 and 120, close enough to
    // notice a rectangle that is shifted or too large.
    expectNear(pixel(57, 100), {0, 0, 0, 255}, 0, "left of it");
    expectNear(pixel(100, 124), {0, 0, 0, 255}, 0, "below it");
    expectNear(pixel(302, 302), {0, 0, 255, 255}, 0, "top-left anchored rect");
    expectNear(pixel(297, 325), {0, 0, 0, 255}, 0, "left of the top-left anchored rect");
}

TEST_F(RenderTest, AlphaBlendsAndMultipliesThroughParents) {
    // White over black makes the result readable as the alpha itself: 0.5 x 255 is about 128, and
    // 0.25 x 255 about 64. The tolerance of 2 allows for rounding in the blend.
    rect(nullptr, 100, 100, 100, 100, {255, 255, 255, 255})->alpha = 0.5;
    auto g = newGroup();
    g->alpha = 0.5;
    rect(g.get(), 300, 100, 100, 100, {255, 255, 255, 255})->alpha = 0.5;  // 0.25 in all
    rect(nullptr, 500, 100, 100, 100, {255, 255, 255, 128});               // alpha in the colour
    auto hidden = newGroup();
    hidden->isVisible = false;
    rect(hidden.get(), 100, 300, 100, 100, {255, 255, 255, 255});
    render();
    expectNear(pixel(100, 100), {128, 128, 128, 255}, 2, "alpha 0.5 over black");
    expectNear(pixel(300, 100), {64, 64, 64, 255}, 2, "group 0.5 x child 0.5");
    expectNear(pixel(500, 100), {128, 128, 128, 255}, 2, "colour alpha 128");
    expectNear(pixel(100, 300), {0, 0, 0, 255}, 0, "child of an invisible group");
}

TEST_F(RenderTest, RotationTurnsAboutTheAnchor) {
    auto bar = rect(nullptr, 320, 300, 200, 40, {0, 255, 0, 255});
    // The bar covered 220..420 by 280..320 and now covers 300..340 by 200..400. The point 320,380
    // is inside just the turned shape and 400,300 just the unturned one, so both a missing turn
    // and a wrong centre show.
    bar->rotation = 90;  // now 40 wide, 200 tall, same centre
    auto g = newGroup();
    g->x = 100;
    g->y = 600;
    g->rotation = 90;  // a child at (+50, 0) moves to (0, +50)
    rect(g.get(), 50, 0, 20, 20, {255, 0, 0, 255});
    render();
    expectNear(pixel(320, 380), {0, 255, 0, 255}, 0, "end of the turned bar");
    expectNear(pixel(400, 300), {0, 0, 0, 255}, 0, "where the bar's end was");
    expectNear(pixel(100, 650), {255, 0, 0, 255}, 0, "child of a turned group");
    expectNear(pixel(150, 600), {0, 0, 0, 255}, 0, "where that child would sit unturned");
}

// Stretching goes about the centre anchor: 20 x 3 = 60 wide gives 70..130, while the height stays
// 90..110, so the row at 85 must be black.
TEST_F(RenderTest, ScaleAndGroupClip) {
    auto s = rect(nullptr, 100, 100, 20, 20, {255, 255, 255, 255});
    s->xScale = 3;  // 70..130 wide
    auto clip = newGroup();
    clip->x = 300;
    clip->y = 300;
    // The clip leaves 300..400 in both directions on the stage, while the child alone would cover
    // 250..550. Both black points below are inside the child, so it is the clip that keeps them
    // empty.
    clip->clip = Bounds{0, 0, 100, 100};
    rect(clip.get(), 100, 100, 300, 300, {0, 0, 255, 255});  // covers -50..250 in the group
    render();
    expectNear(pixel(75, 100), {255, 255, 255, 255}, 0, "stretched by xScale");
    expectNear(pixel(100, 85), {0, 0, 0, 255}, 0, "yScale untouched");
    expectNear(pixel(350, 350), {0, 0, 255, 255}, 0, "inside the clip");
    expectNear(pixel(420, 350), {0, 0, 0, 255}, 0, "right of the clip");
    expectNear(pixel(350, 290), {0, 0, 0, 255}, 0, "above the clip");
}

TEST_F(RenderTest, CirclesAndRoundedRectsHaveSoftEdges) {
    newCircle(nullptr, 200, 200, 100)->fill = {255, 255, 255, 255};
    newRoundedRect(nullptr, 450, 200, 200, 200, 50)->fill = {255, 255, 255, 255};
    render();
    expectNear(pixel(200, 200), {255, 255, 255, 255}, 0, "circle centre");
    expectNear(pixel(200, 105), {255, 255, 255, 255}, 0, "inside the circle's top");
    // The point 110,110 is about 127 from the centre, beyond the radius of 100 but inside the
    // circle's box. For the rounded corner, 355,105 is about 64 from the corner's centre at
    // 400,150, beyond its radius of 50.
    expectNear(pixel(110, 110), {0, 0, 0, 255}, 0, "circle's bounding corner");
    expectNear(pixel(355, 105), {0, 0, 0, 255}, 0, "rounded corner cut away");
    expectNear(pixel(450, 105), {255, 255, 255, 255}, 0, "rounded rect's straight top");
    // Across the circle's left edge the grey goes through values between.
    bool between = false;
    // The edge lies at x = 100. Finding one grey value within five pixels of it is enough, so the
    // test does not depend on how wide the soft edge is.
    for (int x = 95; x <= 105; ++x) {
        const int v = pixel(x, 200).r;
        between = between || (v > 20 && v < 235);
    }
    EXPECT_TRUE(between) << "the circle's edge is anti-aliased";
}

TEST_F(RenderTest, PicturesAreDrawnTintedAndLoadedOnce) {
    ASSERT_TRUE(testscene::writePictures(resourceDir.string()));
    auto a = newImage(nullptr, "checker.png");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->width, 64);
    a->x = 100;
    a->y = 100;  // 68..132, dark square at 68..84
    // Same file, second object: together with the two frames below, the load counter must still
    // say 1, so the loaded picture is shared between objects and kept between frames.
    auto b = newImage(nullptr, "checker.png");
    b->x = 300;
    b->y = 100;
    b->fill = {255, 0, 0, 255};  // tint multiplies: light squares turn red
    render();
    render();
    expectNear(pixel(70, 70), {60, 70, 110, 255}, 2, "dark square");
    expectNear(pixel(86, 70), {240, 240, 250, 255}, 2, "light square");
    // This picture starts at x = 268, so 286 falls into the second square of 16, a light one. Its
    // 240,240,250 times 255,0,0 over 255 gives 240,0,0.
    expectNear(pixel(286, 70), {240, 0, 0, 255}, 2, "tinted light square");
    EXPECT_EQ(screen.renderer()->stats().pictureLoads, 1u);
}

// Opaque pictures are copied instead of blended: every pixel of the frame
// stays what blending everything gives, for each kind of picture and draw.
class CopyOpaqueTest : public RenderTest, public ::testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(CopyOpaqueTest, FrameIsPixelIdenticalToBlendingEverything) {
    // The screen size is set before anything is created or drawn, so both grabs below are made at
    // the same scale.
    Content::get().configure(GetParam().first, GetParam().second, "Android");
    ASSERT_TRUE(testscene::writePictures(resourceDir.string()));
    {
        // A JPEG (no alpha channel) and a PNG with an alpha channel that is opaque everywhere.
        SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 200, 150, 32, SDL_PIXELFORMAT_RGBA32);
        ASSERT_TRUE(s);
        // Width 200 and height 150 keep both coordinates within a byte, and the mix of gradients
        // and x ^ y gives neighbouring pixels different colours, so a copy shifted by one pixel
        // would be noticed.
        for (int y = 0; y < s->h; ++y)
            for (int x = 0; x < s->w; ++x)
                static_cast<Uint32*>(s->pixels)[y * (s->pitch / 4) + x] = SDL_MapRGBA(
                    s->format, static_cast<Uint8>(x), static_cast<Uint8>(y), static_cast<Uint8>(x ^ y), 255);
        ASSERT_EQ(IMG_SaveJPG(s, (resourceDir / "photo.jpg").c_str(), 90), 0);
        ASSERT_EQ(IMG_SavePNG(s, (resourceDir / "opaque.png").c_str()), 0);
        SDL_FreeSurface(s);
    }
    rect(nullptr, 320, 568, 640, 1136, {90, 120, 160, 255});
    struct Case {
        const char* file;
        double x, y, scale, rotation, alpha;
        Color tint;
    };
    const Case cases[] = {
        {"photo.jpg", 110, 90, 1, 0, 1, {255, 255, 255, 255}},       // copied
        {"opaque.png", 330, 90, 1, 0, 1, {255, 255, 255, 255}},      // copied
        {"photo.jpg", 550, 90, 0.5, 0, 1, {255, 255, 255, 255}},     // copied, scaled
        {"photo.jpg", 110, 290, 1, 0, 0.5, {255, 255, 255, 255}},    // faded
        {"opaque.png", 330, 290, 1, 0, 1, {255, 128, 64, 255}},      // tinted
        {"photo.jpg", 550, 290, 1, 30, 1, {255, 255, 255, 255}},     // rotated
        {"gradient.png", 110, 500, 1, 0, 1, {255, 255, 255, 255}},   // has clear pixels
        {"checker.png", 330, 500, 2.5, 0, 1, {255, 255, 255, 255}},  // opaque, scaled up
        {"opaque.png", 500, 520, 1, 0, 1, {255, 255, 255, 255}},     // over the others
    };
    // Objects created later lie on top, so the table's order is the drawing order. The last
    // picture spans 400..600 and overlaps the enlarged one, which spans 250..410, and the shapes
    // after the loop lie above them all.
    for (const Case& c : cases) {
        auto img = newImage(nullptr, c.file);
        ASSERT_TRUE(img) << c.file;
        img->x = c.x;
        img->y = c.y;
        img->xScale = img->yScale = c.scale;
        img->rotation = c.rotation;
        img->alpha = c.alpha;
        img->fill = c.tint;
    }
    rect(nullptr, 320, 800, 500, 60, {250, 240, 200, 255});
    rect(nullptr, 320, 840, 500, 60, {20, 200, 100, 128});
    newRoundedRect(nullptr, 320, 950, 400, 100, 30)->fill = {255, 200, 220, 255};
    newCircle(nullptr, 320, 1060, 40)->fill = {200, 220, 255, 255};

    // The pixels are copied into a vector because the next render writes to the screen's surface.
    // The conversion to a fixed format makes the words of two grabs comparable, and the converted
    // surface is freed once it has been copied.
    auto grab = [&] {
        render();
        SDL_Surface* s = SDL_ConvertSurfaceFormat(screen.surface(), SDL_PIXELFORMAT_RGBA32, 0);
        std::vector<Uint32> px(static_cast<Uint32*>(s->pixels),
                               static_cast<Uint32*>(s->pixels) + s->h * (s->pitch / 4));
        SDL_FreeSurface(s);
        return px;
    };
    const std::vector<Uint32> copied = grab();
    // The stage is the same for both grabs; the setting is the one thing that differs, so an
    // unequal pixel can be put down to copying.
    screen.renderer()->setCopyOpaque(false);
    const std::vector<Uint32> blended = grab();
    // The loop below indexes both vectors by the first one's size, so a mismatch has to end the
    // test here.
    ASSERT_EQ(copied.size(), blended.size());
    size_t differing = 0;
    for (size_t i = 0; i < copied.size(); ++i) differing += copied[i] != blended[i];
    EXPECT_EQ(differing, 0u);
}

// The sizes give scales of 1, 0.5625 and 1.171875. Copying and blending must agree on rounding and
// filtering also where a picture does not fall on whole pixels.
INSTANTIATE_TEST_SUITE_P(Screens, CopyOpaqueTest,
                         ::testing::Values(std::pair{640, 1136}, std::pair{360, 640}, std::pair{750, 1334}));

TEST_F(RenderTest, MissingPictureFileDrawsNothingAndDoesNotCrash) {
    ASSERT_TRUE(testscene::writePictures(resourceDir.string()));
    auto a = newImage(nullptr, "checker.png");
    ASSERT_TRUE(a);
    a->x = 100;
    a->y = 100;
    // The file goes after the object was made but before the first render. The object already has
    // its size, while the renderer has not loaded the pixels yet, so the load itself is what
    // fails.
    fs::remove(resourceDir / "checker.png");
    render();
    // With the file in place this point would be a light square, as in the test before, so black
    // shows that nothing was drawn.
    expectNear(pixel(86, 70), {0, 0, 0, 255}, 0, "nothing where the picture was");
}

TEST_F(RenderTest, TextsAreRenderedOncePerContent) {
    TextOptions o;
    o.text = "くもり";
    o.x = 320;
    o.y = 100;
    o.fontSize = 40;
    auto t = newText(nullptr, o);
    t->fill = {255, 255, 255, 255};
    auto same = newText(nullptr, o);  // same content and style: shares the texture
    same->y = 200;
    render();
    // Two objects with the same content give a count of 1. The later expectations are relative to
    // this number, each adding one for a change that needs new glyphs.
    const auto first = screen.renderer()->stats().textRenders;
    EXPECT_EQ(first, 1u);
    t->x = 300;  // moving, fading: no new rendering
    t->alpha = 0.5;
    render();
    EXPECT_EQ(screen.renderer()->stats().textRenders, first);
    t->fill = {255, 0, 0, 255};  // glyphs are coloured when rendered: once per colour
    render();
    // The second render after the colour change shows that the new texture is kept and not made
    // again for each frame.
    render();
    EXPECT_EQ(screen.renderer()->stats().textRenders, first + 1);
    t->setText("はれ");
    render();
    EXPECT_EQ(screen.renderer()->stats().textRenders, first + 2);
    t->fontSize = 20;
    // The size is a plain field, so the change is announced by touchStyle, whereas setText above
    // needs no further call.
    t->touchStyle();
    render();
    render();
    EXPECT_EQ(screen.renderer()->stats().textRenders, first + 3);
}

// Texts are rendered at the screen's pixel size: at every scale the glyphs
// land inside the text's bounds and fill a good part of them.
class TextScaleTest : public RenderTest, public ::testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(TextScaleTest, TextIsDrawnInItsColourInsideItsBounds) {
    const auto [sw, shgt] = GetParam();
    Content::get().configure(sw, shgt, "Android");
    TextOptions o;
    // Solid blocks fill most of their character cell, so both the amount of colour and its limits
    // can be measured without knowing letter shapes.
    o.text = "■■■■";
    o.x = 320;
    o.y = 300;
    o.fontSize = 60;
    auto t = newText(nullptr, o);
    t->fill = {0, 255, 0, 255};
    render();
    const Bounds b = t->contentBounds();
    double x0, y0, x1, y1;
    // The bounds are in content units and the pixels in screen units. On the screen 1280 wide the
    // box is twice as large in each direction, so unconverted bounds would count many glyph pixels
    // as outside.
    Content::get().contentToScreen(b.xMin, b.yMin, x0, y0);
    Content::get().contentToScreen(b.xMax, b.yMax, x1, y1);
    int inside = 0, outside = 0;
    // The whole surface is searched and not just the box, so glyphs drawn in a wrong place count
    // as outside.
    for (int y = 0; y < screen.surface()->h; ++y)
        for (int x = 0; x < screen.surface()->w; ++x) {
            const Rgba p = pixel(x, y);
            // Takes pixels that are mostly green, leaving out the faint part of the soft edges.
            // The slack of one pixel below allows for bounds that fall between pixels.
            if (p.g > 128 && p.r < 60) {
                if (x >= x0 - 1 && x <= x1 + 1 && y >= y0 - 1 && y <= y1 + 1)
                    ++inside;
                else
                    ++outside;
            }
        }
    // Without a lower limit a text that was not drawn at all would pass, since it has nothing
    // outside either.
    EXPECT_GT(inside, (x1 - x0) * (y1 - y0) * 0.3);
    EXPECT_EQ(outside, 0);
}

INSTANTIATE_TEST_SUITE_P(Screens, TextScaleTest,
                         ::testing::Values(std::pair{640, 1136}, std::pair{360, 640}, std::pair{1280, 2272}));

TEST_F(RenderTest, MeasuredTextSizeFollowsTheFont) {
    TextOptions o;
    o.text = "あいう";
    o.fontSize = 30;
    auto t = newText(nullptr, o);
    // A width of 0 lays the text out on one line without wrapping. The object must have taken
    // exactly this size, so measuring and layout cannot drift apart.
    const media::TextLayout l = media::layoutText("あいう", "regular", 30, 0);
    EXPECT_EQ(t->width, l.width);
    EXPECT_EQ(t->height, l.height);
    EXPECT_NEAR(t->width, 90, 6);  // full-width characters are about one em
    o.width = 200;
    auto wrapped = newText(nullptr, o);
    // With a wrap width the object keeps that width, although the three characters need about 90
    // of the 200.
    EXPECT_EQ(wrapped->width, 200);
}

struct WrapCase {
    const char* name;
    const char* text;
    double width;
    // A line may not start with any of these (UTF-8 strings).
    std::vector<std::string> neverStarts;
    // Words that must be found complete within a single line.
    std::vector<std::string> wholeWords;
};

// This fixture does not build on the platform one: layout needs the fonts but no stage or screen,
// so the tests load the fonts themselves.
class WrapTest : public ::testing::TestWithParam<WrapCase> {};

TEST_P(WrapTest, LinesFitAndBreakTheJapaneseWay) {
    ASSERT_TRUE(media::initFonts());
    const WrapCase& c = GetParam();
    const media::TextLayout l = media::layoutText(c.text, "regular", 28, c.width);
    // A text that fits on one line would meet the checks below without having been wrapped, so
    // that ends the test.
    ASSERT_GT(l.lines.size(), 1u) << c.name;
    std::string joined;
    for (const auto& line : l.lines) {
        // Texts are drawn into their wrap width: a line past it would be cut off.
        EXPECT_LE(line.width, c.width) << c.name << ": " << line.text;
        // Searching backwards from position 0 can match just at the start, so a result of 0 means
        // the line begins with that string. In the punctuation case 112 holds four characters of
        // 28, so a plain break would put the fifth, a full stop, at the start of the second line.
        for (const auto& s : c.neverStarts) EXPECT_NE(line.text.rfind(s, 0), 0u) << c.name << ": " << line.text;
        joined += line.text;
    }
    for (const auto& w : c.wholeWords) {
        bool found = false;
        for (const auto& line : l.lines) found = found || line.text.find(w) != std::string::npos;
        EXPECT_TRUE(found) << c.name << ": " << w << " was split";
    }
    // Nothing lost but the spaces at the breaks.
    std::string expected = c.text, got = joined;
    // Spaces and newlines are taken out of the source, but just spaces out of the joined lines. A
    // newline that stayed in a line's text would therefore make the two differ.
    std::erase(expected, ' ');
    std::erase(expected, '\n');
    std::erase(got, ' ');
    EXPECT_EQ(got, expected) << c.name;
}

// The case name becomes part of the test's name, so it has to be unique and made of letters and
// digits. The newline case ends in a newline and has one part short enough for a line and one that
// must wrap.
INSTANTIATE_TEST_SUITE_P(
    Texts, WrapTest,
    ::testing::Values(
        WrapCase{"kana", "あいうえおかきくけこさしすせそたちつてとなにぬねの", 150, {}, {}},
        WrapCase{
            "punctuation", "ああああ。いいいい、うううう。ええええ」おおおお！", 112, {"。", "、", "」", "！"}, {}},
        WrapCase{"latin", "これは Kumori game で wrapping です", 160, {}, {"Kumori", "wrapping"}},
        WrapCase{"newlines", "一行目\n二行目はとても長いので折り返されます\n", 170, {}, {}}),
    [](const auto& info) { return info.param.name; });

TEST(WrapEdgeTest, DegenerateInput) {
    ASSERT_TRUE(media::initFonts());
    // Empty text still gives one line, so code that reads the first line has one.
    EXPECT_EQ(media::layoutText("", "regular", 28, 100).lines.size(), 1u);
    // A width narrower than one character still gives one character a line.
    const auto narrow = media::layoutText("あいう", "regular", 28, 1);
    // One line per character means the layout moves forward even when nothing fits, instead of
    // looping or dropping text.
    EXPECT_EQ(narrow.lines.size(), 3u);
    // Broken UTF-8 is laid out without a crash.
    const auto broken = media::layoutText(std::string("\xe3\x81") + "abc\xff", "bold", 28, 40);
    // The text starts with two bytes of a three-byte character and ends with ff, which does not
    // occur in UTF-8. It is joined from two strings because a, b and c are hex digits and would
    // otherwise be read as part of the escape before them.
    EXPECT_FALSE(broken.lines.empty());
}

// The capture is the screen the player saw: 640 x _H, whatever the group's
// own bounds, drawn by the output's renderer or, without one, by its own.
class CaptureTest : public RenderTest, public ::testing::WithParamInterface<bool> {
protected:
    // Returns the written file read back as 32-bit pixels, which the caller has to free, or null
    // when capturing or loading failed. The test parameter decides whether the capture goes
    // through this fixture's screen.
    SDL_Surface* capture(const Group& g, const std::string& name) {
        if (GetParam()) media::setActiveOutput(&screen);
        const std::string path = (documentsDir / name).string();
        const bool ok = media::captureGroupToJpeg(g, path, 95);
        // Cleared before the early return, so that a failed capture does not leave the global
        // output pointing at a screen that goes away with the fixture.
        media::setActiveOutput(nullptr);
        if (!ok) return nullptr;
        SDL_Surface* s = IMG_Load(path.c_str());
        SDL_Surface* rgba = s ? SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_RGBA32, 0) : nullptr;
        // The loaded surface is freed after its conversion; SDL_FreeSurface ignores a null one, so
        // a failed load needs no branch of its own.
        SDL_FreeSurface(s);
        return rgba;
    }
    // Reads 32-bit pixels as the screen's pixel method does, so it takes surfaces returned by
    // capture, not ones fresh from a JPEG.
    static Rgba at(SDL_Surface* s, int x, int y) {
        Uint8 r, g, b, a;
        SDL_GetRGBA(static_cast<Uint32*>(s->pixels)[y * (s->pitch / 4) + x], s->format, &r, &g, &b, &a);
        return {r, g, b, a};
    }
};

TEST_P(CaptureTest, CapturesTheScreenNotTheGroupBounds) {
    struct Case {
        int screenW, screenH;
        const char* platform;
        // The height in content units at a width of 640. For 360 x 640 that is 640 x 640 / 360 =
        // 1137.8, rounded up to 1138, so a fixed 1136 would fail.
        int wantH;
    };
    for (const Case& c :
         {Case{640, 1136, "Android", 1136}, Case{640, 1280, "iPhone OS", 1280}, Case{360, 640, "Android", 1138}}) {
        SCOPED_TRACE(std::to_string(c.screenW) + "x" + std::to_string(c.screenH));
        // The last case's group would otherwise stay on the stage while the next size is being
        // tested.
        Stage::get().reset();
        Content::get().configure(c.screenW, c.screenH, c.platform);
        auto g = newGroup();
        // A background and a badge that overrun the screen to the right and below.
        auto bg = rect(g.get(), 0, 0, 657, 1386, {240, 200, 220, 255});
        bg->anchorX = bg->anchorY = 0;
        rect(g.get(), 650, 40, 60, 60, {20, 20, 200, 255});
        rect(g.get(), 100, 100, 40, 40, {255, 0, 0, 255});
        SDL_Surface* s = capture(*g, "share.jpg");
        ASSERT_TRUE(s);
        EXPECT_EQ(s->w, 640);
        EXPECT_EQ(s->h, c.wantH);
        // JPEG loses detail, so a flat area gets a tolerance of 8 and the small saturated square
        // below one of 30.
        expectNear(at(s, 639, 600), {240, 200, 220, 255}, 8, "the right edge shows the background");
        // The last row must show the background. A picture made too tall, or one scaled to the
        // group's bounds, would put something else at one of these points.
        expectNear(at(s, 320, c.wantH - 1), {240, 200, 220, 255}, 8, "so does the bottom edge");
        expectNear(at(s, 100, 100), {255, 0, 0, 255}, 30, "where the red square is");
        SDL_FreeSurface(s);
    }
}

TEST_P(CaptureTest, ShowsTheGroupAloneOnBlack) {
    rect(nullptr, 320, 568, 640, 1136, {255, 255, 255, 255});  // a sibling: not captured
    auto g = newGroup();
    // The group's own position must survive the capture: the rectangle belongs at 100..200 by
    // 200..250 and not in the corner.
    g->x = 100;
    g->y = 200;
    rect(g.get(), 50, 25, 100, 50, {255, 0, 0, 255});  // 100..200 x 200..250 on the stage
    // Drawn before the capture, so that the check of the frame further down has a picture the
    // capture could have spoiled.
    render();
    SDL_Surface* s = capture(*g, "share.jpg");
    ASSERT_TRUE(s);
    expectNear(at(s, 150, 225), {255, 0, 0, 255}, 30, "the group's rect where it sits");
    // The white sibling covers this point on the stage, so black here shows that it was left out.
    expectNear(at(s, 400, 600), {0, 0, 0, 255}, 8, "black elsewhere");
    SDL_FreeSurface(s);
    // The output's frame is untouched by the capture.
    expectNear(pixel(400, 600), {255, 255, 255, 255}, 0, "the frame");
    // A folder that does not exist makes the write fail, which must be reported as false.
    EXPECT_FALSE(media::captureGroupToJpeg(*g, (documentsDir / "no-such-folder" / "x.jpg").string(), 90));
}

// True runs the tests with the active output set, false without one, and the results must be the
// same for both.
INSTANTIATE_TEST_SUITE_P(Outputs, CaptureTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "ThroughTheOutput" : "OnItsOwn"; });

TEST_F(RenderTest, ScreenshotIsAtomicAndFailsCleanly) {
    rect(nullptr, 320, 568, 640, 1136, {10, 20, 30, 255});
    media::setActiveOutput(&screen);
    const fs::path shot = documentsDir / "shot.png";
    ASSERT_TRUE(media::screenshotPng(shot.string()));
    SDL_Surface* s = IMG_Load(shot.c_str());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->w, 640);
    EXPECT_EQ(s->h, 1136);
    SDL_FreeSurface(s);
    // The failing call comes before the files are counted, so the count covers what both a
    // finished and a failed screenshot leave behind.
    EXPECT_FALSE(media::screenshotPng((documentsDir / "no-such-folder" / "shot.png").string()));
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(documentsDir)) ++files;
    // The one file is the screenshot itself.
    EXPECT_EQ(files, 1u) << "no temporary file is left behind";
    media::setActiveOutput(nullptr);
}

TEST_F(RenderTest, LetterboxBandsOnAWideScreen) {
    // The height allows a scale of 1, so the canvas stays 640 wide and is centred: (1280 - 640) /
    // 2 = 320, covering 320..960. The points below lie just inside it and 20 and 10 pixels
    // outside.
    Content::get().configure(1280, 1136, "iPhone OS");  // twice as wide: bands of 320 px
    rect(nullptr, 320, 568, 640, 1136, {255, 255, 255, 255});
    render();
    EXPECT_EQ(screen.surface()->w, 1280);
    expectNear(pixel(330, 500), {255, 255, 255, 255}, 0, "canvas");
    expectNear(pixel(300, 500), {0, 0, 0, 255}, 0, "left band");
    expectNear(pixel(970, 500), {0, 0, 0, 255}, 0, "right band");
}

TEST_F(RenderTest, AlertDialogIsModalAndPressesItsButton) {
    int gameTaps = 0, pressed = 0;
    auto under = rect(nullptr, 320, 568, 640, 1136, {40, 40, 40, 255});
    // The rectangle fills the stage and counts taps, so a tap at 20,20 reaches it unless the
    // dialog stops it.
    under->addTap([&](const TapEvent&) {
        ++gameTaps;
        return true;
    });
    Alerts::get().show("確認", "本当によろしいですか？", {"いいえ", "はい"}, [&](int i) { pressed = i; });
    // Showing an alert puts it in the queue; this call builds its objects on the stage. It must
    // come before rendering, looking for the button or tapping.
    media::syncAlertView();
    render();
    // The screen is dimmed around the panel.
    EXPECT_LT(pixel(20, 20).r, 40);
    Stage::get().tap(20, 20);
    EXPECT_EQ(gameTaps, 0) << "the game gets no taps while an alert is open";
    TextObject* yes = Stage::get().findText("はい");
    ASSERT_TRUE(yes);
    const Bounds b = yes->contentBounds();
    // Tapping takes content coordinates, the same as the bounds, so the middle of the label hits
    // the button at whatever place the layout chose.
    Stage::get().tap((b.xMin + b.xMax) / 2, (b.yMin + b.yMax) / 2);
    // Buttons are numbered from 1 in the order given, so the second one reports 2.
    EXPECT_EQ(pressed, 2);
    // The press closes the alert, but its objects are checked for, and the stage tapped again,
    // after the view has caught up.
    media::syncAlertView();
    EXPECT_EQ(Stage::get().findText("はい"), nullptr) << "the dialog is gone";
    // The same tap as before now reaches the rectangle, so the earlier zero was the dialog's doing
    // and not a missed target.
    Stage::get().tap(20, 20);
    EXPECT_EQ(gameTaps, 1);
}

TEST_F(RenderTest, QueuedAlertsShowTheFirstOpenedFirst) {
    std::vector<int> order;
    Alerts::get().show("一", "", {"OK"}, [&](int) { order.push_back(1); });
    // Adding 20 marks which alert called back: the third button of the second alert records 23,
    // which cannot be mistaken for a button of the first.
    Alerts::get().show("二", "", {"A", "B", "C"}, [&](int i) { order.push_back(20 + i); });
    media::syncAlertView();
    EXPECT_TRUE(Stage::get().findText("一"));
    EXPECT_FALSE(Stage::get().findText("二"));
    TextObject* ok = Stage::get().findText("OK");
    ASSERT_TRUE(ok);
    const Bounds ob = ok->contentBounds();
    Stage::get().tap((ob.xMin + ob.xMax) / 2, (ob.yMin + ob.yMax) / 2);
    // Brings the second alert onto the stage after the first was answered; before this its button
    // could not be found.
    media::syncAlertView();
    TextObject* c = Stage::get().findText("C");
    ASSERT_TRUE(c);
    const Bounds b = c->contentBounds();
    Stage::get().tap((b.xMin + b.xMax) / 2, (b.yMin + b.yMax) / 2);
    // Comparing the whole list checks the order, the button number and that neither callback ran
    // twice.
    EXPECT_EQ(order, (std::vector<int>{1, 23}));
}

TEST_F(RenderTest, TestSceneRenders) {
    ASSERT_TRUE(testscene::writePictures(resourceDir.string()));
    testscene::build();
    render();
    // The picture is written to the temporary folder, and a failed save fails the test as well.
    ASSERT_TRUE(IMG_SavePNG(screen.surface(), (temporaryDir / "scene.png").c_str()) == 0);
    // The rotated red rectangle at the bottom right.
    expectNear(pixel(580, 1100), {255, 0, 0, 255}, 0, "red rectangle");
    // The pastel background everywhere nothing else is.
    expectNear(pixel(10, 180), {236, 232, 244, 255}, 0, "background");
}
