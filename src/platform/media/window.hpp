#pragma once
// The game window: portrait, resizable, the content area letterboxed into it,
// the frame loop at 60 frames per second, the mouse as touches and taps.
#include <SDL2/SDL.h>

#include <memory>
#include <string>

#include "platform/media/output.hpp"
#include "platform/runtime.hpp"

namespace platform::media {

class Window : public Output {
public:
    // Opens the window (SDL video must be available); nullptr and a reason on failure.
    static std::unique_ptr<Window> open(int width, int height, const std::string& title, std::string& error);
    ~Window() override;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Steps the runtime until the window is closed, then tells the app it
    // exits; returns the exit status.
    int run();
    // Steps frames at 60 a second until the window is closed or `frames` have
    // run (0: no limit).
    void loop(uint64_t frames = 0);
    void requestQuit() { quit_ = true; }

    // One SDL event: input, resize, lifecycle. Public for tests.
    void handleEvent(const SDL_Event& e);

    SDL_Surface* grabFrame() override;
    Renderer* renderer() override { return renderer_.get(); }

    // SDL's text input on while a text field has the focus, its IME box by the field.
    void followTextInput();

    // A press and release closer than this (content units) is a tap.
    static constexpr double kTapSlop = 12;

private:
    Window() = default;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* sdl_ = nullptr;
    std::unique_ptr<Renderer> renderer_;
    // A renderer whose screen does not keep its pixels from one present to
    // the next (a GPU's) draws into this picture of the screen's size, copied
    // out at each present; the software renderer keeps the window's own.
    SDL_Texture* frame_ = nullptr;
    bool keepsPixels_ = false;
    bool quit_ = false;
    bool pressed_ = false;
    bool far_ = false;
    bool minimized_ = false;
    double startX_ = 0, startY_ = 0;

    void resized();
    // Draws what changed and presents it; nothing when nothing changed.
    void renderFrame();
    bool ensureFrame();
    void toContent(int wx, int wy, double& cx, double& cy) const;
};

}  // namespace platform::media
