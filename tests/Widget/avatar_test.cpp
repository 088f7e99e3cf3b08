// The girlfriend figure: looks, voices, remarks and the evolution animation.
#include "Widget/avatar.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/hud_fixture.hpp"

using namespace kumori;
using nlohmann::json;

namespace {

// Records the figure's events and reads its public state through small helpers: the picture path,
// the bubble's text and the voice files in the sound history. Tests work on the shared avatar(),
// so loops that create it repeatedly destroy it before the next case.
class AvatarTest : public HudTest {
protected:
    std::vector<Event> events;
    Listener onEvent = makeListener([this](const Event& e) { events.push_back(e); });

    void SetUp() override {
        HudTest::SetUp();
        avatar().addEventListener(onEvent);
    }

    std::string figurePath() const {
        // dynamic_cast gives null both for a missing figure and for one that is not an image, so
        // either case yields an empty path.
        auto* img = dynamic_cast<platform::ImageObject*>(avatar().avatar.get());
        return img ? img->path : "";
    }
    // Returns the first text child of the bubble, or an empty string when there is no bubble.
    std::string bubbleText() const {
        if (!avatar().commentGroup) return "";
        for (const auto& c : avatar().commentGroup->children())
            if (c->type == platform::NodeType::Text) return static_cast<platform::TextObject&>(*c).text();
        return "";
    }
    bool isRemark(const std::string& text) const {
        const auto& all = avatar_model().comment();
        return std::find(all.begin(), all.end(), text) != all.end();
    }
    // Voice line numbers played so far.
    std::vector<int> voices() const {
        std::vector<int> out;
        // A path counts only if it starts with this prefix. stoi stops at the first character that
        // is not a digit, so a file name such as 12.mp3 gives 12.
        const std::string prefix = "Audio/Kiriya/";
        for (const auto& p : played())
            if (p.rfind(prefix, 0) == 0) out.push_back(std::stoi(p.substr(prefix.size())));
        return out;
    }
    void tapFigure() {
        // The bounds are read at the time of the tap, so it hits the middle even while the figure
        // bobs or stands in a moved group.
        auto b = avatar().avatar->contentBounds();
        platform::Stage::get().tap((b.xMin + b.xMax) / 2, (b.yMin + b.yMax) / 2);
    }
};

TEST_F(AvatarTest, CreateShowsTheRecordsLookAtLeastOne) {
    const struct {
        double level;
        const char* picture;
    } cases[] = {
        {0, "Images/avatar/negative_01.png"},    {-4, "Images/avatar/negative_01.png"},
        {9, "Images/avatar/negative_09.png"},    {14, "Images/avatar/negative_14.png"},
        {1e12, "Images/avatar/negative_18.png"},  // a broken record, far beyond any int
    };
    // Levels below 1 are raised to look 1, and a level past the last look ends at 18; those
    // between pass through, with two digits in the file name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        playerInfo().set("level", c.level);
        avatar().create();
        EXPECT_EQ(figurePath(), c.picture);
        EXPECT_EQ(avatar().image, c.picture);
        EXPECT_EQ(avatar().status, "alive");
        avatar().destroy();
    }
    // The stored level is still 1e12 from the last case and would give look 18, so picture 17
    // proves that the argument wins over the record.
    avatar().create(17, true);
    EXPECT_EQ(figurePath(), "Images/avatar/negative_17.png");
}

TEST_F(AvatarTest, TheFigureAppearsAfterAPauseAndBobs) {
    auto group = avatar().create();
    auto figure = avatar().avatar;
    EXPECT_DOUBLE_EQ(figure->x, globals().W / 2);
    EXPECT_DOUBLE_EQ(figure->y, Avatar::kFigureY);
    // The checks at 280 and 320 ms bracket the end of the pause, which allows for frame steps.
    advance(280);
    EXPECT_FALSE(figure->isVisible);
    advance(40);
    EXPECT_TRUE(figure->isVisible);
    advance(1000);
    // Bobbing legs last 1000 ms: the checks at 1320, 2320 and 3320 ms find the figure 5 units off,
    // back at its base, and 5 off again.
    EXPECT_NEAR(figure->y, Avatar::kFigureY + 5, 0.01);
    advance(1000);
    EXPECT_NEAR(figure->y, Avatar::kFigureY, 0.01);
    advance(1000);
    EXPECT_NEAR(figure->y, Avatar::kFigureY + 5, 0.01);

    // A figure replaced before it appears never shows or bobs.
    avatar().changeStatus(3);
    EXPECT_TRUE(figure->removed());
    // "dead" does not mean hidden: the replacement figure still appears after its own pause.
    EXPECT_EQ(avatar().status, "dead");
    advance(400);
    EXPECT_TRUE(avatar().avatar->isVisible);
}

TEST_F(AvatarTest, ATapPlaysAVoiceOfTheLookAndShowsARemarkUnlessVoiceOnly) {
    const struct {
        int look;
        int lowest, highest;
    } ranges[] = {
        {1, 1, 8}, {8, 1, 8}, {9, 9, 16}, {12, 9, 16}, {13, 17, 38}, {18, 17, 38},
    };
    for (bool voiceOnly : {false, true}) {
        for (const auto& r : ranges) {
            SCOPED_TRACE(testing::Message() << "look " << r.look << (voiceOnly ? " on the card" : ""));
            // Clears the sound history, so the 12 voices counted below belong to this look alone.
            platform::audio::Audio::get().reset();
            avatar().create(r.look, voiceOnly);
            // The figure is invisible for roughly the first 300 ms, so the taps wait until it has
            // appeared.
            advance(400);
            for (int i = 0; i < 12; ++i) tapFigure();
            auto v = voices();
            ASSERT_EQ(v.size(), 12u);
            // The looks tested sit at the edges of their groups: 1 to 8 use voices 1 to 8, 9 to 12
            // use 9 to 16, and 13 to 18 use 17 to 38.
            for (int n : v) {
                EXPECT_GE(n, r.lowest);
                EXPECT_LE(n, r.highest);
            }
            if (voiceOnly) {
                EXPECT_FALSE(avatar().commentGroup);
            } else {
                EXPECT_TRUE(isRemark(bubbleText())) << bubbleText();
            }
            avatar().destroy();
        }
    }
}

TEST_F(AvatarTest, TheBubbleHangsAboveTheMiddleAndGrows) {
    avatar().create();
    avatar().showBubble("");
    // An empty text is replaced by this default remark.
    EXPECT_EQ(bubbleText(), "ファイトだよっ！");
    auto bubble = avatar().commentGroup;
    EXPECT_DOUBLE_EQ(bubble->x, globals().W / 2);
    EXPECT_DOUBLE_EQ(bubble->y, globals().H / 2 - 140);
    EXPECT_DOUBLE_EQ(bubble->xScale, 0.2);
    advance(520);
    EXPECT_DOUBLE_EQ(bubble->xScale, 1);
    auto b = bubble->contentBounds();
    EXPECT_NEAR((b.xMin + b.xMax) / 2, globals().W / 2, 1);
    // The bubble's y is its top edge, so it grows downwards from 140 above the middle of the
    // screen.
    EXPECT_NEAR(b.yMin, globals().H / 2 - 140, 1);
}

// The play view stands her group at 65 % of the width and raises it: the
// bubble must still hang from the screen's centre line and stay inside it.
TEST_F(AvatarTest, TheBubbleStaysCentredOnTheScreenWhenHerGroupStandsOffCentre) {
    auto holder = platform::newGroup(nullptr);
    // The figure already stands at W / 2 inside its group, so only the difference is added: for a
    // width of 640, 416 - 320 = 96.
    holder->x = globals().W * 0.65 - globals().W / 2;
    holder->y = globals().H / 2 - Avatar::kFigureY;
    holder->insert(avatar().create());
    avatar().showBubble("なんでもない。…なんでもないってば");
    advance(520);
    auto b = avatar().commentGroup->contentBounds();
    EXPECT_NEAR((b.xMin + b.xMax) / 2, globals().W / 2, 1);
    EXPECT_NEAR(b.yMin, globals().H / 2 - 140, 1);  // 140 above the middle of the screen
    EXPECT_GE(b.xMin, 0);
    EXPECT_LE(b.xMax, globals().W);
    avatar().destroy();
    holder->removeSelf();
}

TEST_F(AvatarTest, TheRemarkCycleTalksWhileAliveAndStopsForGood) {
    avatar().create();
    avatar().comment();
    int remarks = 0;
    std::weak_ptr<platform::Group> last = avatar().commentGroup;  // a weak hold keeps addresses apart
    if (avatar().commentGroup) ++remarks;
    for (int s = 0; s < 400; ++s) {
        advance(1000);
        // An expired weak pointer locks to null, so a new bubble differs from it and is counted,
        // while one that stays up for several seconds is counted once.
        if (avatar().commentGroup && avatar().commentGroup != last.lock()) {
            ++remarks;
            EXPECT_TRUE(isRemark(bubbleText()));
        }
        last = avatar().commentGroup;
    }
    // One attempt in ten seconds, each even draw a remark.
    EXPECT_GT(remarks, 8);
    // 400 seconds hold about 40 attempts, and about half of them speak, so some 20 remarks are
    // expected; the wide bounds absorb the spread of random draws.
    EXPECT_LT(remarks, 35);

    avatar().stopComment();
    EXPECT_EQ(avatar().status, "dead");
    EXPECT_FALSE(avatar().commentGroup);
    advance(200000);
    EXPECT_FALSE(avatar().commentGroup);

    // A restarted cycle while dead shows nothing; taps still talk.
    avatar().comment();
    advance(100000);
    EXPECT_FALSE(avatar().commentGroup);
    // A tap does not look at the status, so it brings up a remark even while the cycle is silent.
    tapFigure();
    EXPECT_TRUE(isRemark(bubbleText()));
}

TEST_F(AvatarTest, ACycleStopsEvenBeforeItsFirstTickAndOnlyOneRuns) {
    avatar().create();
    avatar().comment();
    avatar().stopComment();
    EXPECT_FALSE(avatar().cycleRunning());
    advance(100000);
    EXPECT_FALSE(avatar().commentGroup);

    avatar().create();
    avatar().comment();
    advance(3000);
    avatar().comment();  // replaces the running cycle
    // A single stop has to be enough: had the second comment() left the first cycle running,
    // remarks would still appear in the 100 seconds below.
    avatar().stopComment();
    EXPECT_FALSE(avatar().cycleRunning());
    const auto before = platform::Timers::get().pending();
    advance(100000);
    EXPECT_FALSE(avatar().commentGroup);
    // An equal count before and after shows that no leftover timer ran out or started another in
    // the meantime.
    EXPECT_EQ(platform::Timers::get().pending(), before);
}

TEST_F(AvatarTest, ReplacingTheFigureEndsThePeriodicRemarks) {
    avatar().create();
    avatar().comment();
    advance(2000);
    avatar().changeStatus(4);
    EXPECT_EQ(avatar().status, "dead");
    EXPECT_FALSE(avatar().cycleRunning());
    EXPECT_EQ(figurePath(), "Images/avatar/negative_04.png");
}

TEST_F(AvatarTest, DestroyLeavesNothingRunning) {
    // Holding the group lets the test ask removed() after destroy has dropped it.
    auto group = avatar().create();
    avatar().comment();
    avatar().showBubble("x");
    avatar().destroy();
    EXPECT_TRUE(group->removed());
    EXPECT_FALSE(avatar().commentGroup);
    EXPECT_FALSE(avatar().cycleRunning());
    // Long enough for a remark attempt or an unfinished bubble animation to put something back on
    // the stage.
    advance(30000);
    EXPECT_EQ(platform::Stage::get().root()->numChildren(), 0u);
    // A second destroy has nothing left to remove and must be harmless.
    avatar().destroy();
    avatar().changeStatus();  // no group: nothing to draw into
    EXPECT_FALSE(avatar().avatar);
}

TEST_F(AvatarTest, WithoutAnEvolutionTheFinishComesAtOnce) {
    // Each row rules out an evolution: levels 1 and 0 have no earlier look, 19 lies past the last
    // look, and phases 14 and 15 are too late. Level 14 does evolve at phase 7 in the next test,
    // so there the phase decides.
    const struct { double level, phase; } cases[] = {{1, 5}, {0, 5}, {14, 14}, {5, 15}, {19, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << " phase " << c.phase);
        events.clear();
        platform::audio::Audio::get().reset();
        playerInfo().set("level", c.level);
        playerInfo().set("storyPhase", c.phase);
        avatar().create();
        avatar().evolutionAvatar();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0]["name"], "avatar-evolutionAvatar-finish");
        // Both outcomes send the same event name; only a real evolution adds this key, so a
        // listener can tell them apart by it.
        EXPECT_FALSE(events[0].contains("evolution"));
        EXPECT_FALSE(avatar().avatar);
        EXPECT_FALSE(avatar().evolutionGroup);
        EXPECT_TRUE(played().empty());
        avatar().destroy();
    }
}

TEST_F(AvatarTest, TheEvolutionShowsThePreviousLookBlinkingThenReports) {
    // The look shown is the one before the level, but never above 12: level 2 shows 1 and 12 shows
    // 11, while 13, 14 and 18 all show 12.
    const struct { int level, shown; } cases[] = {{14, 12}, {13, 12}, {18, 12}, {2, 1}, {12, 11}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        events.clear();
        platform::audio::Audio::get().reset();
        playerInfo().set("level", c.level);
        playerInfo().set("storyPhase", 7);
        avatar().create();
        advance(400);
        avatar().comment();
        avatar().evolutionAvatar();
        // The animation takes the place of the figure and her bubble, so both must be gone as soon
        // as it starts.
        EXPECT_FALSE(avatar().avatar);
        EXPECT_FALSE(avatar().commentGroup);
        ASSERT_TRUE(avatar().evolutionGroup);
        auto pictures = picturesOf(*avatar().evolutionGroup);
        EXPECT_NE(std::find(pictures.begin(), pictures.end(), "Images/" + Avatar::imagePath(c.shown)), pictures.end());
        EXPECT_NE(std::find(pictures.begin(), pictures.end(), "Images/evolution/title.png"), pictures.end());
        EXPECT_EQ(played(), std::vector<std::string>{"Audio/evolution.mp3"});
        // The finish event falls between 7100 and 7300 ms; until then the list must stay empty.
        advance(7100);
        EXPECT_TRUE(events.empty());
        advance(200);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0]["evolution"], true);
        EXPECT_FALSE(avatar().evolutionGroup);
        avatar().destroy();
    }
}

TEST_F(AvatarTest, TheEvolutionBlinksSixTimesAndTakesNoTaps) {
    playerInfo().set("level", 14);
    avatar().create();
    advance(400);
    bool below = false;
    auto under = platform::newRect(nullptr, 320, 568, 640, 1136);
    // The assignment yields true, so the handler records the tap and reports it as handled at
    // once.
    under->addTap([&](const platform::TapEvent&) { return below = true; });
    // Sent to the back so that the animation lies above it; a tap that passed through would set
    // the flag.
    under->toBack();
    avatar().evolutionAvatar();
    platform::Stage::get().tap(320, 600);
    EXPECT_FALSE(below);

    // Find the previous look in the animation and watch its opacity.
    platform::ObjectPtr figure;
    for (const auto& c : avatar().evolutionGroup->children())
        if (auto* img = dynamic_cast<platform::ImageObject*>(c.get());
            img && img->path.find("negative_12") != std::string::npos)
            figure = c;
    ASSERT_TRUE(figure);
    const double y0 = figure->y;
    // The figure hops once before it blinks: 10 units up after 100 ms and back at 200 ms.
    advance(100);
    EXPECT_NEAR(figure->y, y0 - 10, 2);
    advance(100);
    EXPECT_NEAR(figure->y, y0, 2);

    int fadeOuts = 0;
    bool low = false;
    // Starts at 200 because the two advances above have already used that much of the animation.
    double t = 200;
    while (t < 7000) {
        advance(1000.0 / 60);
        t += 1000.0 / 60;
        // The 20 ms window is wider than one frame of about 16.7 ms, so at least one frame falls
        // inside it.
        if (t > 1500 && t < 1520 && std::getenv("KUMORI_SHOTS")) shot("evolution-mid-way");
        // Two thresholds keep a fade that spans many frames from being counted twice: after a drop
        // below 0.05, the opacity must rise above 0.95 before the next drop counts.
        if (!low && figure->alpha < 0.05) {
            low = true;
            ++fadeOuts;
        } else if (low && figure->alpha > 0.95) {
            low = false;
        }
    }
    EXPECT_EQ(fadeOuts, 6);
    EXPECT_DOUBLE_EQ(figure->alpha, 1);
}

TEST_F(AvatarTest, RenderedAtLookOneAndFourteenWithHerBubble) {
    for (int look : {1, 14}) {
        playerInfo().set("level", look);
        avatar().create();
        avatar().showBubble(avatar_model().comment().at(static_cast<size_t>(look)));
        // 600 ms covers both the pause before the figure appears and the bubble's growth, which is
        // complete by 520 ms.
        advance(600);
        shot("avatar-look-" + std::to_string(look));
        // The figure is drawn: the pixel at her middle is not the black stage.
        const auto p = pixel(320, 636);
        EXPECT_GT(p.r + p.g + p.b, 0);
        avatar().destroy();
    }
}

}  // namespace
