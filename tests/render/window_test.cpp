// The window on SDL's dummy video driver: mouse to touches and taps in content
// coordinates, resizing, lifecycle notices, frames.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/alert.hpp"
#include "platform/media/fonts.hpp"
#include "platform/media/window.hpp"
#include "platform/text_input.hpp"
#include "support/platform_fixture.hpp"

using namespace platform;

namespace {

// Each test gets a freshly opened 360 x 640 window. The helpers hand events straight to
// handleEvent instead of SDL's queue, so their effects can be checked on the next line.
class WindowTest : public PlatformTest {
protected:
    std::unique_ptr<media::Window> window;

    void SetUp() override {
        PlatformTest::SetUp();
        // SDL picks its driver when video starts, so this has to come before the window opens; the
        // final 1 replaces a value already in the environment.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_TRUE(media::initFonts());
        media::installMeasureHooks();
        std::string error;
        window = media::Window::open(360, 640, "test", error);
        ASSERT_TRUE(window) << error;
    }
    void TearDown() override {
        // The window is closed before the base fixture is torn down, the reverse of the order in
        // SetUp.
        window.reset();
        PlatformTest::TearDown();
    }

    // Coordinates are window pixels, not content units. Motion and button data are different
    // members of the SDL_Event union, so the type decides which one is filled.
    void mouse(Uint32 type, int x, int y) {
        SDL_Event e{};
        e.type = type;
        if (type == SDL_MOUSEMOTION) {
            e.motion.x = x;
            e.motion.y = y;
            // The left button is marked as held, which makes the motion part of a drag and not a
            // hover.
            e.motion.state = SDL_BUTTON_LMASK;
        } else {
            e.button.button = SDL_BUTTON_LEFT;
            e.button.x = x;
            e.button.y = y;
        }
        window->handleEvent(e);
    }
    void windowEvent(SDL_WindowEventID id) {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.event = id;
        window->handleEvent(e);
    }
};

}  // namespace

TEST_F(WindowTest, OpensWithTheContentAreaFitted) {
    EXPECT_EQ(Content::get().screenWidth(), 360);
    EXPECT_EQ(Content::get().screenHeight(), 640);
    // The width decides the scale: 360 / 640 is 0.5625, slightly less than the 640 / 1136 (about
    // 0.5634) that the height would allow.
    EXPECT_NEAR(Content::get().scale(), 360.0 / 640, 1e-9);
}

TEST_F(WindowTest, ClickIsATouchAndATapInContentUnits) {
    // The centre (320, 568) falls at about (180, 320) in the window, which is where the press
    // lands.
    auto target = newRect(nullptr, 320, 568, 200, 200);
    std::vector<TouchPhase> phases;
    std::vector<std::pair<double, double>> taps;
    target->addTouch([&](const TouchEvent& e) {
        phases.push_back(e.phase);
        return true;
    });
    target->addTap([&](const TapEvent& e) {
        taps.push_back({e.x, e.y});
        return true;
    });
    mouse(SDL_MOUSEBUTTONDOWN, 180, 320);
    mouse(SDL_MOUSEMOTION, 182, 321);  // a little wobble is still a tap
    mouse(SDL_MOUSEBUTTONUP, 182, 321);
    ASSERT_EQ(taps.size(), 1u);
    // The tap reports the point of release, not of the press: 182 / 0.5625 is about 323.6, where
    // the press at 180 would give 320.
    EXPECT_NEAR(taps[0].first, 182 / 0.5625, 0.01);
    EXPECT_NEAR(taps[0].second, 321 / 0.5625, 0.01);
    EXPECT_EQ(phases, (std::vector<TouchPhase>{TouchPhase::Began, TouchPhase::Moved, TouchPhase::Ended}));

    // A drag is touches only.
    phases.clear();
    // Both ends of the drag stay on the target: 150 and 190 become about 267 and 338, within its
    // 220 to 420. The tap is therefore ruled out by the distance moved, not by leaving the object.
    mouse(SDL_MOUSEBUTTONDOWN, 150, 300);
    mouse(SDL_MOUSEMOTION, 190, 300);
    mouse(SDL_MOUSEBUTTONUP, 190, 300);
    // The one tap is still that of the first click, while the phases were cleared and belong to
    // the drag alone.
    EXPECT_EQ(taps.size(), 1u);
    EXPECT_EQ(phases.size(), 3u);
    // A release without a press (the press was outside the window) is nothing.
    mouse(SDL_MOUSEBUTTONUP, 180, 320);
    EXPECT_EQ(taps.size(), 1u);
}

TEST_F(WindowTest, ClicksGoToTheAlertAndNotTheGame) {
    int gameTaps = 0, pressed = 0;
    // The rectangle covers the whole content area, so a click that got past the alert would be
    // counted wherever it fell.
    newRect(nullptr, 320, 568, 640, 1136)->addTap([&](const TapEvent&) {
        ++gameTaps;
        return true;
    });
    Alerts::get().show("お知らせ", "", {"OK"}, [&](int i) { pressed = i; });
    mouse(SDL_MOUSEBUTTONDOWN, 10, 10);
    mouse(SDL_MOUSEBUTTONUP, 10, 10);
    EXPECT_EQ(gameTaps, 0);
    TextObject* ok = Stage::get().findText("OK");
    ASSERT_TRUE(ok);
    const Bounds b = ok->contentBounds();
    double sx, sy;
    // Bounds are in content units but mouse() takes window pixels, so the middle of the label is
    // converted first.
    Content::get().contentToScreen((b.xMin + b.xMax) / 2, (b.yMin + b.yMax) / 2, sx, sy);
    mouse(SDL_MOUSEBUTTONDOWN, static_cast<int>(sx), static_cast<int>(sy));
    mouse(SDL_MOUSEBUTTONUP, static_cast<int>(sx), static_cast<int>(sy));
    // Alert buttons are numbered from 1, so the initial 0 means that no button was pressed.
    EXPECT_EQ(pressed, 1);
}

// Keys become text only while a field has the focus; SDL's text input follows the focus.
TEST_F(WindowTest, TypedTextAndKeysGoToTheFocusedField) {
    // The text input is shared by the whole process, so it is reset here and again at the end to
    // keep fields from leaking between tests.
    TextInput::get().reset();
    auto text = [&](const char* t) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        // The event holds a fixed-size buffer; SDL_strlcpy cuts longer text to fit and always
        // terminates it.
        SDL_strlcpy(e.text.text, t, sizeof e.text.text);
        window->handleEvent(e);
    };
    auto key = [&](SDL_Keycode k) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = k;
        window->handleEvent(e);
    };
    EXPECT_FALSE(SDL_IsTextInputActive()) << "no field, no text input";
    bool submitted = false;
    TextFieldSettings settings;
    settings.area = {70, 200, 570, 270};
    settings.onSubmit = [&] { submitted = true; };
    const TextFieldId id = TextInput::get().add(settings);
    text("lost");  // nothing has the focus yet
    EXPECT_EQ(TextInput::get().field(id)->value, "");
    TextInput::get().focus(id);
    EXPECT_TRUE(SDL_IsTextInputActive());
    text("引き継ぎ");
    text("ID");
    key(SDLK_BACKSPACE);
    // The two text events were joined, and backspace took off just the last character, the D.
    EXPECT_EQ(TextInput::get().field(id)->value, "引き継ぎI");
    key(SDLK_RETURN);
    EXPECT_TRUE(submitted);
    // The field is removed while it still has the focus, so the removal itself has to switch SDL's
    // text input off.
    TextInput::get().remove(id);
    EXPECT_FALSE(SDL_IsTextInputActive()) << "the field gone, the keys are keys again";
    TextInput::get().reset();
}

TEST_F(WindowTest, MinimiseAndRestoreAreSuspendAndResume) {
    std::vector<LifecycleType> seen;
    Lifecycle::get().addListener([&](const LifecycleEvent& e) { seen.push_back(e.type); });
    // Each event is sent twice to show that a repeat brings no second notice: four events give one
    // Suspend and one Resume.
    windowEvent(SDL_WINDOWEVENT_MINIMIZED);
    windowEvent(SDL_WINDOWEVENT_MINIMIZED);
    windowEvent(SDL_WINDOWEVENT_RESTORED);
    windowEvent(SDL_WINDOWEVENT_RESTORED);
    EXPECT_EQ(seen, (std::vector<LifecycleType>{LifecycleType::Suspend, LifecycleType::Resume}));
}

TEST_F(WindowTest, FrameShowsTheStageAndQuitEndsTheLoop) {
    newRect(nullptr, 320, 568, 100, 100)->fill = {255, 0, 0, 255};
    SDL_Surface* frame = window->grabFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->w, 360);
    Uint8 r, g, b, a;
    // The red square is about 56 pixels wide on screen, so (180, 320) is well inside it and clear
    // of smoothed edges. The pitch is in bytes, hence the division by 4.
    SDL_GetRGBA(static_cast<Uint32*>(frame->pixels)[320 * (frame->pitch / 4) + 180], frame->format, &r, &g, &b, &a);
    EXPECT_EQ(r, 255);
    EXPECT_EQ(g, 0);
    // The caller owns the grabbed surface and must free it.
    SDL_FreeSurface(frame);

    bool exited = false;
    Lifecycle::get().addListener([&](const LifecycleEvent& e) { exited = exited || e.type == LifecycleType::Exit; });
    int frames = 0;
    Runtime::get().addEnterFrame([&](const FrameEvent&) {
        if (++frames == 3) {
            SDL_Event q{};
            q.type = SDL_QUIT;
            // The quit goes through SDL's queue because run() does its own event reading; it is
            // pushed during frame 3.
            SDL_PushEvent(&q);
        }
    });
    EXPECT_EQ(window->run(), 0);
    EXPECT_EQ(frames, 4);  // the quit is read at the start of the next frame
    EXPECT_TRUE(exited);
}

// A window at rest draws and presents nothing; a change draws only around it;
// a resize or an expose draws it whole again.
TEST_F(WindowTest, StillFramesDrawNothing) {
    auto bg = newRect(nullptr, 320, 568, 640, 1136);
    bg->fill = {40, 60, 90, 255};
    auto dot = newCircle(nullptr, 100, 100, 8);
    // The first of the three frames draws everything and the other two find nothing changed, which
    // gives the counts 1 and 2 below.
    window->loop(3);
    const media::RenderStats first = window->renderer()->stats();
    EXPECT_EQ(first.fullPasses, 1u);
    EXPECT_EQ(first.stillFrames, 2u);
    dot->x += 5;
    window->loop(1);
    EXPECT_EQ(window->renderer()->stats().regionPasses, 1u);
    // Old and new places of the dot together span about 21 x 16 content units, so 900 leaves room
    // for a margin but not for a full redraw.
    EXPECT_LT(window->renderer()->stats().lastArea, 30 * 30);
    windowEvent(SDL_WINDOWEVENT_EXPOSED);
    window->loop(1);
    EXPECT_EQ(window->renderer()->stats().fullPasses, 2u);
    window->loop(1);
    // The counters run on from the window's opening: two still frames from the first loop and this
    // one make 3.
    EXPECT_EQ(window->renderer()->stats().stillFrames, 3u);
}
