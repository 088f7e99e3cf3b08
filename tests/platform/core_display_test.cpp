/*
 * Builds small object trees on the shared Stage and checks where they lie, how they are ordered
 * and removed, and which of them hear a tap or touch. Input enters through Stage, which picks
 * targets by focus or by hit test; listeners write down what reached them and their return value
 * decides whether the event goes on. Further tests cover text measuring and picture sizes, first
 * with the built-in estimate or the file's header, then with a hook in its place. The hooks are
 * set last in their tests, as they change later measurements.
 */
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "support/platform_fixture.hpp"

using namespace platform;

namespace {

using CoreDisplay = PlatformTest;

// Records which objects got an event, returning `consume` from each.
struct Recorder {
    // One log is shared by the listeners, so its order is the order of dispatch. They hold a
    // pointer to this recorder, which therefore has to outlive the events sent to them.
    std::vector<std::string> log;
    void tap(const ObjectPtr& o, const std::string& name, bool consume) {
        o->addTap([this, name, consume](const TapEvent&) {
            log.push_back(name);
            return consume;
        });
    }
    void touch(const ObjectPtr& o, const std::string& name, bool consume) {
        o->addTouch([this, name, consume](const TouchEvent& e) {
            log.push_back(name + ":" + touchPhaseName(e.phase));
            return consume;
        });
    }
};

TEST_F(CoreDisplay, AnchorsScaleAndRotationPlaceTheShape) {
    auto g = newGroup();
    g->x = 100;
    g->y = 200;
    auto r = newRect(g.get(), 10, 20, 40, 20);  // centred on (10, 20) in the group
    // The anchor starts at the middle: the centre lies at (100 + 10, 200 + 20) = (110, 220), and
    // half of 40 x 20 on either side gives 90 to 130 and 210 to 230.
    Bounds b = r->contentBounds();
    EXPECT_DOUBLE_EQ(b.xMin, 90);
    EXPECT_DOUBLE_EQ(b.yMin, 210);
    EXPECT_DOUBLE_EQ(b.xMax, 130);
    EXPECT_DOUBLE_EQ(b.yMax, 230);

    r->anchorX = 0;
    r->anchorY = 0;  // now (10, 20) is its top-left corner
    b = r->contentBounds();
    EXPECT_DOUBLE_EQ(b.xMin, 110);
    EXPECT_DOUBLE_EQ(b.yMin, 220);

    // 90 degrees clockwise about the top-left corner: the right edge swings down.
    r->rotation = 90;
    double cx, cy;
    // Local (40, 0) is the top-right corner. Turned clockwise with y pointing down it becomes (0,
    // 40) from the anchor, so it lands at (110, 220 + 40).
    r->localToContent(40, 0, cx, cy);
    EXPECT_NEAR(cx, 110, 1e-9);
    EXPECT_NEAR(cy, 260, 1e-9);

    g->xScale = 2;
    g->yScale = 2;
    r->rotation = 0;
    // The group's scale applies to the child's position as well as its size: (10 + 40, 20 + 20) =
    // (50, 40) is doubled and then moved by (100, 200), giving (200, 280). contentToLocal() has to
    // undo the same steps.
    r->localToContent(40, 20, cx, cy);
    EXPECT_DOUBLE_EQ(cx, 100 + 2 * 50);
    EXPECT_DOUBLE_EQ(cy, 200 + 2 * 40);
    double lx, ly;
    r->contentToLocal(cx, cy, lx, ly);
    EXPECT_NEAR(lx, 40, 1e-9);
    EXPECT_NEAR(ly, 20, 1e-9);
}

TEST_F(CoreDisplay, GroupBoundsAreTheUnionOfVisibleChildren) {
    auto g = newGroup();
    g->x = 5;
    auto a = newRect(g.get(), 0, 0, 10, 10);
    auto b = newCircle(g.get(), 100, 50, 10);
    auto hidden = newRect(g.get(), 500, 500, 10, 10);
    hidden->isVisible = false;
    // The square gives x 0 to 10 and y -5 to 5, the circle x 95 to 115 and y 40 to 60, both
    // shifted by the group's x of 5. With the hidden square counted, xMax would be 510.
    Bounds bb = g->contentBounds();
    EXPECT_DOUBLE_EQ(bb.xMin, 0);
    EXPECT_DOUBLE_EQ(bb.yMin, -5);
    EXPECT_DOUBLE_EQ(bb.xMax, 115);
    EXPECT_DOUBLE_EQ(bb.yMax, 60);
    EXPECT_EQ(b->width, 20);
    auto empty = newGroup(g.get());
    empty->x = 7;
    // A group without children has no shape to measure, so its bounds start at its own origin: 5 +
    // 7 = 12.
    EXPECT_DOUBLE_EQ(empty->contentBounds().xMin, 12);
}

TEST_F(CoreDisplay, ChildrenOrderIsDrawingOrder) {
    auto g = newGroup();
    auto a = newRect(g.get(), 0, 0, 1, 1);
    auto b = newRect(g.get(), 0, 0, 1, 1);
    auto c = newRect(g.get(), 0, 0, 1, 1);
    // The front of the list is drawn first and the back last. The order goes from a, b, c to b, c,
    // a here, and to c, b, a after c->toBack().
    a->toFront();
    EXPECT_EQ(g->children().back(), a);
    c->toBack();
    EXPECT_EQ(g->children().front(), c);
    auto other = newGroup();
    // A child has one parent: inserting it elsewhere takes it out of its old group, so g keeps c
    // and a.
    other->insert(b);  // moves it
    EXPECT_EQ(g->numChildren(), 2u);
    EXPECT_EQ(b->parent(), other.get());
    g->insert(0, b);
    EXPECT_EQ(g->children().front(), b);
    EXPECT_EQ(other->numChildren(), 0u);
    g->insert(g);  // never inside itself
    EXPECT_EQ(g->parent(), Stage::get().root().get());
}

// Children taken off one by one (from the front, from the back, from the
// middle, by the group's clear) leave the others in their order.
TEST_F(CoreDisplay, ChildrenRemovedOneByOneLeaveTheRestInOrder) {
    struct Case {
        const char* what;
        std::vector<int> removed;  // by index at the start, in this order
    };
    // The numbers are places in kids, which does not shrink, and not in the group's changing list.
    // Removing 4, 5, 3, 6 therefore leaves 0, 1, 2, 7, 8, 9.
    const std::vector<Case> cases = {{"front first", {0, 1, 2, 3}},
                                     {"back first", {9, 8, 7, 6}},
                                     {"from the middle out", {4, 5, 3, 6}},
                                     {"alternating ends", {0, 9, 1, 8}},
                                     {"all of them", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}};
    for (const Case& c : cases) {
        auto g = newGroup();
        std::vector<ObjectPtr> kids;
        // x doubles as the child's identity when the remaining ones are compared. kids also holds
        // a reference to each child, so parent() and removed() can still be asked after the
        // removal.
        for (int i = 0; i < 10; ++i) kids.push_back(newRect(g.get(), i, 0, 1, 1));
        for (int i : c.removed) kids[static_cast<size_t>(i)]->removeSelf();
        std::vector<double> left;
        for (const auto& k : g->children()) left.push_back(k->x);
        std::vector<double> want;
        for (int i = 0; i < 10; ++i)
            if (std::find(c.removed.begin(), c.removed.end(), i) == c.removed.end()) want.push_back(i);
        EXPECT_EQ(left, want) << c.what;
        for (int i : c.removed) {
            EXPECT_EQ(kids[static_cast<size_t>(i)]->parent(), nullptr) << c.what;
            EXPECT_TRUE(kids[static_cast<size_t>(i)]->removed()) << c.what;
        }
        // Moving a child out to another group takes it off here too, once.
        if (!g->children().empty()) {
            auto other = newGroup();
            const ObjectPtr moved = g->children().back();
            other->insert(moved);
            EXPECT_EQ(moved->parent(), other.get()) << c.what;
            EXPECT_EQ(g->numChildren(), want.size() - 1) << c.what;
            g->removeChild(moved.get());  // not its child any more: nothing happens
            EXPECT_EQ(other->numChildren(), 1u) << c.what;
        }
        g->removeSelf();
    }
}

struct HitCase {
    const char* what;
    bool visible, groupVisible;
    double alpha;
    bool hitTestable;
    bool expectHit;
};

class CoreHitVisibility : public PlatformTest, public ::testing::WithParamInterface<HitCase> {};

// The tap lies inside the square, which spans 75 to 125, so the flags alone decide. isHitTestable
// makes up for alpha 0 but not for isVisible being false, on the object or on its group; an alpha
// of 0.01 counts as shown.
TEST_P(CoreHitVisibility, OnlyShownOrHitTestableObjectsAreHit) {
    const HitCase& c = GetParam();
    auto g = newGroup();
    g->isVisible = c.groupVisible;
    auto r = newRect(g.get(), 100, 100, 50, 50);
    r->isVisible = c.visible;
    r->alpha = c.alpha;
    r->isHitTestable = c.hitTestable;
    int hits = 0;
    r->addTap([&](const TapEvent&) {
        ++hits;
        return true;
    });
    Stage::get().tap(110, 110);
    EXPECT_EQ(hits, c.expectHit ? 1 : 0) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, CoreHitVisibility,
                         ::testing::Values(HitCase{"plain", true, true, 1, false, true},
                                           HitCase{"alpha 0", true, true, 0, false, false},
                                           HitCase{"alpha 0, hit-testable", true, true, 0, true, true},
                                           HitCase{"invisible", false, true, 1, false, false},
                                           HitCase{"invisible, hit-testable", false, true, 1, true, false},
                                           HitCase{"group invisible", true, false, 1, true, false},
                                           HitCase{"faint but shown", true, true, 0.01, false, true}));

TEST_F(CoreDisplay, HitTestingFollowsTheRotatedShape) {
    auto r = newRect(nullptr, 200, 200, 200, 20);
    r->rotation = 90;  // now a tall thin bar
    int hits = 0;
    r->addTap([&](const TapEvent&) {
        ++hits;
        return true;
    });
    // Before the turn the bar spans x 100 to 300 and y 190 to 210; afterwards x 190 to 210 and y
    // 100 to 300. So (290, 200) misses and (200, 290) hits.
    Stage::get().tap(290, 200);  // inside the unrotated box only
    EXPECT_EQ(hits, 0);
    Stage::get().tap(200, 290);
    EXPECT_EQ(hits, 1);
    auto c = newCircle(nullptr, 500, 500, 50);
    int circleHits = 0;
    c->addTap([&](const TapEvent&) {
        ++circleHits;
        return true;
    });
    // (545, 545) is about 63.6 from the centre, beyond the radius of 50 although inside the
    // bounding square; (530, 530) is about 42.4 away and hits.
    Stage::get().tap(545, 545);  // inside the square, outside the circle
    EXPECT_EQ(circleHits, 0);
    Stage::get().tap(530, 530);
    EXPECT_EQ(circleHits, 1);
}

TEST_F(CoreDisplay, TapGoesTopMostFirstAndPassesThroughUntilConsumed) {
    Recorder rec;
    auto bottom = newRect(nullptr, 100, 100, 100, 100);
    auto g = newGroup();
    auto middle = newRect(g.get(), 100, 100, 100, 100);
    auto top = newRect(g.get(), 100, 100, 100, 100);
    auto noListener = newRect(nullptr, 100, 100, 100, 100);  // on top, ignored
    rec.tap(bottom, "bottom", true);
    rec.tap(middle, "middle", true);
    rec.tap(top, "top", false);
    rec.tap(g, "group", false);
    // top returns false, so the tap goes on to middle, which consumes it. The group would have its
    // turn after its children, so neither it nor bottom hears anything.
    Stage::get().tap(100, 100);
    EXPECT_EQ(rec.log, (std::vector<std::string>{"top", "middle"}));
    rec.log.clear();
    Stage::get().tap(10, 10);  // misses everything
    EXPECT_TRUE(rec.log.empty());
}

TEST_F(CoreDisplay, OverlayLayerIsTestedBeforeTheRoot) {
    Recorder rec;
    auto inRoot = newRect(nullptr, 100, 100, 100, 100);
    auto inOverlay = newRect(Stage::get().overlayRoot().get(), 100, 100, 100, 100);
    rec.tap(inRoot, "root", true);
    rec.tap(inOverlay, "overlay", true);
    Stage::get().tap(100, 100);
    EXPECT_EQ(rec.log, (std::vector<std::string>{"overlay"}));
    // Blocking holds even with the overlay object gone: the tap does not fall through to the root
    // until the block is lifted.
    Stage::get().blockRootInput(true);
    inOverlay->removeSelf();
    rec.log.clear();
    Stage::get().tap(100, 100);
    EXPECT_TRUE(rec.log.empty());
    Stage::get().blockRootInput(false);
    Stage::get().tap(100, 100);
    EXPECT_EQ(rec.log, (std::vector<std::string>{"root"}));
}

TEST_F(CoreDisplay, ClippedChildrenAreHitOnlyInsideTheClip) {
    auto g = newGroup();
    g->clip = Bounds{0, 0, 100, 100};
    auto r = newRect(g.get(), 100, 100, 100, 100);  // half outside
    int hits = 0;
    r->addTap([&](const TapEvent&) {
        ++hits;
        return true;
    });
    // The rect spans 50 to 150 and the clip ends at 100, so (120, 120) is inside the shape but cut
    // off, while (80, 80) is inside both.
    Stage::get().tap(120, 120);
    EXPECT_EQ(hits, 0);
    Stage::get().tap(80, 80);
    EXPECT_EQ(hits, 1);
}

TEST_F(CoreDisplay, TouchPhasesFollowFocusUntilTheTouchEnds) {
    Recorder rec;
    auto under = newRect(nullptr, 300, 300, 600, 600);
    auto button = newRect(nullptr, 100, 100, 50, 50);
    rec.touch(under, "under", true);
    double startX = -1;
    button->addTouch([&](const TouchEvent& e) {
        rec.log.push_back(std::string("button:") + touchPhaseName(e.phase));
        startX = e.xStart;
        // Focus ties the touch to the button from here on: the next phases come to it at (400,
        // 400), where a hit test would find under. Ending the touch clears the focus, so the next
        // Began goes by position again.
        if (e.phase == TouchPhase::Began) Stage::get().setFocus(e.target, e.id);
        return true;
    });
    Stage::get().touch(TouchPhase::Began, 100, 100);
    EXPECT_EQ(Stage::get().focus(), button.get());
    Stage::get().touch(TouchPhase::Moved, 400, 400);  // off the button, still its touch
    Stage::get().touch(TouchPhase::Ended, 400, 400);
    EXPECT_EQ(Stage::get().focus(), nullptr);
    // xStart keeps the point where the touch began, even in events sent after it has moved to 400.
    EXPECT_EQ(startX, 100);
    Stage::get().touch(TouchPhase::Began, 400, 400);
    EXPECT_EQ(rec.log, (std::vector<std::string>{"button:began", "button:moved", "button:ended", "under:began"}));
}

TEST_F(CoreDisplay, ClearingFocusSendsLaterPhasesByHitTest) {
    Recorder rec;
    auto a = newRect(nullptr, 100, 100, 50, 50);
    auto b = newRect(nullptr, 300, 300, 50, 50);
    rec.touch(a, "a", true);
    rec.touch(b, "b", true);
    // With focus on a, the first move goes there although (300, 300) lies in b; once focus is
    // cleared, the same point reaches b.
    Stage::get().setFocus(a.get());
    Stage::get().touch(TouchPhase::Moved, 300, 300);
    Stage::get().setFocus(nullptr);
    Stage::get().touch(TouchPhase::Moved, 300, 300);
    EXPECT_EQ(rec.log, (std::vector<std::string>{"a:moved", "b:moved"}));
}

TEST_F(CoreDisplay, ListenerMayRemoveObjectsDuringDispatch) {
    auto below = newRect(nullptr, 100, 100, 100, 100);
    std::weak_ptr<RectObject> watch;
    int belowHits = 0;
    below->addTap([&](const TapEvent&) {
        ++belowHits;
        return true;
    });
    {
        // This pointer ends with the block, so the stage is then the last owner, and watch shows
        // whether the object was really freed.
        auto top = newRect(nullptr, 100, 100, 100, 100);
        watch = top;
        // Removes itself (dropping the last owner) and the object below.
        top->addTap([&](const TapEvent& e) {
            // The object is removed while its own listener is running, so dispatch must keep it
            // alive until the call returns. Returning false would send the tap on to below, which
            // has been removed by then and must be skipped.
            e.target->removeSelf();
            below->removeSelf();
            return false;
        });
    }
    Stage::get().tap(100, 100);
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(belowHits, 0);
    EXPECT_TRUE(below->removed());
    EXPECT_FALSE(below->hasTapListeners());
}

TEST_F(CoreDisplay, FocusedObjectRemovedMidTouchGetsNothingMore) {
    Recorder rec;
    auto under = newRect(nullptr, 100, 100, 300, 300);
    rec.touch(under, "under", true);
    auto button = newRect(nullptr, 100, 100, 50, 50);
    int phases = 0;
    button->addTouch([&](const TouchEvent& e) {
        ++phases;
        Stage::get().setFocus(e.target, e.id);
        return true;
    });
    Stage::get().touch(TouchPhase::Began, 100, 100);
    // The button held the focus. With it gone the Ended phase goes by hit test to under, which
    // hears an end without having heard a beginning.
    button->removeSelf();
    Stage::get().touch(TouchPhase::Ended, 100, 100);
    EXPECT_EQ(phases, 1);
    EXPECT_EQ(rec.log, (std::vector<std::string>{"under:ended"}));
}

TEST_F(CoreDisplay, FindTextReturnsTheTopMostShownText) {
    TextOptions o;
    o.text = "はい";
    auto low = newText(nullptr, o);
    auto high = newText(nullptr, o);
    auto hidden = newText(nullptr, o);
    hidden->isVisible = false;
    // hidden was made last and lies on top, but being invisible it is passed over. Alpha 0 rules
    // out high in the same way, which leaves low.
    EXPECT_EQ(Stage::get().findText("はい"), high.get());
    high->alpha = 0;
    EXPECT_EQ(Stage::get().findText("はい"), low.get());
    EXPECT_EQ(Stage::get().findText("いいえ"), nullptr);
}

TEST_F(CoreDisplay, TextSizeIsEstimatedAndWrapped) {
    TextOptions o;
    o.fontSize = 20;
    o.text = "ab";
    auto t = newText(nullptr, o);
    // The estimate gives a narrow glyph 11 at font size 20 and a full-width one 20, so three kana
    // make 60.
    EXPECT_DOUBLE_EQ(t->width, 22);  // two narrow glyphs
    t->setText("あいう");
    EXPECT_DOUBLE_EQ(t->width, 60);
    const double oneLine = t->height;
    t->wrapWidth = 30;
    // wrapWidth is a plain field, so touchStyle() has to follow for the new size. At 30 one kana
    // of 20 fits on a line but two do not, hence three lines; the width becomes the wrap width
    // itself.
    t->touchStyle();
    EXPECT_DOUBLE_EQ(t->width, 30);
    EXPECT_DOUBLE_EQ(t->height, 3 * oneLine);  // one glyph per line
    t->wrapWidth = 0;
    t->setText("あ\nい");
    EXPECT_DOUBLE_EQ(t->height, 2 * oneLine);
    const uint64_t rev = t->revision();
    t->setText("x");
    EXPECT_GT(t->revision(), rev);
    measureHooks().textSize = [](const TextObject&) { return std::pair<double, double>{7, 9}; };
    t->setText("measured");
    EXPECT_EQ(t->width, 7);
    EXPECT_EQ(t->height, 9);
}

std::string pngHeader(uint32_t w, uint32_t h) {
    // The lengths are given because the bytes include zeros, which would otherwise end the string.
    // Width and height follow as four bytes, highest first: 640 becomes 00 00 02 80.
    std::string s("\x89PNG\r\n\x1a\n", 8);
    s += std::string("\0\0\0\x0dIHDR", 8);
    for (uint32_t v : {w, h})
        for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xFF);
    s += std::string("\x08\x06\0\0\0", 5);
    return s;
}

std::string jpegHeader(int w, int h) {
    std::string s("\xFF\xD8", 2);
    // An APP0 segment to skip, then a baseline frame.
    s += std::string("\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 18);
    // After this marker the height comes before the width, two bytes for either, highest first:
    // 200 is 00 C8 and 300 is 01 2C.
    s += std::string("\xFF\xC0\x00\x11\x08", 5);
    s += static_cast<char>(h >> 8);
    s += static_cast<char>(h & 0xFF);
    s += static_cast<char>(w >> 8);
    s += static_cast<char>(w & 0xFF);
    s += std::string("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10);
    return s;
}

TEST_F(CoreDisplay, PictureHeadersGiveTheNaturalSize) {
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::pair<int, int>> size;
    };
    // The cut rows stop inside the size: 20 bytes of the PNG end after the width, and 24 of the
    // JPEG end before the height. Both must give nothing rather than half a size.
    const Case cases[] = {
        {"a.png", pngHeader(640, 1136), std::pair<int, int>{640, 1136}},
        {"b.jpg", jpegHeader(300, 200), std::pair<int, int>{300, 200}},
        {"short.png", pngHeader(1, 1).substr(0, 20), std::nullopt},
        {"text.png", "not a picture at all", std::nullopt},
        {"empty.jpg", "", std::nullopt},
        {"cut.jpg", jpegHeader(300, 200).substr(0, 24), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto path = resourceDir / c.name;
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before the header is read.
        std::ofstream(path, std::ios::binary) << c.bytes;
        EXPECT_EQ(readImageHeaderSize(path.string()), c.size) << c.name;
    }
    EXPECT_EQ(readImageHeaderSize((resourceDir / "missing.png").string()), std::nullopt);
}

TEST_F(CoreDisplay, NewImageReadsItsSizeOrGivesNothing) {
    std::filesystem::create_directories(resourceDir / "Images");
    std::ofstream(resourceDir / "Images/bg.png", std::ios::binary) << pngHeader(640, 1136);
    std::ofstream(documentsDir / "broken.png", std::ios::binary) << "garbage";
    auto img = newImage(nullptr, "Images/bg.png");
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->width, 640);
    EXPECT_EQ(img->height, 1136);
    EXPECT_EQ(img->parent(), Stage::get().root().get());
    EXPECT_EQ(newImage(nullptr, "Images/none.png"), nullptr);
    EXPECT_EQ(newImage(nullptr, "broken.png", BaseDir::Documents), nullptr);
    // With the size given, a file whose header can't be read is accepted, but a file that does not
    // exist still gives null.
    auto sized = newImageRect(nullptr, "broken.png", 30, 40, BaseDir::Documents);
    ASSERT_NE(sized, nullptr);
    EXPECT_EQ(sized->width, 30);
    EXPECT_EQ(newImageRect(nullptr, "none.png", 30, 40), nullptr);
    // The hook is asked in place of the header, so even the garbage file now gets a size.
    measureHooks().imageSize = [](const std::string&) { return std::optional<std::pair<int, int>>{{12, 34}}; };
    auto hooked = newImage(nullptr, "broken.png", BaseDir::Documents);
    ASSERT_NE(hooked, nullptr);
    EXPECT_EQ(hooked->width, 12);
}

TEST_F(CoreDisplay, RemovedGroupTakesItsChildrenDown) {
    auto g = newGroup();
    auto inner = newGroup(g.get());
    auto leaf = newRect(inner.get(), 0, 0, 10, 10);
    int taps = 0;
    leaf->addTap([&](const TapEvent&) {
        ++taps;
        return true;
    });
    // Removal goes down through inner to leaf and drops its listeners. The test still holds leaf,
    // so the object exists and can be examined.
    g->removeSelf();
    EXPECT_TRUE(leaf->removed());
    EXPECT_FALSE(leaf->hasTapListeners());
    EXPECT_EQ(leaf->parent(), nullptr);
    EXPECT_EQ(Stage::get().root()->numChildren(), 0u);
    // A removed object can not be brought back to receive events.
    Stage::get().root()->insert(leaf);
    leaf->addTap([&](const TapEvent&) {
        ++taps;
        return true;
    });
    // leaf spans -5 to 5 about its origin, so at the root it would lie under this tap. Neither
    // inserting it nor adding a listener makes it hear events again.
    Stage::get().tap(0, 0);
    EXPECT_EQ(taps, 0);
}

}  // namespace
