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

    // Steps the runtime until the window is closed; returns the exit status.
    int run();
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
    bool quit_ = false;
    bool pressed_ = false;
    bool far_ = false;
    bool minimized_ = false;
    double startX_ = 0, startY_ = 0;

    void resized();
    void toContent(int wx, int wy, double& cx, double& cy) const;
};

}  // namespace platform::media
