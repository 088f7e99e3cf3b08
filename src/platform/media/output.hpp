#pragma once
// Where frames go: the window or the offscreen headless screen. Screenshots
// and the driver read the active one.
#include <SDL2/SDL.h>

#include <memory>

#include "platform/media/renderer.hpp"

namespace platform::media {

class Output {
public:
    virtual ~Output() = default;
    // Draws the current stage and returns it as a new RGBA32 surface (the
    // caller frees it), or nullptr.
    virtual SDL_Surface* grabFrame() = 0;
    virtual Renderer* renderer() = 0;
};

void setActiveOutput(Output* out);
Output* activeOutput();

// The SDL software renderer on an offscreen surface the size of the content
// area's screen (re-made when that size changes). No window, no video driver.
class HeadlessScreen : public Output {
public:
    HeadlessScreen();
    ~HeadlessScreen() override;
    HeadlessScreen(const HeadlessScreen&) = delete;
    HeadlessScreen& operator=(const HeadlessScreen&) = delete;

    // Draws what changed on the stage onto the surface (which keeps the
    // rest); false when no surface could be made.
    bool renderFrame();
    SDL_Surface* surface() const { return surface_; }  // the last frame
    SDL_Surface* grabFrame() override;
    Renderer* renderer() override { return ensure() ? renderer_.get() : nullptr; }

private:
    SDL_Surface* surface_ = nullptr;
    SDL_Renderer* sdl_ = nullptr;
    std::unique_ptr<Renderer> renderer_;
    bool ensure();
};

}  // namespace platform::media
