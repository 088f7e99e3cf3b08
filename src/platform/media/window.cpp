/*
 * Connects an SDL window to the stage and the runtime. While loop() runs, its Input hook drains
 * SDL's queue into handleEvent(), which turns events into touches, typed text and lifecycle
 * notices, and its Render hook has renderFrame() draw the stage and present it if anything
 * changed. A renderer whose output does not keep its pixels draws into the texture frame_ where it
 * can, so that frames may still be drawn by region. Positions pass through three spaces: window
 * units, as SDL reports the mouse, output pixels, as Content is configured, and content units.
 */
#include "platform/media/window.hpp"

#include <cmath>

#include "platform/content.hpp"
#include "platform/display.hpp"
#include "platform/media/alert_view.hpp"
#include "platform/system.hpp"
#include "platform/text_input.hpp"

namespace platform::media {

// On failure the SDL message is copied into error before the half-built window is destroyed, which
// the destructor allows by checking each handle.
std::unique_ptr<Window> Window::open(int width, int height, const std::string& title, std::string& error) {
    // Starts video only if nobody has yet; the destructor does not shut it down again.
    if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        error = SDL_GetError();
        return nullptr;
    }
    std::unique_ptr<Window> w(new Window());
    w->window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                                  SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!w->window_) {
        error = SDL_GetError();
        return nullptr;
    }
    SDL_SetWindowMinimumSize(w->window_, 180, 320);
    w->sdl_ = SDL_CreateRenderer(w->window_, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    if (!w->sdl_) w->sdl_ = SDL_CreateRenderer(w->window_, -1, SDL_RENDERER_SOFTWARE);
    if (!w->sdl_) {
        error = SDL_GetError();
        return nullptr;
    }
    w->renderer_ = std::make_unique<Renderer>(w->sdl_);
    SDL_RendererInfo info{};
    // The software renderer draws into memory that still holds the last frame after a present;
    // other renderers promise no such thing and need frame_.
    w->keepsPixels_ = SDL_GetRendererInfo(w->sdl_, &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE);
    w->resized();
    // Keys are text only while a field has the focus; the IME's candidates show by that field.
    SDL_StopTextInput();
    // Moving the unique_ptr out does not move the Window, so the raw pointer stays good until the
    // destructor clears the callback.
    Window* self = w.get();
    TextInput::get().onFieldsChanged = [self] { self->followTextInput(); };
    return w;
}

// Runs when the text fields or their focus change. The focused field's area goes from content
// units to output pixels, then to the window units SDL expects.
void Window::followTextInput() {
    const TextInput& in = TextInput::get();
    const TextFieldSettings* f = in.field(in.focused());
    if (!f) {
        if (SDL_IsTextInputActive()) SDL_StopTextInput();
        return;
    }
    int ww = 1, wh = 1;
    SDL_GetWindowSize(window_, &ww, &wh);
    const Content& c = Content::get();
    // Window units per output pixel: a window 360 wide with 720 pixels of output gives 0.5, so
    // pixel 200 becomes 100. toContent() uses the inverse.
    const double rx = c.screenWidth() > 0 ? static_cast<double>(ww) / c.screenWidth() : 1;
    const double ry = c.screenHeight() > 0 ? static_cast<double>(wh) / c.screenHeight() : 1;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    c.contentToScreen(f->area.xMin, f->area.yMin, x0, y0);
    c.contentToScreen(f->area.xMax, f->area.yMax, x1, y1);
    SDL_Rect r{static_cast<int>(x0 * rx), static_cast<int>(y0 * ry), static_cast<int>((x1 - x0) * rx),
               static_cast<int>((y1 - y0) * ry)};
    SDL_SetTextInputRect(&r);
    if (!SDL_IsTextInputActive()) SDL_StartTextInput();
}

// The order matters: the Renderer's textures and frame_ belong to sdl_, and sdl_ draws to window_,
// so each goes before what it depends on.
Window::~Window() {
    TextInput::get().onFieldsChanged = nullptr;
    if (SDL_IsTextInputActive()) SDL_StopTextInput();
    if (activeOutput() == this) setActiveOutput(nullptr);
    renderer_.reset();
    if (frame_) SDL_DestroyTexture(frame_);
    if (sdl_) SDL_DestroyRenderer(sdl_);
    if (window_) SDL_DestroyWindow(window_);
}

// True when frame_ is ready at the output's size. Call it with no render target set, since SDL
// would otherwise report the target's size as the output's.
bool Window::ensureFrame() {
    if (keepsPixels_ || !SDL_RenderTargetSupported(sdl_)) return false;
    int w = 0, h = 0, tw = 0, th = 0;
    SDL_GetRendererOutputSize(sdl_, &w, &h);
    if (w <= 0 || h <= 0) return false;
    if (frame_ && SDL_QueryTexture(frame_, nullptr, nullptr, &tw, &th) == 0 && tw == w && th == h) return true;
    if (frame_) SDL_DestroyTexture(frame_);
    frame_ = SDL_CreateTexture(sdl_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, w, h);
    // A new texture holds no earlier frame, so drawing only the changed regions would leave the
    // rest undefined.
    renderer_->invalidate();
    return frame_ != nullptr;
}

void Window::renderFrame() {
    syncAlertView();
    const bool framed = ensureFrame();
    if (framed) SDL_SetRenderTarget(sdl_, frame_);
    // Without a picture of its own or pixels kept, a change draws the whole screen.
    renderer_->setRegionDrawing(framed || keepsPixels_);
    const bool drew = renderer_->renderStage();
    if (framed) SDL_SetRenderTarget(sdl_, nullptr);
    if (!drew) return;  // the screen shows the last frame still
    if (framed) {
        // The frame replaces the screen's pixels, whatever alpha it holds.
        SDL_SetTextureBlendMode(frame_, SDL_BLENDMODE_NONE);
        SDL_RenderCopy(sdl_, frame_, nullptr, nullptr);
    }
    SDL_RenderPresent(sdl_);
}

// Content is configured again only when the size differs, so repeated size events cost nothing.
void Window::resized() {
    int w = 0, h = 0;
    if (SDL_GetRendererOutputSize(sdl_, &w, &h) != 0 || w <= 0 || h <= 0) SDL_GetWindowSize(window_, &w, &h);
    Content& c = Content::get();
    if (w != c.screenWidth() || h != c.screenHeight()) c.configure(w, h, c.platformName());
}

void Window::toContent(int wx, int wy, double& cx, double& cy) const {
    int ww = 1, wh = 1;
    SDL_GetWindowSize(window_, &ww, &wh);
    const Content& c = Content::get();
    const double rx = ww > 0 ? static_cast<double>(c.screenWidth()) / ww : 1;
    const double ry = wh > 0 ? static_cast<double>(c.screenHeight()) / wh : 1;
    c.screenToContent(wx * rx, wy * ry, cx, cy);
}

// pressed_ marks one left-button touch, from Began to Ended or Cancelled; motion and releases
// outside it are ignored.
void Window::handleEvent(const SDL_Event& e) {
    Stage& stage = Stage::get();
    switch (e.type) {
        case SDL_QUIT:
            quit_ = true;
            break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED || e.window.event == SDL_WINDOWEVENT_RESIZED) {
                resized();
                renderer_->invalidate();
            } else if (e.window.event == SDL_WINDOWEVENT_EXPOSED) {
                renderer_->invalidate();  // shown again: drawn and presented again
            } else if (e.window.event == SDL_WINDOWEVENT_MINIMIZED && !minimized_) {
                // The flag pairs the notices: SHOWN or RESTORED without a minimize before it sends
                // no Resume.
                minimized_ = true;
                Lifecycle::get().notify({LifecycleType::Suspend, ""});
            } else if ((e.window.event == SDL_WINDOWEVENT_RESTORED || e.window.event == SDL_WINDOWEVENT_SHOWN) &&
                       minimized_) {
                minimized_ = false;
                Lifecycle::get().notify({LifecycleType::Resume, ""});
            } else if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST && pressed_) {
                // The release may never arrive here, so the touch ends now, at its starting point;
                // a late release is ignored and makes no tap.
                pressed_ = false;
                SDL_CaptureMouse(SDL_FALSE);
                stage.touch(TouchPhase::Cancelled, startX_, startY_);
            }
            break;
        case SDL_TEXTINPUT:
            TextInput::get().type(e.text.text);
            break;
        case SDL_KEYDOWN:
            if (e.key.keysym.sym == SDLK_BACKSPACE) {
                TextInput::get().erase();
            } else if (e.key.keysym.sym == SDLK_RETURN || e.key.keysym.sym == SDLK_KP_ENTER) {
                TextInput::get().submit();
            } else if (e.key.keysym.sym == SDLK_v && (e.key.keysym.mod & KMOD_CTRL) && SDL_HasClipboardText()) {
                if (char* text = SDL_GetClipboardText()) {
                    TextInput::get().type(text);
                    SDL_free(text);
                }
            }
            break;
        case SDL_RENDER_TARGETS_RESET:
        case SDL_RENDER_DEVICE_RESET:
            renderer_->invalidate();  // the frame's pixels are gone
            break;
        case SDL_MOUSEBUTTONDOWN:
            if (e.button.button != SDL_BUTTON_LEFT) break;  // touch screens arrive as the left button
            syncAlertView();
            toContent(e.button.x, e.button.y, startX_, startY_);
            pressed_ = true;
            far_ = false;
            // Keeps motion and the release coming when the pointer is dragged out of the window.
            SDL_CaptureMouse(SDL_TRUE);
            stage.touch(TouchPhase::Began, startX_, startY_);
            break;
        case SDL_MOUSEMOTION:
            if (pressed_) {
                double x = 0, y = 0;
                toContent(e.motion.x, e.motion.y, x, y);
                // Measured in content units from the press. Once set, far_ stays set, so dragging
                // away and back is no tap.
                if (std::hypot(x - startX_, y - startY_) > kTapSlop) far_ = true;
                stage.touch(TouchPhase::Moved, x, y);
            }
            break;
        case SDL_MOUSEBUTTONUP:
            if (e.button.button != SDL_BUTTON_LEFT || !pressed_) break;
            {
                pressed_ = false;
                SDL_CaptureMouse(SDL_FALSE);
                double x = 0, y = 0;
                toContent(e.button.x, e.button.y, x, y);
                // The release can be at a place no motion event reported.
                if (std::hypot(x - startX_, y - startY_) > kTapSlop) far_ = true;
                stage.touch(TouchPhase::Ended, x, y);
                if (!far_) stage.tap(x, y);
            }
            break;
        default:
            break;
    }
}

// Returns a new surface the caller frees, or nullptr if it could not be made or read. Nothing is
// presented.
SDL_Surface* Window::grabFrame() {
    syncAlertView();
    const bool framed = ensureFrame();
    if (framed) SDL_SetRenderTarget(sdl_, frame_);
    if (!framed && !keepsPixels_) renderer_->invalidate();  // read back whole
    // The result can be ignored: false means the last frame's pixels are still there to read.
    renderer_->renderStage();
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(sdl_, &w, &h);
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
    // Must come before the target is reset, as it reads from the current target.
    const bool read = s && SDL_RenderReadPixels(sdl_, nullptr, SDL_PIXELFORMAT_RGBA32, s->pixels, s->pitch) == 0;
    if (framed) SDL_SetRenderTarget(sdl_, nullptr);
    if (!read) {
        if (s) SDL_FreeSurface(s);
        return nullptr;
    }
    return s;
}

int Window::run() {
    loop();
    Lifecycle::get().notify({LifecycleType::Exit, ""});
    return 0;
}

// Runs until quit, or for at most `frames` steps when that is not 0. A quit takes effect after the
// step that received it.
void Window::loop(uint64_t frames) {
    Runtime& rt = Runtime::get();
    const ListenerId input = rt.addPhaseHook(FramePhase::Input, [this](const FrameEvent&) {
        SDL_Event e;
        while (SDL_PollEvent(&e)) handleEvent(e);
    });
    const ListenerId render = rt.addPhaseHook(FramePhase::Render, [this](const FrameEvent&) { renderFrame(); });
    const double frameMs = 1000.0 / kFramesPerSecond;
    double next = static_cast<double>(SDL_GetPerformanceCounter()) * 1000.0 / SDL_GetPerformanceFrequency();
    for (uint64_t n = 0; !quit_ && (frames == 0 || n < frames); ++n) {
        rt.step();
        // Deadlines advance by a fixed step, so small delays even out. With 20 ms frames, a 12 ms
        // step waits 8; a 26 ms step waits 0 and leaves the next one only 14.
        next += frameMs;
        const double now = static_cast<double>(SDL_GetPerformanceCounter()) * 1000.0 / SDL_GetPerformanceFrequency();
        if (next > now) {
            SDL_Delay(static_cast<Uint32>(next - now));
        } else if (now - next > 100) {
            next = now;  // far behind (a stall): do not try to catch up
        }
    }
    // Both hooks capture this, so they must not outlive the loop.
    rt.removePhaseHook(input);
    rt.removePhaseHook(render);
}

}  // namespace platform::media
