// The bare floor: SDL alone replaying the draw list screens_bench recorded from
// our renderer, on the same software renderer and screen size: the same
// picture files loaded as plain SDL loads them (blended when they have an alpha
// channel, or when drawn faded or tinted), the same texts rendered once with
// the same font faces and sizes, the same copies, triangles, fills and clips.
//
// Usage: screens_bare LOG REGULAR_FONT BOLD_FONT INDEX [--first] [--shots DIR] [--turns IN OUT]
//   prints "screen NAME frame_ms X median_ms Y" per screen, then peak_rss_kb;
//   with --first only the time from start to the game's first frame after
//   boot drawn (its pictures and fonts loaded, its texts rendered); --shots
//   writes each screen's first frame to DIR/NAME.bmp, to compare with the
//   game's own (screens_bench --shots); --turns takes turns with a running
//   screens_bench over the FIFOs IN and OUT, a block of frames each, reading
//   each screen from LOG when the game says it is there (drawlog::Turns).
#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>
#include <SDL2/SDL_ttf.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "draw_log.hpp"

using Clk = std::chrono::steady_clock;

namespace {

constexpr int kWidth = 640, kHeight = 1136, kWarmupFrames = 60;

double ms(Clk::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Texture {
    SDL_Texture* tex = nullptr;
    SDL_BlendMode plain = SDL_BLENDMODE_BLEND;  // as SDL made it
};

struct Bare {
    SDL_Renderer* r = nullptr;
    const char* fontFile[2] = {nullptr, nullptr};
    int fontIndex = 0;
    TTF_Font* fonts[2] = {nullptr, nullptr};  // one face a style, as ours
    std::unordered_map<int, Texture> textures;

    TTF_Font* font(bool bold, int px) {
        TTF_Font*& f = fonts[bold ? 1 : 0];
        if (!f)
            f = TTF_OpenFontIndex(fontFile[bold ? 1 : 0], px, fontIndex);
        else
            TTF_SetFontSize(f, px);
        return f;
    }

    void make(int id, const drawlog::TextureDef& d) {
        if (textures.count(id)) return;
        Texture t;
        if (d.picture) {
            t.tex = IMG_LoadTexture(r, d.path.c_str());
            if (t.tex) SDL_GetTextureBlendMode(t.tex, &t.plain);
        } else if (d.pixels) {
            // As ours: a streaming texture filled from the page's pixels, blended.
            std::vector<uint32_t> argb(static_cast<size_t>(d.w) * static_cast<size_t>(d.h));
            FILE* f = std::fopen(d.path.c_str(), "rb");
            const bool read = f && std::fread(argb.data(), sizeof(uint32_t), argb.size(), f) == argb.size();
            if (f) std::fclose(f);
            if (read) t.tex = SDL_CreateTexture(r, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, d.w, d.h);
            if (t.tex) {
                SDL_UpdateTexture(t.tex, nullptr, argb.data(), d.w * 4);
                SDL_SetTextureBlendMode(t.tex, SDL_BLENDMODE_BLEND);
            } else {
                std::fprintf(stderr, "screens_bare: cannot make the pixels of %s\n", d.path.c_str());
            }
            t.plain = SDL_BLENDMODE_BLEND;
        } else if (d.w > 0 && d.h > 0) {
            SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, d.w, d.h, 32, SDL_PIXELFORMAT_ARGB8888);
            SDL_FillRect(s, nullptr, SDL_MapRGBA(s->format, d.rgb.r, d.rgb.g, d.rgb.b, 0));
            TTF_Font* f = font(d.style == "bold", d.px);
            for (const auto& l : d.lines) {
                SDL_Surface* ls = f ? TTF_RenderUTF8_Blended(f, l.text.c_str(), d.rgb) : nullptr;
                if (!ls) continue;
                SDL_Rect dst{l.x, l.y, ls->w, ls->h};
                SDL_BlitSurface(ls, nullptr, s, &dst);
                SDL_FreeSurface(ls);
            }
            t.tex = SDL_CreateTextureFromSurface(r, s);
            SDL_FreeSurface(s);
            t.plain = SDL_BLENDMODE_BLEND;
        }
        textures[id] = t;
    }

    void draw(const std::vector<drawlog::Op>& ops) {
        SDL_RenderSetClipRect(r, nullptr);
        SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
        SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_NONE);
        SDL_RenderClear(r);
        for (const auto& o : ops) {
            switch (o.kind) {
                case 'C': {
                    const Texture& t = textures[o.tex];
                    if (!t.tex) break;
                    const bool modulated = o.mod.a != 255 || o.mod.r != 255 || o.mod.g != 255 || o.mod.b != 255;
                    SDL_SetTextureBlendMode(t.tex, modulated ? SDL_BLENDMODE_BLEND : t.plain);
                    SDL_SetTextureColorMod(t.tex, o.mod.r, o.mod.g, o.mod.b);
                    SDL_SetTextureAlphaMod(t.tex, o.mod.a);
                    const SDL_Rect* src = o.hasSrc ? &o.src : nullptr;
                    if (o.angle != 0 || o.flip != 0)
                        SDL_RenderCopyExF(r, t.tex, src, &o.dst, o.angle, nullptr,
                                          static_cast<SDL_RendererFlip>(o.flip));
                    else
                        SDL_RenderCopyF(r, t.tex, src, &o.dst);
                    break;
                }
                case 'G': {
                    SDL_Texture* tex = o.tex ? textures[o.tex].tex : nullptr;
                    if (tex) SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_BLEND);
                    SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_BLEND);
                    SDL_RenderGeometry(r, tex, o.verts.data(), static_cast<int>(o.verts.size()), o.idx.data(),
                                       static_cast<int>(o.idx.size()));
                    break;
                }
                case 'F':
                    SDL_SetRenderDrawBlendMode(r, o.mod.a == 255 ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
                    SDL_SetRenderDrawColor(r, o.mod.r, o.mod.g, o.mod.b, o.mod.a);
                    SDL_RenderFillRectF(r, &o.dst);
                    break;
                case 'K':
                    SDL_RenderSetClipRect(r, o.clipOn ? &o.clip : nullptr);
                    break;
            }
        }
        SDL_RenderPresent(r);
    }
};

}  // namespace

int main(int argc, char** argv) {
    const auto start = Clk::now();
    if (argc < 5) return 2;
    bool firstOnly = false;
    std::string shots, turnsIn, turnsOut;
    for (int i = 5; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--first")
            firstOnly = true;
        else if (a == "--shots" && i + 1 < argc)
            shots = argv[++i];
        else if (a == "--turns" && i + 2 < argc) {
            turnsIn = argv[++i];
            turnsOut = argv[++i];
        } else
            return 2;
    }
    drawlog::Turns turns;
    std::signal(SIGPIPE, SIG_IGN);                                            // the game gone is a write that fails
    if (!turnsIn.empty() && !turns.open(turnsOut, turnsIn, false)) return 1;  // before anything can fail
    drawlog::Log log;
    if (!turns.on() && (!drawlog::read(argv[1], log) || log.screens.empty())) return 1;
    const auto read = Clk::now();  // reading the list is not the program's work
    if (SDL_Init(0) != 0 || TTF_Init() != 0) return 1;
    IMG_Init(IMG_INIT_PNG | IMG_INIT_JPG);
    SDL_Surface* target = SDL_CreateRGBSurfaceWithFormat(0, kWidth, kHeight, 32, SDL_PIXELFORMAT_ARGB8888);
    Bare b;
    b.r = SDL_CreateSoftwareRenderer(target);
    b.fontFile[0] = argv[2];
    b.fontFile[1] = argv[3];
    b.fontIndex = std::atoi(argv[4]);
    if (!b.r) return 1;

    if (firstOnly) {
        const drawlog::Screen& s = log.screens.front();  // "first": the frame drawn after boot
        if (s.frames.empty()) return 1;
        // The game opens both faces at start, to measure texts.
        if (!b.font(false, 24) || !b.font(true, 24)) return 1;
        for (int id : s.textures) b.make(id, log.textures[id]);
        b.draw(s.frames.front());
        std::printf("first_frame_ms %.2f\n", ms(Clk::now() - start) - ms(read - start));
        return 0;
    }
    if (turns.on()) {
        // The game's turns: the list read as it grows, each block of frames replayed once the game drew it.
        drawlog::Reader list(log);
        if (!list.open(argv[1])) return 1;
        drawlog::Screen* s = nullptr;
        std::vector<double> each;
        auto done = [&] {
            if (s) std::printf("screen %s %s\n", s->name.c_str(), drawlog::frameStats(each).c_str());
            each.clear();
        };
        std::string line;
        while (turns.hear(line)) {
            if (line.rfind("S ", 0) == 0) {
                done();
                s = nullptr;  // reading may move the screens
                list.more();
                for (auto& t : log.screens)
                    if (t.name == line.substr(2)) s = &t;
                if (!s) std::fprintf(stderr, "screens_bare: no %s in %s\n", line.c_str() + 2, argv[1]);
            } else if (line.rfind("B ", 0) == 0 && s) {
                list.more();
                const int k = std::atoi(line.c_str() + 2);
                const size_t from = static_cast<size_t>(k) * drawlog::kBlockFrames;
                const size_t to = from + drawlog::kBlockFrames;
                for (int id : s->textures) b.make(id, log.textures[id]);
                if (s->frames.size() >= to) {
                    if (k == 0) {
                        if (!shots.empty()) {
                            b.draw(s->frames.front());
                            SDL_SaveBMP(target, (shots + "/" + s->name + ".bmp").c_str());
                        }
                        for (int i = 0; i < kWarmupFrames; ++i) b.draw(s->frames[static_cast<size_t>(i) % to]);
                    }
                    std::vector<double> block;
                    for (size_t i = from; i < to; ++i) {
                        const auto t0 = Clk::now();
                        b.draw(s->frames[i]);
                        block.push_back(ms(Clk::now() - t0));
                    }
                    each.insert(each.end(), block.begin(), block.end());
                    std::printf("block %s %d %.4f\n", s->name.c_str(), k, drawlog::median(block));
                } else {
                    std::fprintf(stderr, "screens_bare: block %d of %s is not in the list\n", k, s->name.c_str());
                }
            }
            if (!turns.say("ok")) break;
        }
        done();
        std::printf("peak_rss_kb %ld\n", drawlog::peakRssKb());
        {
            const auto [libraries, libraryKb] = drawlog::sharedLibraries();
            std::printf("libraries %d %ld\n", libraries, libraryKb);
        }
        return 0;
    }
    // Every screen's textures stay: the floor holds all of them at once.
    for (const auto& s : log.screens) {
        for (int id : s.textures) b.make(id, log.textures[id]);
        if (s.frames.empty() || s.name == "first") continue;
        const size_t n = s.frames.size();
        if (!shots.empty()) {
            b.draw(s.frames.front());
            SDL_SaveBMP(target, (shots + "/" + s.name + ".bmp").c_str());
        }
        for (int i = 0; i < kWarmupFrames; ++i) b.draw(s.frames[static_cast<size_t>(i) % n]);
        std::vector<double> each;
        for (const auto& f : s.frames) {
            const auto t0 = Clk::now();
            b.draw(f);
            each.push_back(ms(Clk::now() - t0));
        }
        std::printf("screen %s %s\n", s.name.c_str(), drawlog::frameStats(each).c_str());
    }
    std::printf("peak_rss_kb %ld\n", drawlog::peakRssKb());
    {
        const auto [libraries, libraryKb] = drawlog::sharedLibraries();
        std::printf("libraries %d %ld\n", libraries, libraryKb);
    }
    return 0;
}
