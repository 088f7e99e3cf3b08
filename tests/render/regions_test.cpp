// Frames drawn only where the stage changed: a still frame draws nothing, and
// a frame drawn in regions has every pixel of the same frame drawn whole.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/alert.hpp"
#include "platform/content.hpp"
#include "platform/display_list.hpp"
#include "platform/media/alert_view.hpp"
#include "platform/media/fonts.hpp"
#include "platform/media/output.hpp"
#include "support/platform_fixture.hpp"
#include "test_scene.hpp"

using namespace platform;

namespace {

class RegionsTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        ASSERT_TRUE(media::initFonts());
        media::installMeasureHooks();
        ASSERT_TRUE(testscene::writePictures(resourceDir.string()));
    }

    // The frame as drawn by regions, against the same stage drawn whole by a
    // renderer of its own; the number of pixels that differ.
    long differing(media::HeadlessScreen& regions, media::HeadlessScreen& whole) {
        media::syncAlertView();
        EXPECT_TRUE(regions.renderFrame());
        whole.renderer()->invalidate();
        EXPECT_TRUE(whole.renderFrame());
        SDL_Surface* a = regions.surface();
        SDL_Surface* b = whole.surface();
        if (!a || !b || a->w != b->w || a->h != b->h) return -1;
        long n = 0;
        for (int y = 0; y < a->h; ++y) {
            const auto* ra = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(a->pixels) + y * a->pitch);
            const auto* rb = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(b->pixels) + y * b->pitch);
            for (int x = 0; x < a->w; ++x) n += ra[x] != rb[x];
        }
        return n;
    }

    static DisplayObject* child(size_t i) { return Stage::get().root()->children().at(i).get(); }
    template <class T>
    static T* first(NodeType t) {
        for (const auto& c : Stage::get().root()->children())
            if (c->type == t) return static_cast<T*>(c.get());
        return nullptr;
    }
};

struct Change {
    const char* what;
    std::function<void()> apply;
};

// Each change alone, then all of them one after another on the same screen.
void runChanges(RegionsTest* t, const std::function<long()>& diff, const std::vector<Change>& changes) {
    for (const Change& c : changes) {
        c.apply();
        EXPECT_EQ(diff(), 0) << c.what;
    }
    (void)t;
}

TEST_F(RegionsTest, EveryChangeDrawnInRegionsLooksAsTheWholeFrame) {
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{640, 1136}, {360, 640}, {750, 1334}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        Stage::get().reset();
        Content::get().configure(w, h, Content::get().platformName());
        testscene::build();
        media::HeadlessScreen regions, whole;
        auto diff = [&] { return differing(regions, whole); };
        ASSERT_EQ(diff(), 0);
        auto* text = first<TextObject>(NodeType::Text);
        auto* circle = first<CircleObject>(NodeType::Circle);
        auto* card = first<RoundedRectObject>(NodeType::RoundedRect);
        auto* picture = first<ImageObject>(NodeType::Image);
        ASSERT_TRUE(text && circle && card && picture);
        GroupPtr clipped = newGroup();
        clipped->x = 100;
        clipped->y = 700;
        clipped->clip = Bounds{0, 0, 300, 120};
        auto inside = newRect(clipped.get(), 150, 60, 200, 200);
        inside->fill = {200, 80, 80, 255};
        ASSERT_EQ(diff(), 0);
        std::shared_ptr<RectObject> added;
        runChanges(this, diff,
                   {
                       {"moved by a fraction", [&] { circle->x += 0.37; }},
                       {"a picture moved by a fraction", [&] { picture->y += 0.3; }},
                       {"and again, over a pixel", [&] { picture->y += 0.8; }},
                       {"a text moved by a fraction", [&] { text->x -= 0.45; }},
                       {"and back", [&] { text->x += 0.45; }},
                       {"moved far", [&] { circle->y -= 300; }},
                       {"faded", [&] { picture->alpha = 0.4; }},
                       {"tinted",
                        [&] {
                            picture->fill = {255, 120, 120, 255};
                        }},
                       {"rotated", [&] { card->rotation = 17; }},
                       {"scaled", [&] { picture->xScale = 1.7; }},
                       {"stroke widened", [&] { card->strokeWidth = 12; }},
                       {"recoloured",
                        [&] {
                            circle->fill = {20, 200, 40, 255};
                        }},
                       {"new text", [&] { text->setText("はれのち、くもり"); }},
                       {"embossed", [&] { text->embossed = !text->embossed; }},
                       {"to the front", [&] { circle->toFront(); }},
                       {"to the back over the background", [&] { child(0)->toFront(); }},
                       {"background back behind", [&] { Stage::get().root()->children().back()->toBack(); }},
                       {"hidden", [&] { text->isVisible = false; }},
                       {"shown", [&] { text->isVisible = true; }},
                       {"scrolled inside a clip", [&] { inside->y += 45; }},
                       {"clip moved", [&] { clipped->x += 30; }},
                       {"clip narrowed",
                        [&] {
                            clipped->clip = Bounds{10, 10, 120, 60};
                        }},
                       {"added",
                        [&] {
                            added = newRect(nullptr, 500, 1000, 90, 90);
                            added->fill = {10, 10, 200, 200};
                        }},
                       {"removed", [&] { added->removeSelf(); }},
                       {"group faded", [&] { clipped->alpha = 0.3; }},
                       {"into the band below the content", [&] { circle->y = 1200; }},
                       {"an alert over all", [&] { Alerts::get().show("おしらせ", "テスト", {"OK"}, nullptr); }},
                       {"the alert gone", [&] { Alerts::get().press(1); }},
                       {"many at once",
                        [&] {
                            for (const auto& c : Stage::get().root()->children()) c->x += 3;
                        }},
                   });
    }
}

TEST_F(RegionsTest, AStillFrameDrawsNothingAndAMoveDrawsLittle) {
    testscene::build();
    media::HeadlessScreen screen;
    ASSERT_TRUE(screen.renderFrame());
    const media::RenderStats first = screen.renderer()->stats();
    EXPECT_EQ(first.fullPasses, 1u);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(screen.renderFrame());
    const media::RenderStats still = screen.renderer()->stats();
    EXPECT_EQ(still.passes, first.passes) << "nothing changed: nothing drawn";
    EXPECT_EQ(still.stillFrames, 5u);

    auto dot = newCircle(nullptr, 100, 100, 10);
    ASSERT_TRUE(screen.renderFrame());
    for (int i = 0; i < 3; ++i) {
        dot->x += 4;
        ASSERT_TRUE(screen.renderFrame());
        const media::RenderStats s = screen.renderer()->stats();
        EXPECT_EQ(s.fullPasses, 1u);
        EXPECT_GT(s.lastArea, 0);
        EXPECT_LT(s.lastArea, 40 * 40) << "a small dot moved: only around it";
    }
    // A picture moved less than the software screen's whole pixel lands on the same pixels: nothing to draw.
    auto pic = newImage(nullptr, "checker.png");
    ASSERT_TRUE(pic);
    pic->x = 300.0;
    pic->y = 300.0;
    ASSERT_TRUE(screen.renderFrame());
    const uint64_t stillBefore = screen.renderer()->stats().stillFrames;
    pic->y += 0.25;
    ASSERT_TRUE(screen.renderFrame());
    EXPECT_EQ(screen.renderer()->stats().stillFrames, stillBefore + 1);
    pic->y += 0.8;
    ASSERT_TRUE(screen.renderFrame());
    EXPECT_EQ(screen.renderer()->stats().stillFrames, stillBefore + 1) << "over a pixel: drawn";
    // A lost output is drawn whole once.
    screen.renderer()->invalidate();
    ASSERT_TRUE(screen.renderFrame());
    EXPECT_EQ(screen.renderer()->stats().fullPasses, 2u);
    // A new screen size draws all of it again.
    Content::get().configure(360, 640, Content::get().platformName());
    ASSERT_TRUE(screen.renderFrame());
    EXPECT_EQ(screen.renderer()->stats().lastArea, 360 * 640);
}

// The damage of one frame to the next, on lists built from small stages.
TEST_F(RegionsTest, DamageFollowsWhatChanged) {
    auto a = newRect(nullptr, 50, 50, 20, 20);
    auto b = newRect(nullptr, 300, 300, 20, 20);
    Damage damage;
    const PixelRect out{0, 0, 640, 1136};
    auto measure = [](const DrawItem& it) {
        const Bounds bb = it.obj->contentBounds();
        return PixelRect{static_cast<int>(bb.xMin), static_cast<int>(bb.yMin), static_cast<int>(bb.xMax),
                         static_cast<int>(bb.yMax)};
    };
    auto frame = [&] {
        DisplayList l;
        l.buildStage();
        return damage.update(l, out, 1, measure);
    };
    EXPECT_TRUE(frame().full);
    {
        const auto f = frame();
        EXPECT_FALSE(f.full);
        EXPECT_TRUE(f.rects.empty());
    }
    struct Case {
        const char* what;
        std::function<void()> change;
        PixelRect want;  // the box of the damage
    };
    const std::vector<Case> cases = {
        {"moved: where it was and where it is", [&] { a->x += 100; }, {40, 40, 160, 60}},
        {"alpha", [&] { b->alpha = 0.5; }, {290, 290, 310, 310}},
        {"gone", [&] { b->removeSelf(); }, {290, 290, 310, 310}},
        {"a new one over the other", [&] { b = newRect(nullptr, 150, 50, 20, 20); }, {140, 40, 160, 60}},
        {"order swapped", [&] { b->toBack(); }, {140, 40, 160, 60}},
        {"invisible and alpha 0 change nothing drawn", [&] { a->isVisible = false; }, {140, 40, 160, 60}},
        {"still hidden, moved", [&] { a->x = 600; }, {}},
    };
    for (const Case& c : cases) {
        c.change();
        const auto f = frame();
        PixelRect got;
        for (const PixelRect& r : f.rects) got = got.unite(r);
        EXPECT_FALSE(f.full) << c.what;
        EXPECT_EQ(got, c.want) << c.what << ": " << got.x0 << "," << got.y0 << " " << got.x1 << "," << got.y1;
    }
    damage.invalidate({0, 0, 10, 10});
    EXPECT_EQ(frame().rects, std::vector<PixelRect>{PixelRect({0, 0, 10, 10})});
    EXPECT_TRUE(frame().rects.empty());
    DisplayList none;
    EXPECT_TRUE(damage.update(none, out, 2, measure).full) << "a new view";
}

TEST(MergeRects, OverlappingAndNearOnesJoinAndTheCountIsBounded) {
    EXPECT_EQ(mergeRects({{0, 0, 10, 10}, {5, 5, 20, 20}}), std::vector<PixelRect>{PixelRect({0, 0, 20, 20})});
    EXPECT_EQ(mergeRects({{0, 0, 10, 10}, {0, 0, 0, 5}}), std::vector<PixelRect>{PixelRect({0, 0, 10, 10})});
    const auto apart = mergeRects({{0, 0, 100, 100}, {500, 900, 600, 1000}});
    EXPECT_EQ(apart.size(), 2u);
    std::vector<PixelRect> many;
    for (int i = 0; i < 40; ++i) many.push_back({i * 200 % 600, i * 100, i * 200 % 600 + 10, i * 100 + 10});
    const auto merged = mergeRects(many, 5);
    EXPECT_LE(merged.size(), 5u);
    for (const PixelRect& r : many) {
        bool covered = false;
        for (const PixelRect& m : merged) covered = covered || (m.intersect(r) == r);
        EXPECT_TRUE(covered);
    }
}

}  // namespace
