// Frames drawn only where the stage changed: a still frame draws nothing, and
// a frame drawn in regions has every pixel of the same frame drawn whole.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

// Tests here draw a stage, change it, and check that redrawing just the damaged parts gives the
// right picture at a small cost. The fixture's comparison renders one stage through two headless
// screens, one keeping its earlier frame and one invalidated first, and counts pixels that
// disagree. Further tests read the renderer's counters, which add up over a screen's life, so
// their frames must come in the written order. The last ones leave the renderer out and check the
// damage tracker and the rectangle functions, mostly by painting results on a small canvas and
// comparing pixel by pixel.
class RegionsTest : public PlatformTest {
protected:
    // The base fixture comes first because the pictures are written into its resource folder. They
    // have to exist before a test builds the scene or calls newImage on them.
    void SetUp() override {
        PlatformTest::SetUp();
        ASSERT_TRUE(media::initFonts());
        media::installMeasureHooks();
        ASSERT_TRUE(testscene::writePictures(resourceDir.string()));
    }

    // The frame as drawn by regions, against the same stage drawn whole by a
    // renderer of its own; the number of pixels that differ.
    long differing(media::HeadlessScreen& regions, media::HeadlessScreen& whole) {
        // The alert's objects are brought up to date before either screen renders, so both draw
        // the same stage. Doing it between the two renders could show the dialog on one screen and
        // not on the other.
        media::syncAlertView();
        EXPECT_TRUE(regions.renderFrame());
        // This screen also keeps its last frame, so without the invalidation it would draw in
        // regions too and could share the very error being looked for.
        whole.renderer()->invalidate();
        EXPECT_TRUE(whole.renderFrame());
        SDL_Surface* a = regions.surface();
        SDL_Surface* b = whole.surface();
        // A missing surface or a size mismatch gives -1 rather than 0, so a caller expecting 0
        // fails here as well, and the loops below can index both surfaces with one width and
        // height.
        if (!a || !b || a->w != b->w || a->h != b->h) return -1;
        long n = 0;
        for (int y = 0; y < a->h; ++y) {
            // Pitch is in bytes and may be larger than four times the width, so the row is found
            // on a byte pointer and then read as 32-bit pixels. Each surface uses its own pitch,
            // and padding at a row's end is not compared.
            const auto* ra = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(a->pixels) + y * a->pitch);
            const auto* rb = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(b->pixels) + y * b->pitch);
            for (int x = 0; x < a->w; ++x) n += ra[x] != rb[x];
        }
        return n;
    }

    // The pointer is borrowed from the stage and the index follows the present drawing order, so
    // child(0) names another object after a toFront or toBack. An index past the end throws from
    // at().
    static DisplayObject* child(size_t i) { return Stage::get().root()->children().at(i).get(); }
    template <class T>
    static T* first(NodeType t) {
        // Searches the root's direct children in order and does not look inside groups. The cast
        // is unchecked, so T has to be the class that belongs to the node type passed; with no
        // match the result is null, which the caller has to test.
        for (const auto& c : Stage::get().root()->children())
            if (c->type == t) return static_cast<T*>(c.get());
        return nullptr;
    }
};

// One step of a sequence: the label is printed when the comparison after it fails, and the
// function changes the live stage.
struct Change {
    const char* what;
    std::function<void()> apply;
};

// Each change alone, then all of them one after another on the same screen.
void runChanges(RegionsTest* t, const std::function<long()>& diff, const std::vector<Change>& changes) {
    // Nothing is undone between steps, so each change starts from the stage and the kept frame
    // that the one before left behind. An error that leaves stale pixels can therefore also show
    // up under a later label; the first label reported is the one to look at.
    for (const Change& c : changes) {
        c.apply();
        EXPECT_EQ(diff(), 0) << c.what;
    }
    (void)t;
}

TEST_F(RegionsTest, EveryChangeDrawnInRegionsLooksAsTheWholeFrame) {
    // Content is 640 units wide, so the first size maps one unit to one pixel. The others scale by
    // 360 / 640 = 0.5625 and 750 / 640 = 1.171875, which puts edges between pixels, where a
    // damaged region rounded too tightly would miss some.
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{640, 1136}, {360, 640}, {750, 1334}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        // The stage outlives a pass of this loop, so it is emptied before the next size is set and
        // the scene built again. The object pointers are looked up afterwards for the same reason.
        Stage::get().reset();
        Content::get().configure(w, h, Content::get().platformName());
        testscene::build();
        // Fresh screens for each size have no earlier frame, so the comparison below starts both
        // from a complete drawing.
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
        // The clip is in the group's own coordinates and covers 100..400 by 700..820 on the stage.
        // The child spans 50..250 by -40..160 in the group, so the clip cuts it above and below,
        // and scrolling it by 45 brings its top edge to 5, into view.
        clipped->clip = Bounds{0, 0, 300, 120};
        auto inside = newRect(clipped.get(), 150, 60, 200, 200);
        inside->fill = {200, 80, 80, 255};
        // A large picture, mostly clear, over a stretched one: only its coloured bands are drawn again.
        auto figure = newImage(nullptr, "figure.png");
        ASSERT_TRUE(figure);
        figure->x = 480;
        figure->y = 900;
        // Over it, a picture opaque in the middle: what moves under that middle is not drawn again.
        auto lid = newImage(nullptr, "gradient.png");
        ASSERT_TRUE(lid);
        lid->x = 470;
        lid->y = 860;
        // This frame puts the three new objects into the kept picture, so the first step below is
        // compared for its own change and not for their arrival.
        ASSERT_EQ(diff(), 0);
        // Declared outside the list because two steps share it: one assigns the new rectangle, the
        // next removes that same object.
        std::shared_ptr<RectObject> added;
        // The order of the steps matters. The alert must be open before it is pressed, the figure
        // is moved inside the clip after it has been inserted there, and fractions add up: the
        // picture's 0.3 and then 0.8 make 1.1, which crosses a pixel at the one-to-one size.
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
                       {"a mostly clear picture down a pixel", [&] { figure->y += 1; }},
                       {"and down by fractions", [&] { figure->y += 0.6; }},
                       {"and again", [&] { figure->y += 0.6; }},
                       {"and sideways and up", [&] { figure->x -= 7.3, figure->y -= 2; }},
                       {"under the opaque one, down", [&] { figure->y += 2; }},
                       {"the opaque one moved too", [&] { figure->y += 1, lid->x += 1; }},
                       {"the opaque one faded", [&] { figure->y -= 1, lid->alpha = 0.6; }},
                       {"behind all but the background", [&] { figure->toBack(), child(1)->toBack(); }},
                       {"moved under the others", [&] { figure->y -= 300; }},
                       {"half out of the screen", [&] { figure->x = -40; }},
                       {"in a clip", [&] { clipped->insert(figure); }},
                       {"moved in the clip", [&] { figure->y += 3; }},
                       {"many at once",
                        [&] {
                            // Only x is written, so the list being walked does not change. The
                            // figure is inside the clipped group by now and moves once, through
                            // its parent.
                            for (const auto& c : Stage::get().root()->children()) c->x += 3;
                        }},
                   });
    }
}

TEST_F(RegionsTest, AStillFrameDrawsNothingAndAMoveDrawsLittle) {
    testscene::build();
    media::HeadlessScreen screen;
    ASSERT_TRUE(screen.renderFrame());
    // Kept as a copy, so the numbers stay those of the first frame while the renderer goes on
    // counting.
    const media::RenderStats first = screen.renderer()->stats();
    EXPECT_EQ(first.fullPasses, 1u);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(screen.renderFrame());
    const media::RenderStats still = screen.renderer()->stats();
    EXPECT_EQ(still.passes, first.passes) << "nothing changed: nothing drawn";
    // Five renders without a change give five still frames; the first frame had drawn and is not
    // among them.
    EXPECT_EQ(still.stillFrames, 5u);

    // The dot's arrival gets a frame of its own, so the loop below measures moves alone.
    auto dot = newCircle(nullptr, 100, 100, 10);
    ASSERT_TRUE(screen.renderFrame());
    for (int i = 0; i < 3; ++i) {
        dot->x += 4;
        ASSERT_TRUE(screen.renderFrame());
        const media::RenderStats s = screen.renderer()->stats();
        EXPECT_EQ(s.fullPasses, 1u);
        EXPECT_GT(s.lastArea, 0);
        // The dot is 20 across and moves by 4, so its old and new boxes together cover 24 x 20 =
        // 480 pixels. The limit of 1600 leaves room for soft edges and rounding, yet is far below
        // the 640 x 1136 of a whole frame.
        EXPECT_LT(s.lastArea, 40 * 40) << "a small dot moved: only around it";
    }
    // A picture moved less than the software screen's whole pixel lands on the same pixels: nothing to draw.
    auto pic = newImage(nullptr, "checker.png");
    ASSERT_TRUE(pic);
    pic->x = 300.0;
    pic->y = 300.0;
    ASSERT_TRUE(screen.renderFrame());
    // Taken after the picture's first frame, so the two checks below count from a known state.
    const uint64_t stillBefore = screen.renderer()->stats().stillFrames;
    pic->y += 0.25;
    ASSERT_TRUE(screen.renderFrame());
    // From 300 to 300.25 the picture stays on the same pixel row, so the frame counts as still.
    // The next 0.8 makes 301.05, one row further, and the counter must then stay where it is.
    EXPECT_EQ(screen.renderer()->stats().stillFrames, stillBefore + 1);
    pic->y += 0.8;
    ASSERT_TRUE(screen.renderFrame());
    EXPECT_EQ(screen.renderer()->stats().stillFrames, stillBefore + 1) << "over a pixel: drawn";
    // A large picture that is mostly clear and only moved: its coloured parts where it was and is, not its box.
    auto figure = newImage(nullptr, "figure.png");
    ASSERT_TRUE(figure);
    figure->x = 320.0;
    figure->y = 600.0;
    ASSERT_TRUE(screen.renderFrame());
    // The moves add up: down one, back up, three to the right, then two left and five down, ending
    // at 321, 605. Both directions are tried because the newly covered and the uncovered side
    // change places.
    for (const auto& [dx, dy] : std::vector<std::pair<double, double>>{{0, 1}, {0, -1}, {3, 0}, {-2, 5}}) {
        figure->x += dx;
        figure->y += dy;
        ASSERT_TRUE(screen.renderFrame());
        EXPECT_GT(screen.renderer()->stats().lastArea, 0);
        // The limit is 64000 x 55 / 100 = 35200 pixels, so redrawing a full box of 200 x 320 would
        // fail.
        EXPECT_LT(screen.renderer()->stats().lastArea, 200 * 320 * 55 / 100) << dx << "," << dy;
    }
    // Under a picture opaque in its middle that stays, less again.
    figure->y += 5;
    ASSERT_TRUE(screen.renderFrame());
    // The area of the move with nothing on top is kept for comparison. The figure then goes back,
    // and the lid is added in a frame of its own, so the second measurement differs from this one
    // by the lid alone.
    const long long open = screen.renderer()->stats().lastArea;
    figure->y -= 5;
    ASSERT_TRUE(screen.renderFrame());
    auto lid = newImage(nullptr, "gradient.png");
    ASSERT_TRUE(lid);
    lid->x = figure->x;
    lid->y = figure->y;
    ASSERT_TRUE(screen.renderFrame());
    figure->y += 5;  // the same move
    ASSERT_TRUE(screen.renderFrame());
    // At least 1600 pixels must be saved, so a difference of a few edge pixels does not pass for
    // the hidden middle being skipped.
    EXPECT_LT(screen.renderer()->stats().lastArea, open - 40 * 40) << "the middle of the one over it left out";
    // A lost output is drawn whole once.
    screen.renderer()->invalidate();
    ASSERT_TRUE(screen.renderFrame());
    // The first frame was one full pass and this is the second, so none of the moves in between
    // fell back to drawing everything.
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
    // The bounds are cut to integers without rounding outwards. That is exact here because the
    // positions and sizes are whole numbers: a rectangle 20 wide at 50 gives 40..60.
    auto measure = [](const DrawItem& it) {
        const Bounds bb = it.obj->contentBounds();
        return PixelRect{static_cast<int>(bb.xMin), static_cast<int>(bb.yMin), static_cast<int>(bb.xMax),
                         static_cast<int>(bb.yMax)};
    };
    auto frame = [&] {
        // The list is built afresh from the stage for each call, while the damage object lives on
        // and remembers what it saw last; the result is the difference between the two.
        DisplayList l;
        l.buildStage();
        return damage.update(l, out, 1, measure);
    };
    // The first update has nothing to compare with and asks for everything. It also sets the state
    // from which the steps below are measured.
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
    // The steps build on one another. After the first, a covers 140..160 by 40..60, and the new b
    // is laid over the same box, so swapping their order damages exactly that box. Hiding a
    // damages the place it leaves; moving it while hidden damages nothing.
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
        // Starts as an empty rectangle, which must not widen the union: the first case wants 40,40
        // as its corner, not 0,0. With no rectangles it stays empty and matches the last case.
        PixelRect got;
        for (const PixelRect& r : f.rects) got = got.unite(r);
        EXPECT_FALSE(f.full) << c.what;
        EXPECT_EQ(got, c.want) << c.what << ": " << got.x0 << "," << got.y0 << " " << got.x1 << "," << got.y1;
    }
    damage.invalidate({0, 0, 10, 10});
    // The stage has not changed, so the reported rectangle comes from the invalidation alone. The
    // following call has to be empty, which shows that the request is used up by one update.
    EXPECT_EQ(frame().rects, std::vector<PixelRect>{PixelRect({0, 0, 10, 10})});
    EXPECT_TRUE(frame().rects.empty());
    DisplayList none;
    // The third argument was 1 in the earlier calls, and the new value asks for a full drawing
    // instead of a comparison with the other view's list.
    EXPECT_TRUE(damage.update(none, out, 2, measure).full) << "a new view";
}

TEST(MergeRects, OverlappingAndNearOnesJoinAndTheCountIsBounded) {
    // Joining gives the bounding box: 400 pixels here, although the two rectangles cover 300
    // between them.
    EXPECT_EQ(mergeRects({{0, 0, 10, 10}, {5, 5, 20, 20}}), std::vector<PixelRect>{PixelRect({0, 0, 20, 20})});
    EXPECT_EQ(mergeRects({{0, 0, 10, 10}, {0, 0, 0, 5}}), std::vector<PixelRect>{PixelRect({0, 0, 10, 10})});
    const auto apart = mergeRects({{0, 0, 100, 100}, {500, 900, 600, 1000}});
    EXPECT_EQ(apart.size(), 2u);
    std::vector<PixelRect> many;
    // Small squares spread over three columns, one per row: i = 4 gives 800 % 600 = 200, so
    // 200,400 to 210,410. They do not overlap, so getting from 40 down to 5 has to join distant
    // ones.
    for (int i = 0; i < 40; ++i) many.push_back({i * 200 % 600, i * 100, i * 200 % 600 + 10, i * 100 + 10});
    const auto merged = mergeRects(many, 5);
    EXPECT_LE(merged.size(), 5u);
    for (const PixelRect& r : many) {
        bool covered = false;
        // A rectangle counts as covered when a single merged one contains it whole, which holds
        // when their intersection is the rectangle itself.
        for (const PixelRect& m : merged) covered = covered || (m.intersect(r) == r);
        EXPECT_TRUE(covered);
    }
}

// The union of the rects, painted on a small canvas; the count of each pixel's rects.
std::vector<int> painted(const std::vector<PixelRect>& rects, int w, int h) {
    // Counting instead of marking lets the callers tell a pixel covered twice from one covered
    // once. Edges are half open, and parts outside the canvas, such as negative coordinates, are
    // cut off.
    std::vector<int> px(static_cast<size_t>(w * h), 0);
    for (const PixelRect& r : rects)
        for (int y = std::max(r.y0, 0); y < std::min(r.y1, h); ++y)
            for (int x = std::max(r.x0, 0); x < std::min(r.x1, w); ++x) ++px[static_cast<size_t>(y * w + x)];
    return px;
}

TEST(DisjointRects, TheUnionCutIntoRectsThatDoNotOverlap) {
    struct Case {
        const char* what;
        std::vector<PixelRect> in;
        int grid;
        size_t most;  // rects out at most
    };
    // The limits come from cutting the shape into horizontal bands. The overlapping corners give
    // 0..30 for rows 0 to 20, 0..50 for rows 20 to 30 and 20..50 for rows 30 to 50, so three. On
    // the grid of 16 both moved boxes snap to 0,0,48,48 and become one.
    const std::vector<Case> cases = {
        {"none", {}, 1, 0},
        {"empty ones dropped", {{5, 5, 5, 9}, {3, 3, 2, 8}}, 1, 0},
        {"one", {{3, 4, 20, 30}}, 1, 1},
        {"the same twice", {{3, 4, 20, 30}, {3, 4, 20, 30}}, 1, 1},
        {"one inside another", {{0, 0, 50, 50}, {10, 10, 20, 20}}, 1, 1},
        {"side by side, touching: one", {{0, 0, 10, 10}, {10, 0, 30, 10}}, 1, 1},
        {"one above the other, touching: one", {{0, 0, 10, 10}, {0, 10, 10, 25}}, 1, 1},
        {"overlapping corners", {{0, 0, 30, 30}, {20, 20, 50, 50}}, 1, 3},
        {"a cross", {{20, 0, 30, 50}, {0, 20, 50, 30}}, 1, 3},
        {"apart", {{0, 0, 10, 10}, {40, 40, 50, 50}}, 1, 2},
        {"a moved box, old and new", {{10, 10, 40, 40}, {11, 12, 41, 42}}, 1, 4},
        {"the same on a grid of 16: one", {{10, 10, 40, 40}, {11, 12, 41, 42}}, 16, 1},
        {"negative edges on a grid", {{-5, -20, 7, 3}, {30, 30, 33, 35}}, 16, 2},
        {"many overlapping",
         {{0, 0, 20, 20}, {5, 5, 25, 25}, {10, 10, 30, 30}, {15, 15, 35, 35}, {0, 30, 10, 40}},
         1,
         12},
    };
    constexpr int kW = 64, kH = 64;
    for (const Case& c : cases) {
        const auto out = disjointRects(c.in, c.grid);
        EXPECT_LE(out.size(), c.most) << c.what;
        // No pixel in two of them.
        const auto cover = painted(out, kW, kH);
        EXPECT_LE(*std::max_element(cover.begin(), cover.end()), 1) << c.what;
        // Exactly the union, or the union of the rects snapped out to the grid.
        std::vector<PixelRect> want = c.in;
        for (PixelRect& r : want) {
            // An empty rectangle is left alone, because snapping would give it an area: 5,5,5,9 on
            // a grid of 16 would grow to 0,0,16,16.
            if (r.empty() || c.grid <= 1) continue;
            // Floor on a double rounds negative edges downwards too: -5 goes to -16, where integer
            // division would give 0. Right and bottom edges round up by negating twice, so 7
            // becomes 16 and 33 becomes 48.
            auto down = [g = c.grid](int v) { return static_cast<int>(std::floor(v / static_cast<double>(g))) * g; };
            r = {down(r.x0), down(r.y0), -down(-r.x1), -down(-r.y1)};
        }
        std::erase_if(want, [](const PixelRect& r) { return r.empty(); });
        const auto wanted = painted(want, kW, kH);
        // Only covered or not is compared, since the input rectangles may overlap and count a
        // pixel twice; the check above has already ruled that out for the result.
        for (size_t i = 0; i < cover.size(); ++i)
            ASSERT_EQ(cover[i] > 0, wanted[i] > 0) << c.what << ": pixel " << i % kW << "," << i / kW;
        for (const PixelRect& r : out) {
            EXPECT_FALSE(r.empty()) << c.what;
            if (c.grid <= 1) continue;
            // The remainder of a negative number is negative or zero in C++, so the grid is added
            // to bring it into 0..grid-1 before the comparison.
            for (int v : {r.x0, r.y0, r.x1, r.y1}) EXPECT_EQ(((v % c.grid) + c.grid) % c.grid, 0) << c.what;
        }
    }
}

TEST(SubtractRect, WhatLiesOutsideTheOther) {
    const PixelRect r{10, 10, 50, 40};
    const std::vector<PixelRect> others = {
        {60, 0, 70, 10},   // apart
        {0, 0, 64, 64},    // over all of it
        {20, 20, 30, 30},  // a hole in the middle
        {0, 20, 64, 30},   // a band across
        {40, 0, 64, 64},   // its right side
        {10, 10, 50, 11},  // its top row
        {49, 39, 80, 80},  // one corner pixel
    };
    constexpr int kW = 64, kH = 64;
    for (const PixelRect& o : others) {
        // A new vector for each case keeps the pieces of one subtraction from being painted with
        // those of another.
        std::vector<PixelRect> out;
        subtractRect(r, o, out);
        // Four is what a hole in the middle needs: one piece above, one below, one left and one
        // right.
        EXPECT_LE(out.size(), 4u);
        const auto got = painted(out, kW, kH);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const bool want =
                    x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1 && !(x >= o.x0 && x < o.x1 && y >= o.y0 && y < o.y1);
                // Demanding exactly 1 also catches pieces that overlap. The one-pixel corner case
                // tests the half-open edges: of the 40 x 30 = 1200 pixels, just 49,39 may go.
                ASSERT_EQ(got[static_cast<size_t>(y * kW + x)], want ? 1 : 0)
                    << o.x0 << "," << o.y0 << " " << o.x1 << "," << o.y1 << ": pixel " << x << "," << y;
            }
    }
}

}  // namespace
