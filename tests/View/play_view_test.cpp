// The play screen drawn with the real pictures and fonts: what each element
// reports when tapped, the timings of its animations, and that the shipped
// reply texts fit their panels. With KUMORI_SHOTS=DIR set, each popup is
// also saved there as a PNG to look at.
#include "View/play_view.hpp"

#include <SDL2/SDL_image.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Widget/avatar.hpp"
#include "Service/experience.hpp"
#include "Widget/footer.hpp"
#include "Widget/header.hpp"
#include "Service/playerInfo.hpp"
#include "Service/sound.hpp"
#include "Service/strength.hpp"
#include "Model/story_model.hpp"
#include "Module/globals.hpp"
#include "View/album_view.hpp"
#include "platform/audio/audio.hpp"
#include "platform/media/capture.hpp"
#include "platform/media/fonts.hpp"
#include "platform/media/output.hpp"
#include "support/platform_fixture.hpp"

namespace {

using kumori::Event;
using kumori::play_view;
using kumori::PlayView;
using nlohmann::json;
using platform::Stage;

// The two entries differ in id and text, so a test can tell which one an event carried. The second
// has no res_title.
const json kEntry1 = {{"id", 7},
                      {"action", "元気出して！"},
                      {"response", "元気って、どこで売ってるの…？"},
                      {"res_title", "元気の通販"},
                      {"is_check", 0}};
const json kEntry2 = {{"id", 9}, {"action", "今日もかわいいね"}, {"response", "…昨日は？"}, {"is_check", 0}};

// Base of the play screen tests: it records the view's events, finds elements by name or picture
// path, and taps them through the stage as a finger would.
class PlayViewTest : public PlatformTest {
protected:
    std::vector<Event> events;
    kumori::Listener recorder = kumori::makeListener([this](const Event& e) { events.push_back(e); });
    // Stays null unless a picture is asked for, so ordinary runs set up no rendering.
    std::unique_ptr<platform::media::HeadlessScreen> screen;
    double W = 640, H = 1136;

    void SetUp() override {
        PlatformTest::SetUp();
        // Positions and bounds in these tests depend on the sizes of the real pictures, so
        // resources are read from the project's own directory.
        platform::Files::get().setDirectory(platform::BaseDir::Resource, KUMORI_RESOURCE_DIR);
        // Fonts come before the measuring hooks. A failure here ends the set-up, as the text
        // bounds checked later would mean nothing.
        ASSERT_TRUE(platform::media::initFonts());
        platform::media::installMeasureHooks();
        platform::audio::Audio::get().open(true);
        play_view().addEventListener(recorder);
        // Read after the base set-up and kept for the test, so expected positions follow the
        // screen size in use.
        W = kumori::globals().W;
        H = kumori::globals().H;
    }
    void TearDown() override {
        // The screen is released before the base class takes the platform down.
        screen.reset();
        PlatformTest::TearDown();
    }

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        // An event without a name is listed as an empty string instead of throwing.
        for (const auto& e : events) out.push_back(e.value("name", ""));
        return out;
    }
    const Event* last(const std::string& name) const {
        // Searches from the newest event backwards. The pointer refers into `events`, so the next
        // recorded event or a clear can make it invalid.
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->value("name", "") == name) return &*it;
        return nullptr;
    }
    size_t count(const std::string& name) const {
        size_t n = 0;
        for (const auto& e : events) n += e.value("name", "") == name;
        return n;
    }
    std::vector<std::string> sounds() const {
        std::vector<std::string> out;
        // The audio history is not emptied by `events.clear()`, so sound counts add up over a
        // whole test.
        for (const auto& r : platform::audio::Audio::get().history()) out.push_back(r.path);
        return out;
    }
    size_t pushes() const {
        size_t n = 0;
        for (const auto& p : sounds()) n += p.ends_with("push.mp3");
        return n;
    }

    // A picture of `group` named by its path's tail.
    static platform::DisplayObject* findPicture(const platform::Group& g, const std::string& tail) {
        // Goes depth first in child order and returns the first path that ends in `tail`. A longer
        // tail is needed where two pictures share a file name.
        for (const auto& c : g.children()) {
            if (c->type == platform::NodeType::Image && static_cast<platform::ImageObject&>(*c).path.ends_with(tail))
                return c.get();
            if (c->type == platform::NodeType::Group)
                if (auto* found = findPicture(static_cast<platform::Group&>(*c), tail)) return found;
        }
        return nullptr;
    }
    static platform::DisplayObject* findNamed(const platform::Group& g, const std::string& name) {
        for (const auto& c : g.children()) {
            // A child's own name is tested before its children are searched, and the first match
            // wins. Names such as "title" occur in more than one popup, so tests search from the
            // popup rather than the screen.
            if (c->name == name) return c.get();
            if (c->type == platform::NodeType::Group)
                if (auto* found = findNamed(static_cast<platform::Group&>(*c), name)) return found;
        }
        return nullptr;
    }
    static void centreOf(const platform::DisplayObject* o, double& x, double& y) {
        auto b = o->contentBounds();
        x = (b.xMin + b.xMax) / 2;
        y = (b.yMin + b.yMax) / 2;
    }
    void tapNamed(const platform::Group& g, const std::string& name) {
        auto* o = findNamed(g, name);
        // A failed assert leaves this helper alone, and the calling test goes on. The tests
        // therefore also check the events that follow.
        ASSERT_NE(o, nullptr) << name;
        double x, y;
        centreOf(o, x, y);
        // The tap goes through the stage at the element's centre, not to the element itself.
        // Whatever lies above it there can take the tap, which is what the shielding tests rely
        // on.
        Stage::get().tap(x, y);
    }

    void shot(const std::string& name) {
        const char* dir = std::getenv("KUMORI_SHOTS");
        // An unset or empty variable means no pictures are wanted.
        if (!dir || !*dir) return;
        std::filesystem::create_directories(dir);
        if (!screen) screen = std::make_unique<platform::media::HeadlessScreen>();
        // The output is active just for this frame and is unset below, so nothing keeps a pointer
        // to it after the tear-down resets the screen.
        platform::media::setActiveOutput(screen.get());
        ASSERT_TRUE(screen->renderFrame());
        EXPECT_TRUE(platform::media::screenshotPng((std::filesystem::path(dir) / (name + ".png")).string()));
        platform::media::setActiveOutput(nullptr);
    }

    // The screen with two replies slid in.
    void ready() {
        ASSERT_NE(play_view().create(), nullptr);
        play_view().reloadCommand(kEntry1, kEntry2);
        // Sliding in and unfolding take a little over 600 ms together, so after 700 the buttons
        // have their full size and final place.
        advance(700);
        // Drops the event of the creation, so tests can count from zero.
        events.clear();
    }
};

TEST_F(PlayViewTest, CreateBuildsOnceAndAgainAfterDestroy) {
    // Holding the first screen lets the test ask whether it was removed. It also keeps its address
    // in use, so the comparison with the second screen is a real one.
    auto first = play_view().create();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(names(), std::vector<std::string>{"play_view-create-finish"});
    // Null tells the caller that a screen is already up. No second finish event is sent either.
    EXPECT_EQ(play_view().create(), nullptr);
    EXPECT_EQ(count("play_view-create-finish"), 1u);

    size_t screens = 0;
    for (const auto& c : Stage::get().root()->children()) screens += c->name == "play_view";
    EXPECT_EQ(screens, 1u);
    // One playing track shows that the refused second create did not start the music again. The
    // assert also guards the index below.
    ASSERT_EQ(platform::audio::Audio::get().playing().size(), 1u);
    EXPECT_TRUE(platform::audio::Audio::get().playing()[0].path.ends_with("home.mp3"));
    EXPECT_TRUE(platform::audio::Audio::get().playing()[0].loop);

    play_view().destroy();
    EXPECT_TRUE(first->removed());
    EXPECT_EQ(play_view().group, nullptr);
    auto second = play_view().create();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(count("play_view-create-finish"), 2u);
}

TEST_F(PlayViewTest, LayersLieInTheirOrderBottomFirst) {
    auto g = play_view().create();
    auto& v = play_view();
    // Child order is drawing order, bottom first. Comparing the whole list catches a layer that is
    // missing or added as well as one out of place.
    std::vector<platform::DisplayObject*> order;
    for (const auto& c : g->children()) order.push_back(c.get());
    std::vector<platform::DisplayObject*> want{
        v.background.get(), v.flash1.get(), v.flash2.get(),  v.avatarLayer.get(), v.headerLayer.get(),
        v.panel1.get(),     v.panel2.get(), v.button1.get(), v.button2.get(),     v.footerLayer.get()};
    EXPECT_EQ(order, want);
    // The flashes are part of the screen from the start but stay transparent until a level up.
    EXPECT_EQ(v.flash1->alpha, 0);
    EXPECT_EQ(v.flash2->alpha, 0);
    // On a height of 1136 the reply panels lie at 661 and 801.
    EXPECT_EQ(v.panel1->y, H - 475);
    EXPECT_EQ(v.panel2->y, H - 335);
}

TEST_F(PlayViewTest, ReplyTextsFollowTheStoryModel) {
    play_view().create();
    EXPECT_EQ(play_view().text1->text(), "select1");
    EXPECT_EQ(play_view().text2->text(), "select2");

    // A missing action, a null action and a null entry lead to the same fallback, numbered by the
    // slot: "Command1" above, "Command2" below.
    struct Case {
        json value1, value2;
        std::string text1, text2;
    };
    const Case cases[] = {
        {kEntry1, kEntry2, "元気出して！", "今日もかわいいね"},
        {{{"id", 3}}, {{"id", 4}, {"action", nullptr}}, "Command1", "Command2"},
        {nullptr, kEntry1, "Command1", "元気出して！"},
    };
    for (const auto& c : cases) {
        // Sent through the model rather than by calling the view, so the view's subscription is
        // tested too.
        kumori::story_model().dispatchEvent(
            {{"name", "story_model-loadAction-finish"}, {"value1", c.value1}, {"value2", c.value2}});
        EXPECT_EQ(play_view().text1->text(), c.text1);
        EXPECT_EQ(play_view().text2->text(), c.text2);
        // The entry is kept as it came, even when the label had to fall back, because a tap
        // reports this value.
        EXPECT_EQ(play_view().params1, c.value1);
        EXPECT_EQ(play_view().params2, c.value2);
    }

    // A new story model (as after a reset) is followed as well.
    kumori::resetStoryModel();
    // Fetching the view is enough for it to follow the new model. Without this call nothing would
    // connect the two before the event is sent.
    play_view();
    kumori::story_model().dispatchEvent(
        {{"name", "story_model-loadAction-finish"}, {"value1", kEntry2}, {"value2", kEntry1}});
    EXPECT_EQ(play_view().text1->text(), "今日もかわいいね");
}

TEST_F(PlayViewTest, RepliesSlideInThenUnfold) {
    play_view().create();
    auto& v = play_view();
    v.reloadCommand(kEntry1, kEntry2);
    // At a width of 640 the upper panel starts at 960 and the lower one at -320. Both end at 320.
    EXPECT_EQ(v.panel1->x, W / 2 + W);
    EXPECT_EQ(v.panel2->x, W / 2 - W);
    EXPECT_LT(v.button1->x, 0);
    EXPECT_GT(v.button2->x, W);
    for (auto* o : {v.panel1.get(), v.panel2.get(), v.button1.get(), v.button2.get()})
        EXPECT_DOUBLE_EQ(o->yScale, 0.01);

    // The first stage of 300 ms moves the pieces sideways. The unfolding follows it, so the places
    // are final here while the height is not.
    advance(310);
    EXPECT_EQ(v.panel1->x, W / 2);
    EXPECT_EQ(v.panel2->x, W / 2);
    // The buttons settle at 170 and 470 on a 640 wide screen.
    EXPECT_EQ(v.button1->x, W / 2 - 150);
    EXPECT_EQ(v.button2->x, W / 2 + 150);
    EXPECT_LT(v.panel1->yScale, 1);

    advance(310);
    for (auto* o : {v.panel1.get(), v.panel2.get(), v.button1.get(), v.button2.get()}) EXPECT_EQ(o->yScale, 1);

    // A second pair while the first still slides starts over from the sides.
    v.reloadCommand(kEntry2, kEntry1);
    // Breaks off the first slide on its way. Its leftover transitions must not pull the panels
    // away from the new start or end.
    advance(100);
    v.reloadCommand(kEntry1, kEntry2);
    EXPECT_EQ(v.panel1->x, W / 2 + W);
    advance(700);
    EXPECT_EQ(v.panel1->x, W / 2);
    EXPECT_EQ(v.panel1->yScale, 1);
    shot("play_screen");
}

TEST_F(PlayViewTest, ReplyButtonReportsItsEntry) {
    ready();
    struct Case {
        std::string button;
        json entry;
    };
    for (const auto& c : {Case{"select1", kEntry1}, Case{"select2", kEntry2}}) {
        // Cleared per button, so the single event found below belongs to this tap.
        events.clear();
        tapNamed(*play_view().group, c.button);
        ASSERT_EQ(events.size(), 1u) << c.button;
        const Event& e = events[0];
        EXPECT_EQ(e["name"], "play_view-tapEventListener");
        EXPECT_EQ(e["value"], "select");
        EXPECT_EQ(e["params"], c.entry);
        // The target names the button and carries the entry as well, so a listener can tell which
        // of the two replies was chosen.
        EXPECT_EQ(e["target"]["type"], c.button);
        EXPECT_EQ(e["target"]["params"], c.entry);
    }
    // One push sound for each of the two taps.
    EXPECT_EQ(pushes(), 2u);

    // Hidden panels leave the buttons working.
    play_view().hideSelectBtn();
    // Hiding concerns the panels with the texts. The tap areas are separate objects and stay
    // visible, so they still answer.
    EXPECT_FALSE(play_view().panel1->isVisible);
    EXPECT_FALSE(play_view().panel2->isVisible);
    EXPECT_TRUE(play_view().button1->isVisible);
    events.clear();
    tapNamed(*play_view().group, "select1");
    EXPECT_EQ(count("play_view-tapEventListener"), 1u);
    play_view().showSelectBtn();
    EXPECT_TRUE(play_view().panel1->isVisible);
}

TEST_F(PlayViewTest, ConfirmPopupAnswersAndShieldsTheScreen) {
    ready();
    auto& v = play_view();
    v.showConfirmPopup("select2", kEntry2);
    auto popup = v.confirmPopup;
    ASSERT_NE(popup, nullptr);
    // The second call has to leave the first popup and its entry in place, as the "yes" below
    // still gives the second entry.
    v.showConfirmPopup("select1", kEntry1);  // already up
    EXPECT_EQ(v.confirmPopup, popup);
    // The popup fades in: fully transparent at first, opaque within 310 ms.
    EXPECT_EQ(popup->alpha, 0);
    advance(310);
    EXPECT_EQ(popup->alpha, 1);
    EXPECT_NE(findPicture(*popup, "director/select2.png"), nullptr);
    shot("confirm_popup");

    // The reply buttons below do not react (tapped at the foot of a reply
    // button's tap area, below the popup's own areas).
    Stage::get().tap(W / 2 - 150, H - PlayView::kButtonRise + 44);
    // Nothing recorded means that the popup swallowed the tap above the reply button.
    EXPECT_TRUE(events.empty());

    tapNamed(*popup, "no");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["type"], "no");
    // A refusal carries no entry, so nobody can act on a reply that was turned down.
    EXPECT_FALSE(events[0].contains("value"));
    // The popup is still up after "no". Answering does not close it, that is left to
    // `hideConfirmPopup`.
    tapNamed(*popup, "yes");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1]["type"], "yes");
    EXPECT_EQ(events[1]["value"], kEntry2);

    // Fading out: a second "yes" is not reported; then it is gone.
    v.hideConfirmPopup();
    // The member is cleared at once while the picture goes on fading for up to 260 ms. The local
    // `popup` keeps it reachable for the tap.
    EXPECT_EQ(v.confirmPopup, nullptr);
    tapNamed(*popup, "yes");
    EXPECT_EQ(events.size(), 2u);
    advance(260);
    EXPECT_TRUE(popup->removed());
    v.hideConfirmPopup();  // nothing shown: nothing happens

    // Without an action the popup reads "select".
    v.showConfirmPopup("select1", json{{"id", 2}});
    EXPECT_NE(findPicture(*v.confirmPopup, "director/select1.png"), nullptr);
    // The label sits in a group inside the popup, so the search looks one level down for a text
    // that reads "select".
    bool found = false;
    for (const auto& c : v.confirmPopup->children())
        if (c->type == platform::NodeType::Group)
            for (const auto& t : static_cast<platform::Group&>(*c).children())
                if (t->type == platform::NodeType::Text)
                    found |= static_cast<platform::TextObject&>(*t).text() == "select";
    EXPECT_TRUE(found);
}

TEST_F(PlayViewTest, LoadingModalReportsAfterFourSecondsWhateverIsTapped) {
    ready();
    auto& v = play_view();
    v.showLoadingModal(kEntry1);
    // Ignored while a modal is up, so the report at the end still carries the first entry.
    v.showLoadingModal(kEntry2);  // already up
    auto* hand = findNamed(*v.loadingModal, "hand");
    ASSERT_NE(hand, nullptr);
    EXPECT_EQ(hand->rotation, -10);
    // The hand swings from -10 to 10 degrees in one second and back in the next: 10 after 1 s, 10
    // again after 3 s and -10 after 4 s.
    advance(1000);
    EXPECT_NEAR(hand->rotation, 10, 0.5);
    shot("loading_modal");
    // Neither a tap over a reply button nor one in the middle may send an event or shorten the
    // wait.
    Stage::get().tap(W / 2 - 150, H - PlayView::kButtonRise);
    Stage::get().tap(W / 2, H / 2);
    advance(2000);
    EXPECT_NEAR(hand->rotation, 10, 0.5);
    EXPECT_TRUE(events.empty()) << json(events).dump();
    advance(950);  // frames of 1/60 s: 3.95 s
    EXPECT_TRUE(events.empty());
    // Takes the total from 3.95 s to 4.01 s, just past the report.
    advance(60);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["name"], "play_view-showLoadingModal-finished");
    EXPECT_EQ(events[0]["value"], kEntry1);
    EXPECT_NEAR(hand->rotation, -10, 0.5);
    // The report comes once, although the modal stays up until it is hidden.
    advance(5000);
    EXPECT_EQ(events.size(), 1u);
    v.hideLoadingModal();
    EXPECT_EQ(v.loadingModal, nullptr);

    // Hidden early, or the screen left: no report comes.
    v.showLoadingModal(kEntry1);
    advance(1000);
    v.hideLoadingModal();
    // Shown again after an early hide. The wait of the first modal and that of the second must
    // both be cancelled, so after five more seconds the count is still 1.
    v.showLoadingModal(kEntry2);
    advance(500);
    v.destroy();
    advance(5000);
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(PlayViewTest, SuccessPopupPulsesAndCloses) {
    ready();
    auto& v = play_view();
    v.showSuccessResponse();
    auto popup = v.successPopup;
    auto* title = findNamed(*popup, "title");
    ASSERT_NE(title, nullptr);
    // The title begins enlarged and shrinks to its normal size while it fades in. At 300 ms it is
    // between the two states, at 1100 ms settled.
    EXPECT_DOUBLE_EQ(title->xScale, 1.2);
    advance(300);
    EXPECT_GT(title->xScale, 1);
    EXPECT_LT(title->alpha, 1);
    advance(800);
    EXPECT_EQ(title->xScale, 1);
    EXPECT_EQ(title->alpha, 1);
    shot("success_popup");
    tapNamed(*popup, "success");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["name"], "play_view-closeBtn-tap");
    EXPECT_EQ(events[0]["value"], "success");
    v.hideSuccessResponse();
    // This popup is gone at once, without the fade of the confirm popup.
    EXPECT_TRUE(popup->removed());
    EXPECT_EQ(v.successPopup, nullptr);
}

TEST_F(PlayViewTest, LevelUpPopupBlinksTheFlashUntilHidden) {
    ready();
    auto& v = play_view();
    v.showLevelUpResponse();
    // The first flash is lit as soon as the popup shows, the second blinks over it.
    EXPECT_EQ(v.flash1->alpha, 1);
    // The blink takes 300 ms each way, so the second flash is out at 300, lit at 600 and out again
    // at 900.
    advance(300);
    EXPECT_NEAR(v.flash2->alpha, 0, 0.05);
    advance(300);
    EXPECT_NEAR(v.flash2->alpha, 1, 0.05);
    advance(300);
    EXPECT_NEAR(v.flash2->alpha, 0, 0.05);
    advance(500);
    shot("level_up_popup");

    // The value of the event is the name of the area itself. Unlike the share buttons of the
    // failure popup, these carry no data.
    for (const char* area : {"change", "level_line", "level_twitter"}) {
        events.clear();
        tapNamed(*v.levelUpPopup, area);
        ASSERT_EQ(events.size(), 1u) << area;
        EXPECT_EQ(events[0]["value"], area);
        EXPECT_FALSE(events[0].contains("data"));
    }
    EXPECT_EQ(pushes(), 3u);

    v.hideLevelUpResponse();
    EXPECT_EQ(v.levelUpPopup, nullptr);
    // Waits past a full blink of 600 ms, so a blink still running would have had time to light a
    // flash again.
    advance(1000);
    EXPECT_EQ(v.flash1->alpha, 0);
    EXPECT_EQ(v.flash2->alpha, 0);
}

// What a popup shows: its pictures and its texts, top layer last.
static void contentOf(const platform::DisplayObject& o, std::vector<std::string>& out) {
    // A hidden node ends the walk for its whole subtree, so content inside an invisible group is
    // not counted as shown.
    if (!o.isVisible) return;
    if (o.type == platform::NodeType::Image) out.push_back(static_cast<const platform::ImageObject&>(o).path);
    if (o.type == platform::NodeType::Text) out.push_back(static_cast<const platform::TextObject&>(o).text());
    if (o.type == platform::NodeType::Group)
        for (const auto& c : static_cast<const platform::Group&>(o).children()) contentOf(*c, out);
}

// The popup celebrates the look reached: its picture and its name on the
// album's plate, in the band between the title and the share buttons.
TEST_F(PlayViewTest, TheLevelUpPopupShowsTheLookReached) {
    ready();
    auto& v = play_view();
    // The last case gives the id as a string and no name. The picture must still be found, and the
    // name falls back to the album's text.
    const struct {
        json look;
        const char* picture;
        const char* name;
    } cases[] = {
        {{{"id", 3}, {"name", "のぞき見の子"}, {"unlock", 1}}, "Images/response/success/look/3.png", "のぞき見の子"},
        {{{"id", 16}, {"name", "クールな文学少女"}, {"unlock", 1}},
         "Images/response/success/look/16.png",
         "クールな文学少女"},
        {{{"id", "6"}, {"unlock", 1}},
         "Images/response/success/look/6.png",
         kumori::AlbumView::kNoName},  // as the album
    };
    std::vector<std::vector<std::string>> shown;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.picture);
        v.showLevelUpResponse(c.look);
        ASSERT_TRUE(v.levelUpPopup);
        advance(1300);  // the title's pulse has ended
        std::vector<std::string> content;
        contentOf(*v.levelUpPopup, content);
        EXPECT_NE(std::find(content.begin(), content.end(), c.picture), content.end());
        auto* look = findNamed(*v.levelUpPopup, "look");
        auto* name = findNamed(*v.levelUpPopup, "name");
        auto* title = findNamed(*v.levelUpPopup, "title");
        auto* line = findNamed(*v.levelUpPopup, "level_line");
        // Checked before `band` reads the bounds of these objects. The name gets its own check
        // further down.
        ASSERT_TRUE(look && title && line);
        // Both parts of the look have to lie below the title, above the share buttons and inside
        // the popup picture. The title is measured after its pulse, when it has its final size.
        const auto band = [&](const platform::DisplayObject* o) {
            const auto b = o->contentBounds();
            EXPECT_GE(b.yMin, title->contentBounds().yMax);
            EXPECT_LE(b.yMax, line->contentBounds().yMin);
            EXPECT_GE(b.xMin, 30);  // the popup picture spans 30..610
            EXPECT_LE(b.xMax, 610);
        };
        band(look);
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(static_cast<const platform::TextObject*>(name)->text(), c.name);
        band(name);
        // The name stands to the right of the picture and does not overlap it.
        EXPECT_GE(name->contentBounds().xMin, look->contentBounds().xMax);
        shot(std::string("level_up_look_") + c.look["id"].dump());
        shown.push_back(content);
        v.hideLevelUpResponse();
    }
    // Neighbouring cases must show different content, so a look left over from the popup before
    // would be noticed.
    EXPECT_NE(shown[0], shown[1]);
    EXPECT_NE(shown[1], shown[2]);

    // Without a look: the popup and its buttons, nothing of a look.
    v.showLevelUpResponse();
    // Calling without a look must not leave an empty picture or a fallback name behind.
    EXPECT_EQ(findNamed(*v.levelUpPopup, "look"), nullptr);
    EXPECT_EQ(findNamed(*v.levelUpPopup, "name"), nullptr);
    EXPECT_NE(findNamed(*v.levelUpPopup, "change"), nullptr);
}

TEST_F(PlayViewTest, FailurePopupShowsTheComebackAndCarriesTheEntry) {
    ready();
    auto& v = play_view();
    v.showFailureResponse(kEntry1);
    auto popup = v.failurePopup;
    auto* caption = findNamed(*popup, "caption");
    ASSERT_NE(caption, nullptr);
    // The caption is put together from the action of the entry and broken into two lines.
    EXPECT_EQ(static_cast<platform::TextObject*>(caption)->text(), "『元気出して！』への\nネガティブな返し");

    auto* title = findNamed(*popup, "title");
    ASSERT_NE(title, nullptr);
    auto* bg = findPicture(*popup, "response/failure/bg.png");
    ASSERT_NE(bg, nullptr);
    // The title's resting place is measured from the top of the background picture, so it holds on
    // other screen heights too.
    const double place = bg->contentBounds().yMin + 60;
    // It starts 100 above that place, tilted by 20 degrees, and has dropped and straightened by
    // 400 ms.
    EXPECT_DOUBLE_EQ(title->y, place - 100);
    EXPECT_EQ(title->rotation, 20);
    advance(400);
    EXPECT_DOUBLE_EQ(title->y, place);
    EXPECT_EQ(title->rotation, 0);
    advance(4000);  // every character of the comeback in
    shot("failure_popup");

    struct Case {
        const char* area;
        bool data;
    };
    // The close button sends its name alone. The two share buttons add the whole entry, which the
    // listener needs to know what to share.
    for (const auto& c : {Case{"failure", false}, Case{"fail_twitter", true}, Case{"fail_line", true}}) {
        events.clear();
        tapNamed(*popup, c.area);
        ASSERT_EQ(events.size(), 1u) << c.area;
        EXPECT_EQ(events[0]["value"], c.area);
        EXPECT_EQ(events[0].contains("data"), c.data) << c.area;
        if (c.data) {
            EXPECT_EQ(events[0]["data"], kEntry1);
        }
    }
    v.hideFailureResponse();
    EXPECT_TRUE(popup->removed());

    // No comeback text: "No Response".
    v.showFailureResponse(json{{"id", 3}, {"action", "散歩"}});
    // The comeback is built from separate text objects that appear one after another. Joining them
    // in child order gives back the full text.
    std::string shown;
    for (const auto& c : v.failurePopup->children())
        if (c->name == "response")
            for (const auto& ch : static_cast<platform::Group&>(*c).children())
                shown += static_cast<platform::TextObject&>(*ch).text();
    EXPECT_EQ(shown, "No Response");
}

TEST_F(PlayViewTest, FeverEffectShowsOnceAndCrossFades) {
    auto& v = play_view();
    // Called before `create`, when the view has no group yet, and again below with a screen but no
    // effect. Both must do nothing.
    v.hideFever();  // nothing to hide, before and after a screen exists
    ready();
    v.hideFever();
    v.showFever();
    auto fever = v.fever;
    ASSERT_NE(fever, nullptr);
    v.showFever();
    EXPECT_EQ(v.fever, fever);
    // Counted among the screen's children too, since an unchanged member alone would not reveal a
    // second effect on the stage.
    size_t effects = 0;
    for (const auto& c : v.group->children()) effects += c->name == "fever";
    EXPECT_EQ(effects, 1u);

    auto* one = findPicture(*fever, "play/fever1.png");
    auto* two = findPicture(*fever, "play/fever2.png");
    ASSERT_TRUE(one && two);
    // The two pictures fade against each other: after 500 ms the first is opaque and the second
    // transparent, after 1000 ms the reverse.
    advance(500);
    EXPECT_NEAR(one->alpha, 1, 0.05);
    EXPECT_NEAR(two->alpha, 0, 0.05);
    advance(500);
    EXPECT_NEAR(one->alpha, 0, 0.05);
    EXPECT_NEAR(two->alpha, 1, 0.05);
    shot("fever");

    // The effect lets taps through to the reply buttons.
    tapNamed(*v.group, "select1");
    // Unlike the popups, the effect is decoration and must not swallow taps.
    EXPECT_EQ(count("play_view-tapEventListener"), 1u);

    v.hideFever();
    EXPECT_EQ(v.fever, nullptr);
    EXPECT_TRUE(fever->removed());
    // The number of waiting timers may fall after hiding but not rise. An effect still running
    // would keep starting new ones.
    const size_t pending = platform::Timers::get().pending();
    advance(2000);
    EXPECT_LE(platform::Timers::get().pending(), pending);
}

TEST_F(PlayViewTest, DestroyTakesEveryPopupAlong) {
    ready();
    auto& v = play_view();
    v.showFever();
    v.showLevelUpResponse();
    v.showConfirmPopup("select1", kEntry1);
    // Copies of the shared pointers, because destroy clears the view's own members.
    auto level = v.levelUpPopup, confirm = v.confirmPopup;
    v.destroy();
    EXPECT_TRUE(level->removed());
    EXPECT_TRUE(confirm->removed());
    EXPECT_EQ(v.fever, nullptr);
    // The popups must leave the stage with the screen, whichever group they were put in.
    EXPECT_EQ(Stage::get().root()->numChildren(), 0u);
    advance(2000);
    // Neither destroy itself nor a leftover timer or transition of a popup may send an event after
    // the screen is gone.
    EXPECT_TRUE(events.empty());
}

// The girl, the header and the footer, put in their layers as the play scene
// does: she stands at 65 % of the width and half the height, under the panels.
TEST_F(PlayViewTest, PartsPlacedInTheirLayers) {
    // The services are reset and started before the widgets, so the girl and the bars are built
    // from fresh data and not from that of another test.
    kumori::resetPlayerInfo();
    kumori::playerInfo().init();
    kumori::resetStrength();
    kumori::strength().init();
    kumori::resetExperience();
    kumori::experience().init();
    kumori::resetAvatar();
    kumori::resetHeader();
    kumori::resetFooter();
    ready();
    auto& v = play_view();
    // The view just provides empty layers. The caller creates each part and inserts it, and the
    // layer decides what it lies under.
    v.avatarLayer->insert(kumori::avatar().create());
    auto bar = kumori::header().new_();
    v.headerLayer->insert(bar->show(true));
    auto foot = kumori::footer().new_();
    v.footerLayer->insert(foot->show());
    advance(400);

    ASSERT_NE(kumori::avatar().avatar, nullptr);
    const auto figure = kumori::avatar().avatar->contentBounds();
    // At 640 x 1136 the figure's centre belongs at (416, 568), with 6 units allowed either way.
    EXPECT_NEAR((figure.xMin + figure.xMax) / 2, W * 0.65, 6);
    EXPECT_NEAR((figure.yMin + figure.yMax) / 2, H / 2, 6);
    shot("play_screen_parts");

    // Leaving the screen takes the girl along: her remarks stop.
    kumori::avatar().comment();
    advance(1100);  // past the cycle's first tick
    // Asserted first, as a cycle that never started would make the check after destroy
    // meaningless.
    ASSERT_TRUE(kumori::avatar().cycleRunning());
    v.destroy();
    // Nobody stops the girl directly: removing the screen that holds her has to end the cycle and
    // clear her picture.
    EXPECT_FALSE(kumori::avatar().cycleRunning());
    EXPECT_EQ(kumori::avatar().avatar, nullptr);

    // The bars are hidden while their objects still exist, then the widgets are reset, and the
    // services they were built on go last.
    bar->hide();
    foot->hide();
    kumori::resetAvatar();
    kumori::resetHeader();
    kumori::resetFooter();
    kumori::resetExperience();
    kumori::resetStrength();
    kumori::resetPlayerInfo();
}

// Every shipped reply fits its panel in two lines, and every comeback fits
// the failure popup.
TEST_F(PlayViewTest, ShippedTextsFitTheirPanels) {
    std::ifstream in(std::filesystem::path(KUMORI_RESOURCE_DIR) / "Json" / "story.json");
    ASSERT_TRUE(in.good());
    const json story = json::parse(in);
    ASSERT_TRUE(story.is_array());
    // With an empty list the loop below would pass without having checked a single text.
    ASSERT_FALSE(story.empty());

    // Length is counted in bytes of UTF-8, and of equally long comebacks the first is kept. It
    // just picks the entry worth a picture; the fit is checked for each entry.
    json longest;
    for (const auto& e : story)
        if (longest.is_null() || e.value("response", "").size() > longest.value("response", "").size()) longest = e;

    ready();
    auto& v = play_view();
    auto* plate = findPicture(*v.panel1, "director/select1.png");
    ASSERT_NE(plate, nullptr);
    // Taken once, after the panels have slid in and unfolded. The plate returns to the same place
    // for each entry, so the box stays good for the whole loop.
    const auto plateBox = plate->contentBounds();
    for (const auto& entry : story) {
        const std::string action = entry.value("action", "");
        // Lines are broken at the width less 100, which is 540 on a 640 wide screen.
        const auto lines = platform::media::layoutText(action, "bold", PlayView::kReplyFontSize, W - 100);
        EXPECT_LE(lines.lines.size(), 2u) << action;
        v.reloadCommand(entry, entry);
        // The text is folded flat during the animation. Measured earlier, its bounds would be too
        // small and the check would pass too easily.
        advance(700);
        const auto textBox = v.text1->contentBounds();
        EXPECT_LE(textBox.yMax, plateBox.yMax) << action;
        // Leaves 20 units in total between the widest line and the edges of the plate.
        for (const auto& l : lines.lines) EXPECT_LE(l.width, plateBox.width() - 20) << action;

        v.showFailureResponse(entry);
        advance(100);
        if (entry == longest) {
            // The longest comeback needs this time for its last characters to appear before the
            // picture is taken.
            advance(4000);
            shot("failure_popup_longest");
        }
        auto* bg = findPicture(*v.failurePopup, "response/failure/bg.png");
        ASSERT_NE(bg, nullptr);
        const auto popupBox = bg->contentBounds();
        // The inner panel lies 24 inside the picture; texts keep 16 clear of its sides.
        constexpr double kInner = 24 + 16;
        for (const auto& c : v.failurePopup->children()) {
            // Other children, such as the background and the buttons, may reach into the margin,
            // so just the two texts are measured.
            if (c->name != "response" && c->name != "caption") continue;
            const auto b = c->contentBounds();
            EXPECT_GE(b.xMin, popupBox.xMin + kInner) << entry.value("response", "");
            EXPECT_LE(b.xMax, popupBox.xMax - kInner) << entry.value("response", "");
            EXPECT_LE(b.yMax, popupBox.yMax) << entry.value("response", "");
        }
        // Above the share buttons.
        double sx, sy;
        centreOf(findNamed(*v.failurePopup, "fail_twitter"), sx, sy);
        for (const auto& c : v.failurePopup->children())
            if (c->name == "response") {
                // The share area is measured from its centre, so the comeback has to end at least
                // 30 above that point.
                EXPECT_LE(c->contentBounds().yMax, sy - 30) << entry.value("response", "");
            }
        // Hidden before the next round, so the following entry gets a popup of its own.
        v.hideFailureResponse();
    }
}

}  // namespace

namespace {

// The fever pictures are centred on the screen, the 「PR おすすめ」 frame of the
// play screen's native ad sits at a fixed place near its top (the frame
// picture "ads/ads.png", 200 x 220, centred 25 above the ad's centre at
// (130, 270)): the title drawn in the pictures stays clear of it on every
// screen height.
TEST(FeverPictures, TheTitleClearsTheRecommendationFrame) {
    // Worked out from the sizes above: the frame's centre is (130, 245), and half of 200 x 220 to
    // each side gives 30 to 230 across and 135 to 355 down.
    constexpr double kFrameLeft = 30, kFrameRight = 230, kFrameTop = 135, kFrameBottom = 355;
    for (const char* name : {"play/fever1.png", "play/fever2.png"}) {
        SCOPED_TRACE(name);
        const std::string path = std::string(KUMORI_RESOURCE_DIR) + "/Images/" + name;
        SDL_Surface* loaded = IMG_Load(path.c_str());
        ASSERT_NE(loaded, nullptr) << path;
        // This format stores the bytes as red, green, blue, alpha on any machine, which the
        // indexing of `px` below depends on.
        SDL_Surface* pic = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0);
        SDL_FreeSurface(loaded);
        ASSERT_NE(pic, nullptr);
        // The title's fill, #ff6f96.
        int left = pic->w, right = -1, top = pic->h, bottom = -1;
        // The bounds start inverted, so the first matching pixel sets all four. If none matches,
        // right minus left is negative and the width check below fails.
        for (int y = 0; y < pic->h; ++y)
            for (int x = 0; x < pic->w; ++x) {
                // Rows are stepped by the pitch, because a surface may pad its rows beyond four
                // bytes per pixel.
                const auto* px = static_cast<const uint8_t*>(pic->pixels) + y * pic->pitch + x * 4;
                // Each colour may be off by 3, and nearly opaque pixels alone count. Soft edges
                // blended with the background are left out of the bounds.
                if (std::abs(px[0] - 255) > 3 || std::abs(px[1] - 111) > 3 || std::abs(px[2] - 150) > 3 || px[3] < 250)
                    continue;
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
        // Kept aside because the surface is freed on the next line and the height is still needed.
        const int picH = pic->h;
        SDL_FreeSurface(pic);
        ASSERT_GT(right - left, 200) << "no title found";
        for (double H : {1136.0, 1138.0, 1385.0, 1386.0}) {
            // Centring moves the picture vertically by half the difference in height. One 1386
            // high on a screen of 1136 moves up by 125, so a title row at 500 appears at 375.
            const double shift = H / 2 - picH / 2.0;
            // Being clear on one side is enough for two rectangles not to overlap. Across, the
            // picture is taken as unshifted, so its columns are compared directly.
            const bool apart =
                left > kFrameRight || right < kFrameLeft || top + shift > kFrameBottom || bottom + shift < kFrameTop;
            EXPECT_TRUE(apart) << "screen height " << H << ": the title " << left << ".." << right << " x "
                               << top + shift << ".." << bottom + shift;
        }
    }
}

}  // namespace
