// The header strip and the badge, on the real pictures.
#include "Widget/header.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <tuple>

#include "Widget/badge.hpp"
#include "support/hud_fixture.hpp"

using namespace kumori;
using nlohmann::json;

namespace {

// Collects what the header module reports. The listener hangs on the module rather than on an
// instance, so each test can make, hide and remake headers without registering again.
class HeaderTest : public HudTest {
protected:
    std::vector<Event> events;
    Listener onEvent = makeListener([this](const Event& e) { events.push_back(e); });

    void SetUp() override {
        HudTest::SetUp();
        header().addEventListener(onEvent);
    }

    // Compares whole paths against the list picturesOf() gives for the object, so a partial file
    // name finds nothing.
    bool hasPicture(const platform::DisplayObject& o, const std::string& path) {
        auto all = picturesOf(o);
        return std::find(all.begin(), all.end(), path) != all.end();
    }
};

// The test never calls the header after show(): the meter has to appear and vanish through the
// experience counter's own event. One step up from zero selects picture 1, and the step back to
// zero hides the meter again.
TEST_F(HeaderTest, TheMeterIsHiddenWithoutExperienceAndFollowsTheCounter) {
    auto h = header().new_();
    h->show(true);
    ASSERT_TRUE(h->meter);
    EXPECT_FALSE(h->meter->isShownOnStage());

    experience().increment(1);  // the header hears experience-update-finish
    ASSERT_TRUE(h->meter);
    EXPECT_TRUE(h->meter->isShownOnStage());
    EXPECT_EQ(std::static_pointer_cast<platform::ImageObject>(h->meter)->path, "Images/director/dislike/1.png");
    // Hung from its bottom centre.
    auto b = h->meter->contentBounds();
    EXPECT_DOUBLE_EQ((b.xMin + b.xMax) / 2, 225);
    EXPECT_DOUBLE_EQ(b.yMax, 88);

    experience().decrement(1);
    EXPECT_FALSE(h->meter->isShownOnStage());
}

// The picture number is capped at 13, so a stored 15 and a stored 1e12 must end on the same file.
// The large value also shows that the cap has to be applied before the number is narrowed to an
// int.
TEST_F(HeaderTest, AMeterBeyondTheLastPictureShowsTheLast) {
    // 1e12: a broken record, far beyond any int.
    for (double stored : {15.0, 1e12}) {
        SCOPED_TRACE(stored);
        // The order matters: the record is written first, load() then brings it into the counter,
        // and only after that is the header built from it.
        playerInfo().set("experience", stored);
        experience().load();
        auto h = header().new_();
        h->show(false);
        EXPECT_EQ(std::static_pointer_cast<platform::ImageObject>(h->meter)->path, "Images/director/dislike/13.png");
    }
}

// The count's pill is 58..180 of the meter's background picture, which is
// centred at 150: four digits stay inside it and off the dislike meter.
TEST_F(HeaderTest, FourDigitsFitTheBookCountsPill) {
    auto h = header().new_();
    h->show(false);
    h->pointImage->text(1000);
    const auto b = h->pointImage->contentBounds();
    // Index 1 depends on the order in which show() adds its children. The path check below makes
    // the test fail visibly if that order changes, instead of measuring some other object.
    auto* bg = h->group->children().size() > 1 ? h->group->children()[1].get() : nullptr;
    ASSERT_NE(bg, nullptr);
    ASSERT_EQ(static_cast<platform::ImageObject*>(bg)->path, "Images/director/metor_bg.png");
    const double left = bg->contentBounds().xMin;
    EXPECT_GE(b.xMin, left + 58);
    EXPECT_LE(b.xMax, left + 180);
}

// Every count the counter can hold stays inside the pill, centred at x 135,
// with all its digits; up to four digits at full size.
TEST_F(HeaderTest, EveryBookCountStaysInsideItsPill) {
    // The pair 9999 and 10000 sits on the border between full size and permitted shrinking. The
    // last value is 2 to the power 53, up to which a double holds every whole number exactly; it
    // has 16 digits.
    const struct {
        double books;
        size_t digits;
    } cases[] = {{1, 1},
                 {1000, 4},
                 {9999, 4},
                 {10000, 5},
                 {123456, 6},
                 {9999999, 7},
                 {999999999999999, 15},
                 {9007199254740992.0, 16}};
    auto h = header().new_();
    h->show(true);
    auto* bg = h->group->children().size() > 1 ? h->group->children()[1].get() : nullptr;
    ASSERT_NE(bg, nullptr);
    ASSERT_EQ(static_cast<platform::ImageObject*>(bg)->path, "Images/director/metor_bg.png");
    const auto pill = bg->contentBounds();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.books);
        // Writing the field directly raises no counter event, so the redraw has to be asked for by
        // hand on the next line.
        strength().point = c.books;
        h->reloadPoint();
        // There is one child per digit, so this catches a count that was cut short or printed with
        // an exponent.
        ASSERT_EQ(h->pointImage->numChildren(), c.digits);
        // This is the digit's own height before the group's scale. The content bounds below
        // include that scale, so the two heights agree only at full size.
        const double digitHeight = h->pointImage->children()[0]->height;
        const auto b = h->pointImage->contentBounds();
        EXPECT_GE(b.xMin, pill.xMin + 58);
        EXPECT_LE(b.xMax, pill.xMin + 180);
        EXPECT_GE(b.yMin, pill.yMin + 22);
        EXPECT_LE(b.yMax, pill.yMin + 74);
        EXPECT_NEAR((b.xMin + b.xMax) / 2, 135, 1e-9);
        // From five digits on the size is left open, and only the pill's bounds and the centre are
        // binding.
        if (c.digits <= 4) {
            EXPECT_NEAR(b.height(), digitHeight, 1e-9);
        }
    }
    // Back to a short count: full size again.
    strength().point = 30;
    // The previous count had 16 digits, so this shows that a scale applied for a long number does
    // not stick to the next short one.
    h->reloadPoint();
    EXPECT_NEAR(h->pointImage->contentBounds().height(), h->pointImage->children()[0]->height, 1e-9);
}

// The count starts at 100, and taking 30 away must redraw it as the pictures 7 and 0 with no call
// to the header. After hide() both counters' listener tables are empty, so further changes reach
// no header.
TEST_F(HeaderTest, TheBookCountFollowsTheCounterOnlyWhileShown) {
    auto h = header().new_();
    h->show(false);
    EXPECT_EQ(picturesOf(*h->pointImage),
              (std::vector<std::string>{"Images/number/1.png", "Images/number/0.png", "Images/number/0.png"}));
    auto b = h->pointImage->contentBounds();
    EXPECT_NEAR((b.xMin + b.xMax) / 2, 135, 1e-9);

    strength().decrement(30);
    EXPECT_EQ(picturesOf(*h->pointImage), (std::vector<std::string>{"Images/number/7.png", "Images/number/0.png"}));

    h->hide();
    EXPECT_FALSE(h->group);
    EXPECT_EQ(strength().listnersTable().size(), 0u);
    EXPECT_EQ(experience().listnersTable().size(), 0u);
    strength().decrement(30);  // nothing left to redraw
    h->reloadPoint();
}

// One row of input and the two captions expected from it. Both timer values are json because a row
// may pass text such as "1:30" or the number -1.
struct CaptionCase {
    const char* what;
    // Copied into globals().isDeveloped. When set, the share caption stays at its short form even
    // if a share count is given.
    bool restricted;
    // An empty optional leaves the rare_item key out of the user data altogether, which is a
    // different input from a zero.
    std::optional<double> rareItem;
    double fevering;
    // The number -1 and the text "-1" both mean that there is nothing to count down.
    json fever, share;
    const char* feverText;
    double feverSize;
    const char* shareText;
    double shareSize;
};

// Several inputs compete for each caption. With rare_item 2 the fever caption is the permanent one
// whatever fevering and the timer say. Otherwise a countable value reads as time left while
// fevering is 1 and as time to recovery while it is 0: "59:10" with fevering 0 gives the recovery
// text at size 14.
TEST_F(HeaderTest, CaptionsByProfileRecordAndValue) {
    const CaptionCase cases[] = {
        {"nothing to count", false, std::nullopt, 0, -1, -1, "正答率2倍", 20, "ツイートして回復", 16},
        {"restricted", true, std::nullopt, 0, -1, -1, "正答率2倍", 20, "ツイート", 16},
        {"restricted with a count", true, std::nullopt, 0, -1, "12:00", "正答率2倍", 20, "ツイート", 16},
        {"permanent fever", false, 2, 1, "1:30", "3:00", "常時\n正答率2倍", 17, "ツイート", 20},
        {"permanent fever, nothing to count", false, 2, 0, -1, -1, "常時\n正答率2倍", 17, "ツイート", 20},
        {"recovering", false, 1, 0, "59:10", "12:05", "正答率回復まで\n59:10", 14, "次のツイートまで12:05", 12},
        {"fever running", false, std::nullopt, 1, "1:30", -1, "正答率2倍中\nあと 1:30", 17, "ツイートして回復", 16},
        {"-1 as text", false, std::nullopt, 1, "-1", "-1", "正答率2倍", 20, "ツイートして回復", 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        globals().isDeveloped = c.restricted;
        // Starting from an empty object keeps the rare_item of an earlier row from leaking into
        // this one.
        userInfoData() = json::object();
        if (c.rareItem) userInfoData()["rare_item"] = *c.rareItem;
        playerInfo().set("fevering", c.fevering);
        auto h = header().new_();
        h->show(true);
        h->updateTimer(c.fever, c.share);
        EXPECT_EQ(h->feverText->text(), c.feverText);
        EXPECT_EQ(h->feverText->fontSize, c.feverSize);
        EXPECT_EQ(h->shareText->text(), c.shareText);
        EXPECT_EQ(h->shareText->fontSize, c.shareSize);
        // Each row builds its own header, so the old one has to leave the stage and the counters
        // before the next is shown.
        h->hide();
    }
}

// A null value means "no news", unlike -1, which resets a caption. The fevering record is read at
// each update, so the same "1:30" changes from time left to time until recovery once the record
// turns 0.
TEST_F(HeaderTest, AnAbsentValueLeavesItsCaption) {
    playerInfo().set("fevering", 1);
    auto h = header().new_();
    h->show(true);
    h->updateTimer(nullptr, "4:00");
    EXPECT_EQ(h->shareText->text(), "次のツイートまで4:00");
    h->updateTimer("1:30", nullptr);
    EXPECT_EQ(h->feverText->text(), "正答率2倍中\nあと 1:30");
    EXPECT_EQ(h->shareText->text(), "次のツイートまで4:00");
    playerInfo().set("fevering", 0);
    h->updateTimer("1:30", nullptr);
    EXPECT_EQ(h->feverText->text(), "正答率回復まで\n1:30");
}

// Both update calls must return quietly when show(false) has built neither captions nor badge. The
// text searched for is the one "1:30" would have produced.
TEST_F(HeaderTest, WithoutButtonsTimersAndPhotoAreIgnored) {
    auto h = header().new_();
    auto group = h->show(false);
    EXPECT_FALSE(h->btnGroup);
    EXPECT_FALSE(h->feverText);
    EXPECT_FALSE(hasPicture(*group, "Images/play/option_btn.png"));
    h->updateTimer("1:30", "2:00");
    h->updatePhoto();
    EXPECT_FALSE(platform::Stage::get().findText("正答率回復まで\n1:30"));

    // Nothing answers where the buttons would be.
    platform::Stage::get().tap(globals().W - 280, 70);
    EXPECT_TRUE(events.empty());
}

TEST_F(HeaderTest, EachButtonReportsItsValueWithItsSound) {
    auto h = header().new_();
    h->show(true);
    bool below = false;
    auto under = platform::newRect(nullptr, 320, 60, 640, 120);
    // The rectangle spans y 0 to 120 across the canvas and lies behind the header, so its flag
    // turns true only if a button lets a tap through.
    under->addTap([&](const platform::TapEvent&) { return below = true; });
    under->toBack();

    // Distances are taken from the right edge. The photo area is 100 wide around 55, so it reaches
    // from 5 to 105, and 104 is just inside.
    const struct {
        double fromRight;
        const char* value;
        const char* sound;
    } cases[] = {
        {280, "fever", "Audio/push.mp3"},
        {170, "twitter", "Audio/push.mp3"},
        {55, "photo", "Audio/capture.mp3"},
        {55 + 49, "photo", "Audio/capture.mp3"},  // inside the 100 x 100 area
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        events.clear();
        platform::audio::Audio::get().reset();
        platform::Stage::get().tap(globals().W - c.fromRight, 70);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0]["name"], "header-tapEventListener");
        EXPECT_EQ(events[0]["value"], c.value);
        EXPECT_EQ(played(), std::vector<std::string>{c.sound});
    }
    EXPECT_FALSE(below);
}

// The settings button sits under the meter's right end: its area neither covers the fever caption nor the meter,
// and a header without buttons has none.
TEST_F(HeaderTest, TheSettingsButtonReportsItselfAndStaysClearOfTheOthers) {
    auto h = header().new_();
    h->show(true);
    // Around the centre (266, 150) the hits go out to 32 units, as at (298, 182), while the misses
    // start at 38 to 40 units: x 306, x 228 and y 112.
    const struct {
        double x, y;
        const char* value;  // nullptr: not the settings button
    } cases[] = {
        {266, 150, "settings"}, {234, 120, "settings"},
        {298, 182, "settings"}, {306, 150, nullptr},  // the fever caption's bubble
        {228, 150, nullptr},                          // where the native ad lies
        {266, 112, nullptr},                          // the strip above
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        events.clear();
        platform::audio::Audio::get().reset();
        platform::Stage::get().tap(c.x, c.y);
        // Another control may rightly answer at these points, so the events need not be empty;
        // none of them may be the settings value.
        if (!c.value) {
            for (const auto& e : events) EXPECT_NE(e["value"], "settings");
            continue;
        }
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0]["value"], "settings");
        EXPECT_EQ(played(), std::vector<std::string>{"Audio/push.mp3"});
    }
    h->hide();
    auto plain = header().new_();
    plain->show(false);
    events.clear();
    platform::Stage::get().tap(266, 150);
    EXPECT_TRUE(events.empty()) << "the charge and album headers have no settings button";
}

// The first header is shown and hidden before the second appears. Exactly one event shows that the
// hidden one left no handler behind and that the listener needs no tie to the second instance.
TEST_F(HeaderTest, TapsOfEveryInstanceComeFromTheModule) {
    auto first = header().new_();
    auto second = header().new_();
    first->show(true);
    first->hide();
    second->show(true);
    platform::Stage::get().tap(globals().W - 170, 70);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["value"], "twitter");
}

TEST_F(HeaderTest, TheScreenshotBadgeShowsTodaysShareChance) {
    {
        auto h = header().new_();
        h->show(true);
        ASSERT_TRUE(h->photoBadge);
        EXPECT_TRUE(h->photoBadge->isShownOnStage());
        EXPECT_EQ(picturesOf(*h->photoBadge->digits), std::vector<std::string>{"Images/badge/1.png"});
        // At the screenshot button's top right corner (W - 5, 20), moved in
        // just enough to be whole on the screen.
        const auto box = h->photoBadge->contentBounds();
        // A lower limit on the width keeps the edge checks from passing on a badge with empty
        // bounds.
        EXPECT_GT(box.width(), 20);
        EXPECT_DOUBLE_EQ(box.xMax, globals().W - HeaderInstance::kBadgeMargin);
        EXPECT_DOUBLE_EQ(box.yMin, HeaderInstance::kBadgeMargin);
        // The badge was shifted left to fit, but by less than half its width, so it still covers
        // the button's corner horizontally.
        EXPECT_LT(globals().W - 5 - h->photoBadge->x, box.width() / 2);

        playerInfo().set("is_share", 0);
        // The record alone does not touch a badge already on screen; updatePhoto() reads it again.
        h->updatePhoto();
        EXPECT_FALSE(h->photoBadge->isShownOnStage());
        h->hide();
    }
    auto h = header().new_();
    // This header is built after is_share became 0, so the badge has to start hidden without an
    // update call.
    h->show(true);
    EXPECT_FALSE(h->photoBadge->isShownOnStage());
}

TEST_F(HeaderTest, ShowTwiceBuildsOnceAndHideAllowsAFreshShow) {
    auto h = header().new_();
    auto g1 = h->show(true);
    EXPECT_EQ(h->show(true), g1);
    // Only the button group goes here, and a second call finds nothing to do. The header itself
    // stays until hide().
    h->removeBtn();
    EXPECT_FALSE(h->btnGroup);
    h->removeBtn();
    h->hide();
    h->hide();
    EXPECT_TRUE(g1->removed());
    auto g2 = h->show(true);
    EXPECT_NE(g2, g1);
    EXPECT_TRUE(h->feverText);
    // One listener, not two: hide() dropped the first subscription before the second show() added
    // its own.
    EXPECT_EQ(strength().listnersTable().size(), 1u);
}

TEST_F(HeaderTest, DestroyingAShownInstanceStopsFollowing) {
    {
        auto h = header().new_();
        h->show(true);
    }
    // Leaving the block released the instance without hide(), so its destruction must unsubscribe.
    // Otherwise the decrement below would call into an object that is gone.
    EXPECT_EQ(strength().listnersTable().size(), 0u);
    strength().decrement(30);
}

TEST_F(HeaderTest, RenderedWithButtonsAndFooter) {
    auto h = header().new_();
    auto f = footer().new_();
    h->show(true);
    f->show();
    shot("header-no-experience");
    // The meter is centred at x 225 with its bottom at 88, so this point lies on it once it is
    // shown. A changed colour shows that it was really drawn, not merely flagged visible.
    const auto meterBefore = pixel(225, 60);
    experience().increment(5);
    strength().decrement(30);
    h->updateTimer("1:30", "12:05");
    shot("header-with-buttons");
    const auto meterAfter = pixel(225, 60);
    EXPECT_NE(std::tie(meterBefore.r, meterBefore.g, meterBefore.b),
              std::tie(meterAfter.r, meterAfter.g, meterAfter.b));
    h->hide();
    h->show(false);
    shot("header-without-buttons");
}

// With no picture in the options the badge draws a circle, and the digit group is centred on it
// whatever its width. With a picture, x and y move the digits away from its centre, here by 4 and
// -2.
TEST_F(HeaderTest, ABadgeCentresItsDigitsOnItsCircle) {
    badge::BadgeOptions o;
    o.str = "12";
    auto b = badge::newImage(o);
    ASSERT_EQ(b->background->type, platform::NodeType::Circle);
    EXPECT_DOUBLE_EQ(b->background->width, 2 * badge::kCircleRadius);
    auto circle = b->background->contentBounds();
    auto digits = b->digits->contentBounds();
    EXPECT_NEAR((circle.xMin + circle.xMax) / 2, (digits.xMin + digits.xMax) / 2, 1e-9);
    EXPECT_NEAR((circle.yMin + circle.yMax) / 2, (digits.yMin + digits.yMax) / 2, 1e-9);
    EXPECT_EQ(picturesOf(*b->digits), (std::vector<std::string>{"Images/badge/1.png", "Images/badge/2.png"}));

    // A new text replaces the old digit pictures instead of adding to them, and a number is
    // accepted as well as a string.
    b->text(7);
    EXPECT_EQ(picturesOf(*b->digits), std::vector<std::string>{"Images/badge/7.png"});

    o.str = "3";
    o.x = 4;
    o.y = -2;
    o.image = "Images/play/share.png";
    auto moved = badge::newImage(o);
    ASSERT_EQ(moved->background->type, platform::NodeType::Image);
    auto pic = moved->background->contentBounds();
    auto d = moved->digits->contentBounds();
    EXPECT_NEAR((pic.xMin + pic.xMax) / 2 + 4, (d.xMin + d.xMax) / 2, 1e-9);
    EXPECT_NEAR((pic.yMin + pic.yMax) / 2 - 2, (d.yMin + d.yMax) / 2, 1e-9);
}

}  // namespace
