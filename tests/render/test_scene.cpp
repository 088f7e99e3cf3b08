/*
 * Paints three PNG files pixel by pixel, and fills the stage root with text, shapes, pictures and
 * groups. The scene asks for its pictures by bare file name, so writePictures must have run, and
 * the resource folder must point at its output, before build is called. Positions are laid out for
 * a content area 640 wide and 1136 high, with the background rectangle added first; children of a
 * group are placed relative to that group instead.
 */
#include "test_scene.hpp"

#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>

#include <cstdlib>

#include "platform/display.hpp"
#include "platform/files.hpp"

namespace testscene {

using namespace platform;

namespace {

// The callback is a plain function pointer, so a lambda passed here must capture nothing. It
// receives the surface's format so that SDL_MapRGBA can pack the channels to match it.
bool savePicture(const std::string& path, int w, int h, Uint32 (*pixel)(const SDL_PixelFormat*, int, int)) {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
    if (!s) return false;
    // The pitch is the length of a row in bytes and may include padding, so rows are stepped by
    // pitch / 4 whole pixels rather than by w.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) static_cast<Uint32*>(s->pixels)[y * (s->pitch / 4) + x] = pixel(s->format, x, y);
    // The result is kept in a variable so that the surface is freed whether or not the save
    // worked.
    const bool ok = IMG_SavePNG(s, path.c_str()) == 0;
    SDL_FreeSurface(s);
    return ok;
}

std::shared_ptr<TextObject> text(Group* g, const std::string& t, double x, double y, double size,
                                 const std::string& font = "regular", double width = 0,
                                 TextAlign align = TextAlign::Left) {
    TextOptions o;
    o.text = t;
    o.x = x;
    o.y = y;
    o.fontSize = size;
    o.font = font;
    o.width = width;
    o.align = align;
    return newText(g, o);
}

}  // namespace

bool writePictures(const std::string& dir) {
    const bool a = savePicture(dir + "/checker.png", 64, 64, [](const SDL_PixelFormat* f, int x, int y) {
        // Integer division makes squares of 16 pixels: (0, 0) sums to 0 and is dark, (20, 5) sums
        // to 1 and is light.
        const bool dark = ((x / 16) + (y / 16)) % 2 == 0;
        return dark ? SDL_MapRGBA(f, 60, 70, 110, 255) : SDL_MapRGBA(f, 240, 240, 250, 255);
    });
    const bool b = savePicture(dir + "/gradient.png", 128, 128, [](const SDL_PixelFormat* f, int x, int y) {
        const int dx = x - 64, dy = y - 64;
        const Uint8 alpha = dx * dx + dy * dy < 60 * 60 ? 255 : 0;  // a disc on a clear square
        // Neither sum wraps in a Uint8: at 127 they reach 254 and 247.
        return SDL_MapRGBA(f, static_cast<Uint8>(x * 2), static_cast<Uint8>(120 + y), 220, alpha);
    });
    // A figure on a clear picture: a narrow column, a wide skirt below, soft edges.
    const bool c = savePicture(dir + "/figure.png", 200, 320, [](const SDL_PixelFormat* f, int x, int y) {
        // The half width stays 30 down to row 199, then grows by one pixel every three rows, to 69
        // at row 319.
        const int half = y < 200 ? 30 : 30 + (y - 200) / 3;
        const int edge = half - std::abs(x - 100);
        // Counting inwards from the outline, alpha runs 60, 120, 180, 240 and then 255; a negative
        // edge lies outside the figure.
        const Uint8 alpha = edge < 0 ? 0 : edge < 4 ? static_cast<Uint8>(60 * (edge + 1)) : 255;
        return SDL_MapRGBA(f, static_cast<Uint8>(90 + y / 3), 80, static_cast<Uint8>(200 - x / 2), alpha);
    });
    // The three saves have already run here, so one failure doesn't keep the others from being
    // written.
    return a && b && c;
}

void build() {
    Group* root = Stage::get().root().get();
    auto bg = newRect(root, 320, 568, 640, 1136);
    bg->fill = {236, 232, 244, 255};

    auto title = text(root, "くもりのカノジョ", 320, 80, 48, "bold");
    title->fill = {110, 96, 150, 255};
    title->embossed = true;

    auto para = text(root,
                     "今日はなんだか空が重たいね。でも、あなたと話していると少しだけ晴れる気がするの。"
                     "「ほんとうに？」って聞かないでね。Latin words stay whole when wrapping.",
                     320, 250, 28, "regular", 520, TextAlign::Left);
    para->fill = {70, 70, 90, 255};

    auto card = newRoundedRect(root, 320, 470, 560, 140, 28);
    card->fill = {255, 255, 255, 255};
    card->stroke = {190, 170, 210, 255};
    card->strokeWidth = 4;
    auto cardText = text(root, "まんなか寄せの文字", 320, 470, 32, "bold", 520, TextAlign::Center);
    cardText->fill = {150, 110, 170, 255};

    const Color colours[3] = {{240, 150, 170, 255}, {150, 200, 240, 255}, {180, 230, 170, 255}};
    for (int i = 0; i < 3; ++i) {
        auto c = newCircle(root, 160 + i * 90, 640, 60);
        c->fill = colours[i];
        c->alpha = i == 1 ? 0.5 : 1.0;
    }
    auto ring = newCircle(root, 520, 640, 50);
    // A fill with zero alpha leaves just the stroke to be seen.
    ring->fill = {255, 255, 255, 0};
    ring->stroke = {120, 100, 160, 255};
    ring->strokeWidth = 6;

    // A picture that can't be loaded is left out, and the rest of the scene is still built.
    if (auto checker = newImage(root, "checker.png")) {
        checker->x = 100;
        checker->y = 800;
    }
    if (auto g = newImage(root, "gradient.png")) {
        g->x = 300;
        g->y = 800;
        g->rotation = 30;
        g->xScale = g->yScale = 1.2;
    }
    if (auto tinted = newImageRect(root, "gradient.png", 100, 100)) {
        tinted->x = 520;
        tinted->y = 800;
        tinted->fill = {255, 160, 160, 255};
        tinted->alpha = 0.5;
    }

    auto button = newGroup(root);
    button->x = 320;
    button->y = 960;
    button->rotation = -8;
    // The face and its label both sit at the group's origin, so they move and tilt together with
    // it.
    auto face = newRoundedRect(button.get(), 0, 0, 300, 90, 45);
    face->fill = {250, 200, 220, 255};
    auto label = text(button.get(), "ボタン", 0, 0, 34, "bold");
    label->fill = {255, 255, 255, 255};
    label->embossed = true;

    auto clipped = newGroup(root);
    clipped->x = 40;
    clipped->y = 1040;
    clipped->clip = Bounds{0, 0, 560, 60};
    // The strip is larger than the clip in both directions (600 x 200 against 560 x 60), so its
    // overhang shows whether clipping works.
    auto strip = newRect(clipped.get(), 280, 30, 600, 200);
    strip->fill = {90, 80, 120, 255};
    auto scroll = text(clipped.get(), "はみ出した部分は切り取られる", 20, 30, 30);
    scroll->anchorX = 0;
    scroll->fill = {255, 255, 255, 255};

    auto red = newRect(root, 580, 1100, 60, 40);
    red->fill = {255, 0, 0, 255};
    red->rotation = 20;
}

}  // namespace testscene
