// The tutorial overlay with the real pictures: pages and pointers report their
// taps, shield the screen below, and show one at a time. With
// KUMORI_SHOTS=DIR set, each layer is saved there as a PNG to look at.
#include "View/tutorial_view.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Module/globals.hpp"
#include "Module/number.hpp"
#include "platform/media/capture.hpp"
#include "platform/media/fonts.hpp"
#include "platform/media/output.hpp"
#include "support/platform_fixture.hpp"
#include "support/shipped_resources.hpp"

namespace {

using kumori::Event;
using kumori::tutorial_view;
using kumori::TutorialView;
using platform::Stage;

// Collects the overlay's events through one listener and puts a counting rectangle under the
// overlay. A test pokes the screen, then compares the reported statuses with the two counters,
// which must stay at 0 while a layer covers the screen.
class TutorialViewTest : public PlatformTest {
protected:
    std::vector<Event> events;
    // Declared after the list it fills, so the list is constructed before it and destroyed after
    // it.
    kumori::Listener recorder = kumori::makeListener([this](const Event& e) { events.push_back(e); });
    int belowTaps = 0, belowTouches = 0;

    void SetUp() override {
        PlatformTest::SetUp();
        // A fatal failure inside a helper only leaves that helper; the macro makes SetUp return as
        // well, and GoogleTest then skips the test body.
        ASSERT_NO_FATAL_FAILURE(useShippedResources());
        tutorial_view().addEventListener(recorder);
        // The play screen below: a full-screen rectangle counting what reaches it.
        auto below = platform::newRect(nullptr, 320, 568, 640, 1136);
        // The incremented count is above 0, so one expression both counts the tap and returns
        // true.
        below->addTap([this](const platform::TapEvent&) { return ++belowTaps > 0; });
        below->addTouch([this](const platform::TouchEvent&) { return ++belowTouches > 0; });
    }

    // Without KUMORI_SHOTS, or with an empty value, this returns before rendering, so an ordinary
    // run writes no pictures.
    void shot(const std::string& name) {
        const char* dir = std::getenv("KUMORI_SHOTS");
        if (!dir || !*dir) return;
        std::filesystem::create_directories(dir);
        platform::media::HeadlessScreen screen;
        platform::media::setActiveOutput(&screen);
        ASSERT_TRUE(screen.renderFrame());
        EXPECT_TRUE(platform::media::screenshotPng((std::filesystem::path(dir) / (name + ".png")).string()));
        platform::media::setActiveOutput(nullptr);
    }

    // Taps and touches at a few points spread over the screen.
    void pokeEverywhere() {
        // Five points, two of them close to opposite corners, each get one tap and one touch pair.
        // The first element names std::pair because the bare braces after it give the compiler no
        // type to deduce.
        for (auto [x, y] : {std::pair{5.0, 5.0}, {320.0, 568.0}, {635.0, 1130.0}, {100.0, 900.0}, {500.0, 60.0}}) {
            Stage::get().tap(x, y);
            Stage::get().touch(platform::TouchPhase::Began, x, y);
            Stage::get().touch(platform::TouchPhase::Ended, x, y);
        }
    }

    std::vector<std::string> statuses() const {
        std::vector<std::string> out;
        for (const auto& e : events)
            if (e.value("name", "") == "tutorial_view-tap-finish") out.push_back(e.value("status", ""));
        return out;
    }

    // Searches depth first in child order and returns the first match; a group's own name is
    // tested before its contents. The result is a plain pointer that owns nothing, or null if no
    // name matches.
    static platform::DisplayObject* findNamed(const platform::Group& g, const std::string& name) {
        for (const auto& c : g.children()) {
            if (c->name == name) return c.get();
            if (c->type == platform::NodeType::Group)
                if (auto* found = findNamed(static_cast<platform::Group&>(*c), name)) return found;
        }
        return nullptr;
    }
};

TEST_F(TutorialViewTest, InitAnswersAtOnce) {
    tutorial_view().init();
    // No time is advanced, so the answer has to arrive during the init call itself, and exactly
    // once.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["name"], "tutorial_view-init-finish");
}

TEST_F(TutorialViewTest, EachPageReportsItselfAndItsTaps) {
    auto& t = tutorial_view();
    for (int n = 1; n <= 4; ++n) {
        const std::string status = "tutorial" + std::to_string(n);
        events.clear();
        t.showTutorial(n);
        ASSERT_NE(t.page, nullptr) << n;
        EXPECT_EQ(t.pageNumber, n);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0]["name"], "tutorial_view-showTutorial");
        EXPECT_EQ(events[0]["value"], status);
        shot("tutorial_page" + std::to_string(n));

        events.clear();
        pokeEverywhere();
        // Five points give exactly five reports, for page 3 five times "tutorial3": each tap
        // reports once and the touches add nothing.
        EXPECT_EQ(statuses(), std::vector<std::string>(5, status));
        // This copy keeps the page alive after hideTutorial clears the view's own pointer, so
        // removed() can still be asked.
        auto page = t.page;
        t.hideTutorial();
        EXPECT_TRUE(page->removed());
        EXPECT_EQ(t.page, nullptr);
        EXPECT_EQ(t.pageNumber, 0);
    }
    // The counters are not reset between pages, so one leak on any of the four pages shows up
    // here.
    EXPECT_EQ(belowTaps, 0);
    EXPECT_EQ(belowTouches, 0);
}

TEST_F(TutorialViewTest, OnePageAtATime) {
    auto& t = tutorial_view();
    t.showTutorial(1);
    auto first = t.page;
    // Drops the report of page 1, so the later checks for an empty list cover the refused second
    // show, both hides and the bad numbers.
    events.clear();
    t.showTutorial(2);
    EXPECT_EQ(t.page, first);
    EXPECT_EQ(t.pageNumber, 1);
    EXPECT_TRUE(events.empty());
    t.hideTutorial();
    t.hideTutorial();  // nothing shown: nothing happens

    // 0 and 5 lie just outside the valid pages 1 to 4; they and -1 must neither create a page nor
    // send an event.
    for (int n : {0, 5, -1}) {
        t.showTutorial(n);
        EXPECT_EQ(t.page, nullptr) << n;
    }
    EXPECT_TRUE(events.empty());
}

TEST_F(TutorialViewTest, PointersReportTheirStatusAndShieldTheScreen) {
    struct Case {
        std::string status;
        std::function<void()> show, hide;
        // A pointer to member lets the shared loop read the view's current layer again after each
        // show and hide, where a copied pointer would go stale.
        platform::GroupPtr TutorialView::*layer;
        double fingerX, fingerY, rotation;
    };
    auto& t = tutorial_view();
    const double W = kumori::globals().W, H = kumori::globals().H;
    // On a screen of 640 by 1136, the select finger rests at x 320 + 150 = 470 and y 1136 - 350 =
    // 786.
    const Case cases[] = {
        {"select", [&] { t.showTutorialSelect(); }, [&] { t.hideTutorialSelect(); }, &TutorialView::selectLayer,
         W / 2 + 150, H - 350, 0},
        {"charge", [&] { t.showTutorialCharge(); }, [&] { t.hideTutorialCharge(); }, &TutorialView::chargeLayer,
         W / 2 - 80, H - 120, 0},
        {"dislike", [&] { t.showTutorialDislike(); }, [&] { t.hideTutorialDislike(); }, &TutorialView::dislikeLayer,
         W / 2 - 95, 200, 180},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        events.clear();
        c.show();
        auto layer = t.*c.layer;
        ASSERT_NE(layer, nullptr);
        c.show();
        EXPECT_EQ(t.*c.layer, layer);
        size_t layers = 0;
        // Each comparison adds 0 or 1, so a second show that inserted the layer again would give
        // 2.
        for (const auto& o : Stage::get().root()->children()) layers += o == layer;
        EXPECT_EQ(layers, 1u);

        auto* found = findNamed(*layer, "finger");
        ASSERT_NE(found, nullptr);
        const auto finger = found->shared_from_this();  // outlives its layer below
        EXPECT_EQ(finger->x, c.fingerX);
        EXPECT_EQ(finger->y, c.fingerY);
        EXPECT_EQ(finger->rotation, c.rotation);
        // One leg takes 800 ms and covers 50 units. The select finger goes from 786 up to 736,
        // back to 786 at 1600 ms, and is halfway up again at 761 after 2000 ms.
        advance(800);
        EXPECT_NEAR(finger->y, c.fingerY - 50, 0.5);
        shot("tutorial_" + c.status);
        advance(800);
        EXPECT_NEAR(finger->y, c.fingerY, 0.5);
        advance(400);
        EXPECT_NEAR(finger->y, c.fingerY - 25, 1);

        pokeEverywhere();
        EXPECT_EQ(statuses(), std::vector<std::string>(5, c.status));

        c.hide();
        EXPECT_TRUE(layer->removed());
        EXPECT_EQ(t.*c.layer, nullptr);
        // The finger was stopped in mid-leg, so an animation that outlived its layer would move it
        // during the next second.
        const double stopped = finger->y;
        advance(1000);
        EXPECT_EQ(finger->y, stopped);
        c.hide();  // nothing shown: nothing happens
    }
    EXPECT_EQ(belowTaps, 0);
    EXPECT_EQ(belowTouches, 0);
}

TEST_F(TutorialViewTest, DislikePointerCopiesTheMeter) {
    tutorial_view().showTutorialDislike();
    auto layer = tutorial_view().dislikeLayer;
    std::shared_ptr<kumori::number::NumberImage> count;
    bool meter = false, background = false;
    for (const auto& c : layer->children()) {
        if (auto n = std::dynamic_pointer_cast<kumori::number::NumberImage>(c)) count = n;
        // The number is looked for before this check, which lets only image nodes reach the
        // static_cast below.
        if (c->type != platform::NodeType::Image) continue;
        const auto& path = static_cast<platform::ImageObject&>(*c).path;
        // Only the end of the path is compared, so the location of the resource folder does not
        // matter.
        if (path.ends_with("director/dislike/5.png")) {
            meter = true;
            EXPECT_EQ(c->anchorY, 1);
            EXPECT_EQ(c->x, 225);
            EXPECT_EQ(c->y, 88);
        }
        background |= path.ends_with("director/metor_bg.png");
    }
    EXPECT_TRUE(meter);
    EXPECT_TRUE(background);
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->x, 135);
    EXPECT_EQ(count->numChildren(), 3u);  // "2", "0", "0"
    // The pointer lies above the copy.
    EXPECT_EQ(layer->children().back()->name, "finger");
}

}  // namespace
