#pragma once
// What both frame programs draw: the same pictures (written here with SDL: a
// JPEG photo under everything, a PNG background, a sprite), the same texts and
// the same motion, so their costs compare.
#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>

#include <cmath>
#include <string>

namespace benchscene {

constexpr int kWidth = 640, kHeight = 1136;
constexpr int kSprites = 30, kTexts = 20, kRoundedRects = 4;
constexpr int kWarmupFrames = 60, kFrames = 600;

inline bool writePictures(const std::string& dir) {
    SDL_Surface* bg = SDL_CreateRGBSurfaceWithFormat(0, kWidth, kHeight, 32, SDL_PIXELFORMAT_RGBA32);
    SDL_Surface* sp = SDL_CreateRGBSurfaceWithFormat(0, 96, 96, 32, SDL_PIXELFORMAT_RGBA32);
    if (!bg || !sp) return false;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            static_cast<Uint32*>(bg->pixels)[y * (bg->pitch / 4) + x] =
                SDL_MapRGBA(bg->format, static_cast<Uint8>(180 + x / 16), static_cast<Uint8>(190 + y / 24), 230, 255);
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 96; ++x) {
            const int dx = x - 48, dy = y - 48;
            const Uint8 a = dx * dx + dy * dy < 46 * 46 ? 255 : 0;
            static_cast<Uint32*>(sp->pixels)[y * (sp->pitch / 4) + x] =
                SDL_MapRGBA(sp->format, static_cast<Uint8>(x * 2 + 40), 140, static_cast<Uint8>(y * 2 + 40), a);
        }
    // The photo under everything, as the game's screens have one.
    SDL_Surface* photo = SDL_CreateRGBSurfaceWithFormat(0, kWidth, kHeight, 32, SDL_PIXELFORMAT_RGBA32);
    if (!photo) return false;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            static_cast<Uint32*>(photo->pixels)[y * (photo->pitch / 4) + x] =
                SDL_MapRGBA(photo->format, static_cast<Uint8>((x * 7 + y) % 256),
                            static_cast<Uint8>(120 + (y / 9) % 100), static_cast<Uint8>(200 - (x / 5) % 90), 255);
    const bool ok = IMG_SavePNG(bg, (dir + "/bg.png").c_str()) == 0 &&
                    IMG_SavePNG(sp, (dir + "/sprite.png").c_str()) == 0 &&
                    IMG_SaveJPG(photo, (dir + "/photo.jpg").c_str(), 85) == 0;
    SDL_FreeSurface(photo);
    SDL_FreeSurface(bg);
    SDL_FreeSurface(sp);
    return ok;
}

// Centre and rotation of sprite i at frame f.
inline void spriteAt(int i, int f, double& x, double& y, double& rotation) {
    x = 60 + (i % 6) * 104 + 30 * std::sin((f + i * 7) * 0.05);
    y = 120 + (i / 6) * 200 + 30 * std::cos((f + i * 11) * 0.04);
    rotation = i % 3 == 0 ? (f * 2 + i * 10) % 360 : 0;
}

inline std::string textOf(int i) {
    static const char* lines[] = {"今日はなんだか空が重たいね。", "あなたと話していると少しだけ晴れる気がするの。",
                                  "「ほんとうに？」って聞かないでね。", "雨の日は、好き？それとも嫌い？"};
    return std::to_string(i + 1) + "．" + lines[i % 4];
}

constexpr double kTextWrap = 280;
constexpr int kTextSize = 22;

inline void textAt(int i, double& x, double& y) {
    x = 20 + (i % 2) * 310;
    y = 40 + (i / 2) * 108;
}

}  // namespace benchscene
