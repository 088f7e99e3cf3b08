// The bare program: SDL alone, drawing what frame_bench draws with the same
// software renderer: the pictures, the texts rendered once, the rounded
// rectangles as triangle fans. Usage: frame_bare FONTFILE FONTINDEX
#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>
#include <SDL2/SDL_ttf.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "bench_scene.hpp"

using Clk = std::chrono::steady_clock;

// Everything a frame needs is loaded or built once up front; the frame lambda then only issues
// draw calls, so the timed loop holds no decoding, text layout or corner maths.
int main(int argc, char** argv) {
    if (argc < 3) return 2;
    std::string dir = (std::filesystem::temp_directory_path() / "kumori-bare-XXXXXX").string();
    // mkdtemp replaces the X's inside dir's own buffer, so dir names the real folder from here on.
    if (!mkdtemp(dir.data()) || !benchscene::writePictures(dir)) return 1;
    // No SDL subsystem is needed: the renderer draws into a plain surface, without a window.
    if (SDL_Init(0) != 0 || TTF_Init() != 0) return 1;
    TTF_Font* font = TTF_OpenFontIndex(argv[1], benchscene::kTextSize, std::atol(argv[2]));
    if (!font) return 1;
    SDL_Surface* target =
        SDL_CreateRGBSurfaceWithFormat(0, benchscene::kWidth, benchscene::kHeight, 32, SDL_PIXELFORMAT_ARGB8888);
    SDL_Renderer* r = SDL_CreateSoftwareRenderer(target);
    SDL_Texture* photo = IMG_LoadTexture(r, (dir + "/photo.jpg").c_str());
    SDL_Texture* bg = IMG_LoadTexture(r, (dir + "/bg.png").c_str());
    SDL_Texture* sprite = IMG_LoadTexture(r, (dir + "/sprite.png").c_str());
    if (!r || !photo || !bg || !sprite) return 1;
    SDL_SetTextureBlendMode(sprite, SDL_BLENDMODE_BLEND);
    struct Text {
        SDL_Texture* tex;
        SDL_FRect dst;
    };
    std::vector<Text> texts;
    for (int i = 0; i < benchscene::kTexts; ++i) {
        SDL_Surface* s = TTF_RenderUTF8_Blended_Wrapped(font, benchscene::textOf(i).c_str(), SDL_Color{60, 60, 80, 255},
                                                        static_cast<Uint32>(benchscene::kTextWrap));
        Text t{SDL_CreateTextureFromSurface(r, s), {}};
        double x, y;
        benchscene::textAt(i, x, y);
        // The height depends on how many lines the text wrapped to, so the size comes from the
        // surface and must be read before it is freed.
        t.dst = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(s->w), static_cast<float>(s->h)};
        SDL_FreeSurface(s);
        texts.push_back(t);
    }
    // Rounded rectangles: a fan over the outline, 8 points a corner.
    std::vector<SDL_Vertex> fan;
    std::vector<int> idx;
    for (int k = 0; k < benchscene::kRoundedRects; ++k) {
        // Same place as a rectangle centred at (320, 200 + k * 240): for k = 0 it spans x 40 to
        // 600, y 160 to 240.
        const float x0 = 40, y0 = 160 + k * 240.f, w = 560, h = 80, rad = 24;
        const float cx[4] = {x0 + rad, x0 + w - rad, x0 + w - rad, x0 + rad};
        const float cy[4] = {y0 + rad, y0 + rad, y0 + h - rad, y0 + h - rad};
        // The rectangles share one vertex array, so indices are offset by base: 0, 37, 74, 111.
        const int base = static_cast<int>(fan.size());
        fan.push_back({{x0 + w / 2, y0 + h / 2}, {255, 255, 255, 160}, {0, 0}});
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i <= 8; ++i) {
                // y grows downwards, so corner 0 turns from pi (left, 40,184) to 1.5 pi (top,
                // 64,160) and corner 1 goes on at (576,160); cx and cy must keep this order.
                const double t = M_PI * (1.0 + 0.5 * c) + (M_PI / 2) * i / 8;
                fan.push_back(
                    {{static_cast<float>(cx[c] + rad * std::cos(t)), static_cast<float>(cy[c] + rad * std::sin(t))},
                     {255, 255, 255, 160},
                     {0, 0}});
            }
        const int n = static_cast<int>(fan.size()) - base - 1;
        // With n = 36 outline points, the modulo closes the fan: the last triangle is base, base +
        // 36, base + 1.
        for (int i = 0; i < n; ++i) idx.insert(idx.end(), {base, base + 1 + i, base + 1 + (i + 1) % n});
    }
    auto frame = [&](int f) {
        SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
        SDL_RenderClear(r);
        SDL_RenderCopy(r, photo, nullptr, nullptr);
        SDL_RenderCopy(r, bg, nullptr, nullptr);
        for (int i = 0; i < benchscene::kSprites; ++i) {
            double x, y, rot;
            benchscene::spriteAt(i, f, x, y, rot);
            // spriteAt gives the centre, hence minus half of 96; the null pivot below also rotates
            // about the centre.
            const SDL_FRect dst{static_cast<float>(x - 48), static_cast<float>(y - 48), 96, 96};
            if (rot != 0)
                SDL_RenderCopyExF(r, sprite, nullptr, &dst, rot, nullptr, SDL_FLIP_NONE);
            else
                SDL_RenderCopyF(r, sprite, nullptr, &dst);
        }
        SDL_RenderGeometry(r, nullptr, fan.data(), static_cast<int>(fan.size()), idx.data(),
                           static_cast<int>(idx.size()));
        for (const auto& t : texts) SDL_RenderCopyF(r, t.tex, nullptr, &t.dst);
        // SDL may queue the draws until here, so presenting keeps their cost inside the frame.
        SDL_RenderPresent(r);
    };
    for (int f = 0; f < benchscene::kWarmupFrames; ++f) frame(f);
    const auto t0 = Clk::now();
    // Frame numbers run on from the warmup, 60 to 659, so the motion doesn't jump back.
    for (int f = 0; f < benchscene::kFrames; ++f) frame(benchscene::kWarmupFrames + f);
    const auto t1 = Clk::now();
    std::printf("frame_ms %.4f\n", std::chrono::duration<double, std::milli>(t1 - t0).count() / benchscene::kFrames);
    std::filesystem::remove_all(dir);
    return 0;
}
