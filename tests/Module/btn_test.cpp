#include "Module/btn.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Module/globals.hpp"
#include "support/media_files.hpp"
#include "support/platform_fixture.hpp"

namespace {

namespace fs = std::filesystem;

class BtnTest : public PlatformTest {
protected:
    int taps = 0;
    platform::GroupPtr screen;

    void SetUp() override {
        PlatformTest::SetUp();
        writePng(resourceDir / "Images" / "ok.png", 100, 40);
        screen = platform::newGroup(nullptr);
    }
    void TearDown() override {
        screen.reset();
        PlatformTest::TearDown();
    }
    kumori::btn::PushImageOptions options() {
        kumori::btn::PushImageOptions o;
        o.image = "Images/ok.png";
        o.x = 200;
        o.y = 300;
        o.group = screen.get();
        o.action = [this] { ++taps; };
        return o;
    }
    static platform::DisplayObject& image(const platform::GroupPtr& button) { return *button->children().at(0); }
};

TEST_F(BtnTest, HitAreaReachesTenUnitsAroundThePicture) {
    auto button = kumori::btn::newPushImage(options());
    EXPECT_EQ(button->parent(), screen.get());
    // The picture covers 200..300 x 300..340.
    struct Case {
        double x, y;
        bool hits;
    };
    const Case cases[] = {
        {250, 320, true},  {195, 320, true},  {191, 291, true},  {309, 349, true},
        {189, 320, false}, {250, 289, false}, {311, 320, false}, {250, 351, false},
    };
    for (const auto& c : cases) {
        taps = 0;
        platform::Stage::get().tap(c.x, c.y);
        EXPECT_EQ(taps, c.hits ? 1 : 0) << c.x << "," << c.y;
    }
}

TEST_F(BtnTest, GivenHitAreaReplacesTheDefaultOne) {
    auto o = options();
    // With both fields set, fillter decides: a tap at 25,25, inside filter, does nothing, and
    // neither does one on the picture itself.
    o.filter = kumori::btn::Area{0, 0, 50, 50};
    o.fillter = kumori::btn::Area{400, 400, 50, 50};
    kumori::btn::newPushImage(o);
    platform::Stage::get().tap(250, 320);
    platform::Stage::get().tap(25, 25);
    EXPECT_EQ(taps, 0);
    platform::Stage::get().tap(425, 425);
    EXPECT_EQ(taps, 1);
}

TEST_F(BtnTest, FocusPutsThePictureCentreThere) {
    auto o = options();
    o.focusX = 320;
    o.focusY = 500;
    o.str = "はい";
    auto button = kumori::btn::newPushImage(o);
    auto b = image(button).contentBounds();
    EXPECT_DOUBLE_EQ(b.xMin, 270);
    EXPECT_DOUBLE_EQ(b.yMin, 480);
    EXPECT_DOUBLE_EQ(button->children().at(1)->x, 320);  // the label follows the centre
    platform::Stage::get().tap(265, 475);
    EXPECT_EQ(taps, 1);
}

TEST_F(BtnTest, PressTintsGreyUntilTapOrRestore) {
    auto button = kumori::btn::newPushImage(options());
    platform::Stage::get().touch(platform::TouchPhase::Began, 250, 320);
    EXPECT_EQ(image(button).fill.r, 180);
    // The tint is still there at 200 ms and gone by 250 ms if no tap follows. In the second press
    // the tap clears it at once, with no time passing.
    advance(200);
    EXPECT_EQ(image(button).fill.r, 180);
    advance(50);
    EXPECT_EQ(image(button).fill.r, 255);

    platform::Stage::get().touch(platform::TouchPhase::Began, 250, 320);
    platform::Stage::get().tap(250, 320);
    EXPECT_EQ(image(button).fill.g, 255);
    EXPECT_EQ(taps, 1);
}

TEST_F(BtnTest, TapIsNotConsumed) {
    auto button = kumori::btn::newPushImage(options());
    int groupTaps = 0, below = 0;
    button->addTap([&](const platform::TapEvent&) {
        ++groupTaps;
        return false;
    });
    auto back = platform::newRect(nullptr, 320, 568, 640, 1136);
    back->toBack();
    back->addTap([&](const platform::TapEvent&) {
        ++below;
        return true;
    });
    platform::Stage::get().tap(250, 320);
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(groupTaps, 1);
    EXPECT_EQ(below, 1);
}

TEST_F(BtnTest, TapThatClosesTheScreenLeavesTheRestoreHarmless) {
    struct Case {
        const char* what;
        bool releaseScreen;
    };
    for (const Case c : {Case{"screen removed", false}, Case{"screen removed and released", true}}) {
        SCOPED_TRACE(c.what);
        taps = 0;
        auto o = options();
        o.action = [&] {
            ++taps;
            screen->removeSelf();
            if (c.releaseScreen) screen.reset();
        };
        std::weak_ptr<platform::DisplayObject> img = image(kumori::btn::newPushImage(o)).shared_from_this();
        platform::Stage::get().touch(platform::TouchPhase::Began, 250, 320);
        platform::Stage::get().tap(250, 320);
        EXPECT_EQ(taps, 1);
        advance(300);  // the restore fires on a button that is gone
        if (auto left = img.lock()) {
            EXPECT_TRUE(left->removed());
        }
        EXPECT_EQ(platform::Stage::get().root()->numChildren(), 0u);
        screen = platform::newGroup(nullptr);
    }
}

TEST_F(BtnTest, HitAreaShowsInTesterMode) {
    kumori::globals().HitTestAlha = 0.3;
    auto button = kumori::btn::newPushImage(options());
    // The last child is the hit area, which takes its alpha from the global setting and so becomes
    // visible.
    EXPECT_DOUBLE_EQ(button->children().back()->alpha, 0.3);
}

}  // namespace
