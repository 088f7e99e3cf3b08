/*
 * Tracks the output in use and implements the windowless one, a software renderer drawing into an
 * ARGB surface. Every frame first goes through ensure(), which rebuilds surface and renderers when
 * the content's screen size has changed. grabFrame() returns a converted copy that the caller
 * frees.
 */
#include "platform/media/output.hpp"

#include "platform/content.hpp"
#include "platform/media/alert_view.hpp"

namespace platform::media {

namespace {
Output* g_active = nullptr;
}

void setActiveOutput(Output* out) { g_active = out; }
Output* activeOutput() { return g_active; }

HeadlessScreen::HeadlessScreen() = default;

HeadlessScreen::~HeadlessScreen() {
    // Only this screen's own registration is cleared; another output made active since stays.
    if (g_active == this) g_active = nullptr;
    renderer_.reset();
    if (sdl_) SDL_DestroyRenderer(sdl_);
    if (surface_) SDL_FreeSurface(surface_);
}

bool HeadlessScreen::ensure() {
    const Content& c = Content::get();
    const int w = c.screenWidth(), h = c.screenHeight();
    if (w <= 0 || h <= 0) return false;
    if (surface_ && surface_->w == w && surface_->h == h) return true;
    // Renderer destroys its textures through sdl_, and sdl_ draws into surface_, so they must go
    // in this order.
    renderer_.reset();
    if (sdl_) SDL_DestroyRenderer(sdl_);
    if (surface_) SDL_FreeSurface(surface_);
    sdl_ = nullptr;
    surface_ = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!surface_) return false;
    sdl_ = SDL_CreateSoftwareRenderer(surface_);
    if (!sdl_) {
        SDL_FreeSurface(surface_);
        surface_ = nullptr;
        return false;
    }
    renderer_ = std::make_unique<Renderer>(sdl_);
    return true;
}

bool HeadlessScreen::renderFrame() {
    if (!ensure()) return false;
    syncAlertView();
    if (renderer_->renderStage()) SDL_RenderPresent(sdl_);  // the surface keeps the last frame
    return true;
}

SDL_Surface* HeadlessScreen::grabFrame() {
    if (!renderFrame()) return nullptr;
    return SDL_ConvertSurfaceFormat(surface_, SDL_PIXELFORMAT_RGBA32, 0);
}

}  // namespace platform::media
