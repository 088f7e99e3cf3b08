/*
 * Turns a group, or the current frame, into an image file. Each public function gets an SDL
 * surface from the active output, or from a software renderer or headless screen made for that one
 * call, passes it to an SDL_image writer through saveAtomically, and frees it afterwards whether
 * or not the save worked.
 */
#include "platform/media/capture.hpp"

#include <SDL2/SDL_image.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

#include "platform/content.hpp"
#include "platform/media/output.hpp"
#include "platform/media/renderer.hpp"

namespace platform::media {

namespace {

// The process id keeps two processes writing the same target from sharing a temporary file. When
// save or rename fails the temporary file is removed and the target stays as it was.
bool saveAtomically(const std::string& absPath, const std::function<bool(const std::string&)>& save) {
    if (absPath.empty()) return false;
    const std::string tmp = absPath + ".tmp-" + std::to_string(::getpid());
    if (!save(tmp)) {
        std::remove(tmp.c_str());
        return false;
    }
    if (std::rename(tmp.c_str(), absPath.c_str()) != 0) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace

bool captureGroupToJpeg(const Group& group, const std::string& absPath, int quality) {
    const Content& c = Content::get();
    const int w = static_cast<int>(std::lround(c.W())), h = static_cast<int>(std::lround(c.H()));
    // The product is taken in double, so large sides cannot overflow int before the limit is
    // checked.
    if (w <= 0 || h <= 0 || static_cast<double>(w) * h > kMaxCapturePixels) return false;
    SDL_Surface* surf = nullptr;
    if (Output* out = activeOutput(); out && out->renderer()) surf = out->renderer()->captureObject(group, 0, 0, w, h);
    if (!surf) {
        // No output yet (or one that cannot draw off screen): a software renderer of its own.
        surf = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
        if (!surf) return false;
        if (SDL_Renderer* sdl = SDL_CreateSoftwareRenderer(surf)) {
            {
                // The inner block ends r before SDL_DestroyRenderer, so its destructor still runs
                // against a live sdl.
                Renderer r(sdl);
                SDL_SetRenderDrawColor(sdl, 0, 0, 0, 255);
                SDL_RenderClear(sdl);
                r.renderObject(group, 0, 0);
                SDL_RenderPresent(sdl);
            }
            SDL_DestroyRenderer(sdl);
        } else {
            SDL_FreeSurface(surf);
            return false;
        }
    }
    const int q = std::clamp(quality, 1, 100);
    const bool ok = saveAtomically(absPath, [&](const std::string& p) { return IMG_SaveJPG(surf, p.c_str(), q) == 0; });
    SDL_FreeSurface(surf);
    return ok;
}

bool screenshotPng(const std::string& absPath) {
    SDL_Surface* frame = nullptr;
    if (Output* out = activeOutput()) {
        // The frame belongs to this function from here on and is freed below.
        frame = out->grabFrame();
    } else {
        HeadlessScreen screen;
        frame = screen.grabFrame();
    }
    if (!frame) return false;
    const bool ok = saveAtomically(absPath, [&](const std::string& p) { return IMG_SavePNG(frame, p.c_str()) == 0; });
    SDL_FreeSurface(frame);
    return ok;
}

}  // namespace platform::media
