/*
 * Runs the prologue and epilogue views against a simulated clock, advanced in milliseconds, and
 * checks what they draw and report. A test builds a view into the fixture's group, lets the first
 * second pass so that page 1 appears, then steps on with moveStory() until the pages run out. The
 * prologue then reports its end as an event, while the epilogue swaps its page screen for a
 * closing picture. Events reach the shared list only in tests that pass the recorder to
 * addEventListener, so an empty list means something only after that call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "View/story_fixture.hpp"

using namespace kumori;
using nlohmann::json;

namespace {

// Listens to one view and keeps what it reports.
class StoryViewTest : public StoryTest {
protected:
    void SetUp() override {
        // The base fixture is set up first and torn down last, so the group is created and
        // released while it is in place.
        StoryTest::SetUp();
        group = platform::newGroup(nullptr);
        recorder = makeListener([this](const Event& e) { events.push_back(e); });
    }
    void TearDown() override {
        events.clear();
        group.reset();
        StoryTest::TearDown();
    }
    std::vector<std::string> values() const {
        std::vector<std::string> out;
        // An event without "value" is listed under its "name", so taps ("popup", "next") and end
        // events can be compared in one list.
        for (const auto& e : events) out.push_back(e.value("value", e.value("name", "")));
        return out;
    }
    platform::GroupPtr group;
    Listener recorder;
    std::vector<Event> events;
};

TEST_F(StoryViewTest, FirstPageComesASecondAfterCreateAndTheButtonOnceItIsTyped) {
    auto& v = prologue_view();
    ASSERT_TRUE(v.create(group.get()));
    EXPECT_FALSE(v.create(group.get())) << "a second create builds nothing";
    EXPECT_EQ(group->numChildren(), 1u);
    EXPECT_EQ(v.nextButton->alpha, 0);
    advance(950);
    EXPECT_TRUE(v.text.empty());

    // 950 + 60 = 1010 ms since create, just past the second after which page 1 is due.
    advance(60);
    ASSERT_EQ(v.text.count(1), 1u);
    const auto& first = *v.text.at(1);
    EXPECT_EQ(spelled(first), "はじめ");
    EXPECT_FALSE(fullyShown(first));
    EXPECT_EQ(v.nextButton->alpha, 0) << "transparent while the page types";
    EXPECT_EQ(first.x, 80);
    // The line's top lies half a character height above the middle of the 1136 high screen, so top
    // plus half the height comes to 568.
    EXPECT_NEAR(first.y + first.characters().back()->height / 2, 1136 / 2.0, 1) << "one line, centred";
    EXPECT_EQ(first.characters()[0]->fill.r, 50);

    advance(3 * 100 + 250);  // three characters, then the button's fade
    EXPECT_TRUE(fullyShown(first));
    EXPECT_EQ(v.nextButton->alpha, 1);
}

TEST_F(StoryViewTest, MovingOnFadesThePageBeforeAndItsLateEndDoesNotBringTheButton) {
    // Two characters at 100 ms each end within the waits below, while the ten of page 2 need a
    // full second and are still being typed when the button is checked.
    writePrologue(R"([[1,"p",0,"あい"],[2,"p",0,"かきくけこさしすせそ"]])");
    auto& v = prologue_view();
    v.create(group.get());
    advance(1050);
    auto first = v.text.at(1);
    v.moveStory();  // page 1 is still typing
    EXPECT_EQ(v.text.count(1), 0u);
    ASSERT_EQ(v.text.count(2), 1u);
    EXPECT_EQ(v.shown, 2);
    // shown is the page on screen and page the one the next moveStory() will write.
    EXPECT_EQ(v.page, 3);
    advance(250);  // page 1 has finished typing meanwhile
    EXPECT_EQ(v.nextButton->alpha, 0);
    EXPECT_FALSE(first->removed());
    advance(100);
    EXPECT_TRUE(first->removed()) << "gone after its 300 ms fade";
    EXPECT_EQ(v.nextButton->alpha, 0);
    // Completing page 2 at once ends its typing, and that end does bring the button in.
    v.text.at(2)->show();
    advance(250);
    EXPECT_EQ(v.nextButton->alpha, 1);
}

TEST_F(StoryViewTest, PagesWithoutTextShowSample) {
    // Page 1 has an empty text and page 2 has no text element at all; both cases must fall back.
    writePrologue(R"([[1,"p",0,""],[2,"p",0]])");
    auto& v = prologue_view();
    v.create(group.get());
    advance(1000);
    EXPECT_EQ(spelled(*v.text.at(1)), "sample");
    v.moveStory();
    EXPECT_EQ(spelled(*v.text.at(2)), "sample");
}

TEST_F(StoryViewTest, TapsAreReportedAfterThePushSound) {
    auto& v = prologue_view();
    v.create(group.get());
    v.addEventListener(recorder);
    tapNext();
    EXPECT_TRUE(events.empty()) << "nothing to move on to before page 1";
    tapBackground();
    advance(1000);
    tapBackground();
    tapNext();
    ASSERT_EQ(values(), (std::vector<std::string>{"popup", "popup", "next"}));
    EXPECT_EQ(events[0]["name"], "prologue_view-tapEventListener");
    // params carries the page on screen at the tap: 0 before page 1, then 1.
    EXPECT_EQ(events[0]["params"], 0);
    EXPECT_EQ(events[1]["params"], 1);
    EXPECT_FALSE(events[2].contains("params"));
    // Four taps but three sounds: the ignored first tap on the button is silent too.
    EXPECT_EQ(played(), (std::vector<std::string>(3, "Audio/push.mp3")));
}

TEST_F(StoryViewTest, PrologueEndsPastItsLastPage) {
    auto& v = prologue_view();
    v.create(group.get());
    v.addEventListener(recorder);
    advance(1000);
    v.moveStory();
    v.moveStory();
    auto last = v.text.at(3);
    EXPECT_TRUE(events.empty());
    v.moveStory();
    EXPECT_EQ(values(), (std::vector<std::string>{"prologue_view-gotoStory-finished"}));
    // No time has been advanced since the last step, so the last page goes at once instead of
    // fading like the earlier ones.
    EXPECT_TRUE(last->removed());
    EXPECT_TRUE(v.text.empty());
    v.destroy();
    EXPECT_EQ(group->numChildren(), 0u);
}

TEST_F(StoryViewTest, EmptyPrologueEndsWhenPageOneIsDue) {
    writePrologue("[]");
    auto& v = prologue_view();
    v.create(group.get());
    v.addEventListener(recorder);
    advance(1000);
    EXPECT_EQ(values(), (std::vector<std::string>{"prologue_view-gotoStory-finished"}));
}

TEST_F(StoryViewTest, DestroyBeforePageOneLeavesNothingRunning) {
    auto& v = prologue_view();
    v.create(group.get());
    v.destroy();
    // Runs well past the moment page 1 was due; a timer that outlived destroy() would write its
    // page here.
    advance(2000);
    EXPECT_EQ(group->numChildren(), 0u);
    EXPECT_TRUE(v.text.empty());
    EXPECT_TRUE(v.create(group.get())) << "and it can be built again";
}

TEST_F(StoryViewTest, EpiloguePagesSitBelowTheMiddleOverThePictureOfTheLook) {
    epilogue_model().new_(15);
    auto& v = epilogue_view();
    v.create(group.get(), 15);
    advance(1000);
    auto* bg = dynamic_cast<platform::ImageObject*>(v.background.get());
    ASSERT_NE(bg, nullptr);
    EXPECT_EQ(bg->path, "Images/story/epilogue/15.jpg");
    // (1136 - 1386) / 2 = -125, so the picture overhangs the screen equally at top and bottom.
    EXPECT_EQ(bg->contentBounds().yMin, (1136 - 1386) / 2) << "the tall picture is centred";
    EXPECT_EQ(bg->contentBounds().xMin, 0);
    EXPECT_EQ(spelled(*v.text.at(1)), "十五のはじめ");
    EXPECT_EQ(v.text.at(1)->x, 80);
    EXPECT_EQ(v.text.at(1)->y, 1136 / 2 + 50);
}

TEST_F(StoryViewTest, EpilogueEndsOnTheClosingPicture) {
    epilogue_model().new_(15);
    auto& v = epilogue_view();
    // Covers the whole screen beneath the view and counts the taps that get through to it.
    auto below = platform::newRect(group.get(), 320, 568, 640, 1136);
    int tapsBelow = 0;
    below->addTap([&](const platform::TapEvent&) { return ++tapsBelow > 0; });
    v.create(group.get(), 15);
    v.addEventListener(recorder);
    advance(1000);
    v.moveStory();
    auto last = v.text.at(2);
    v.moveStory();
    EXPECT_TRUE(last->removed());
    EXPECT_FALSE(v.group) << "the page screen is gone";
    ASSERT_TRUE(v.closing);
    EXPECT_TRUE(v.exists());
    // The page group is already gone here, so create() has to refuse on account of the closing
    // picture as well.
    EXPECT_FALSE(v.create(group.get(), 15)) << "not again while the closing picture is up";

    const auto& kids = v.closing->children();
    ASSERT_EQ(kids.size(), 2u);
    EXPECT_EQ(kids[0]->fill.a, 200);
    EXPECT_EQ(kids[0]->fill.r, 0);
    auto* picture = dynamic_cast<platform::ImageObject*>(kids[1].get());
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->path, "Images/story/popup.jpg");
    const auto b = picture->contentBounds();
    EXPECT_EQ(b.xMin, 50);
    EXPECT_EQ(b.yMin, 208);

    // (20, 20) is outside the picture, which starts at (50, 208), but inside the rectangle below.
    // The dark layer has to swallow the tap without reporting an end.
    platform::Stage::get().tap(20, 20);  // the dark layer, outside the picture
    platform::Stage::get().touch(platform::TouchPhase::Began, 20, 20);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(tapsBelow, 0);
    platform::Stage::get().tap(320, 568);
    EXPECT_EQ(values(), (std::vector<std::string>{"ended"}));
    EXPECT_EQ(tapsBelow, 0);

    v.destroy();
    EXPECT_FALSE(v.closing);
    EXPECT_EQ(group->numChildren(), 1u);  // only the rectangle below
}

TEST_F(StoryViewTest, EmptyEpilogueGoesStraightToTheClosingPicture) {
    epilogue_model().new_(18);
    // Makes sure the look really has no pages, as otherwise the test would not reach the empty
    // case.
    ASSERT_TRUE(epilogue_model().data.empty());
    auto& v = epilogue_view();
    v.create(group.get(), 18);
    advance(1000);
    EXPECT_FALSE(v.group);
    EXPECT_TRUE(v.closing);
}

}  // namespace
