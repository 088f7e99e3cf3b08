/*
 * Runs the potion screen on the test stage, with its physics world, and checks what it draws and
 * which events it sends. A listener gathers the view's events in `events`, and the tests read that
 * list next to the view's public maps and layers. The usual order is player data, then `create`,
 * then the model's `init`, which makes the view draw the waiting potions. Time is moved on with
 * `advance`, so an animation is checked just before and just after its end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Widget/footer.hpp"
#include "Widget/header.hpp"
#include "Service/playerInfo.hpp"
#include "Service/sound.hpp"
#include "Model/charge_model.hpp"
#include "Model/shop_model.hpp"
#include "Model/user_model.hpp"
#include "Module/globals.hpp"
#include "View/charge_view.hpp"
#include "platform/audio/audio.hpp"
#include "platform/files.hpp"
#include "platform/physics/physics.hpp"
#include "platform/random.hpp"
#include "support/charge_drift.hpp"
#include "support/platform_fixture.hpp"

using namespace kumori;
using nlohmann::json;
using platform::physics::World;

namespace {

class ChargeViewTest : public PlatformTest {
protected:
    std::vector<Event> events;
    // Kept as a member because the same listener is added again when a test replaces the view with
    // a new one.
    Listener onEvent = makeListener([this](const Event& e) { events.push_back(e); });

    void SetUp() override {
        PlatformTest::SetUp();
        // The real pictures: the view lays out by their sizes.
        platform::Files::get().setDirectory(platform::BaseDir::Resource, KUMORI_RESOURCE_DIR);
        platform::audio::Audio::get().open(true);
        // A true value hides both cap buttons, so the flag is cleared here for the tests that need
        // them.
        globals().isDeveloped = false;
        playerInfo().init();
        charge_view().addEventListener(onEvent);
    }
    // The view up with n potions waiting.
    void open(int n) {
        // The count has to be stored before the model's init, which draws that many potions into
        // the view just created.
        playerInfo().set("potion", n);
        charge_view().create();
        charge_model().init();
    }
    size_t count(const std::string& name) const {
        size_t c = 0;
        // The comparison adds 1 for a matching name and 0 otherwise.
        for (const auto& e : events) c += e["name"] == name;
        return c;
    }
    // The waiting potions: pictures in the potions layer.
    std::vector<platform::DisplayObject*> drawn() const {
        std::vector<platform::DisplayObject*> out;
        // These are borrowed pointers in child order. They last no longer than the pictures do, so
        // a test that collects a potion holds the shared pointer instead.
        for (const auto& c : charge_view().potions->children()) out.push_back(c.get());
        return out;
    }
    double speed(platform::DisplayObject* o) const {
        // The potion must still have a body. A collected one has none, and the lookup then gives
        // null.
        auto v = World::get().body(o)->getLinearVelocity();
        return std::hypot(v.first, v.second);
    }
    void touch(platform::TouchPhase p, double x, double y) { platform::Stage::get().touch(p, x, y); }
    void tapAt(double x, double y) {
        touch(platform::TouchPhase::Began, x, y);
        touch(platform::TouchPhase::Ended, x, y);
        // Potions react to the touch phases and buttons to the tap, so a finger press has to send
        // both for a test to see which of them answers.
        platform::Stage::get().tap(x, y);
    }
    // Holds a potion still at a point.
    void pin(platform::DisplayObject* o, double x, double y) {
        // The speed is cleared as well as the place set, otherwise the potion would drift off the
        // point as soon as time moves on.
        World::get().body(o)->setLinearVelocity(0, 0);
        World::get().body(o)->setTransform(x, y, 0);
    }
    std::vector<std::string> touchedKeys() const {
        std::vector<std::string> out;
        // The value of this event is the key of the potion touched, so the result lists the
        // collected potions in order.
        for (const auto& e : events)
            if (e["name"] == "charge_view-touchEventListener") out.push_back(e["value"]);
        return out;
    }
};

TEST_F(ChargeViewTest, TwentyPotionsKeepMovingInsideTheBoxWithoutSlowingDown) {
    open(20);
    ASSERT_EQ(drawn().size(), 20u);
    EXPECT_EQ(charge_view().potion.size(), 20u);
    EXPECT_EQ(count("charge_view-createPotions"), 1u);
    advance(100);  // the push has been applied
    double before = 0;
    for (auto* o : drawn()) before += speed(o);
    // With a sum of zero the comparison at the end would prove nothing, so the test stops here.
    ASSERT_GT(before, 0);
    advance(10000);
    double after = 0;
    const auto box = ChargeView::box();
    for (auto* o : drawn()) {
        // Speeds are summed because potions that collide may trade speed. One may slow down as
        // long as the total keeps nine tenths: from 2000 it must stay above 1800.
        after += speed(o);
        EXPECT_GT(o->x, box.xMin);
        EXPECT_LT(o->x, box.xMax);
        EXPECT_GT(o->y, box.yMin);
        EXPECT_LT(o->y, box.yMax);
    }
    EXPECT_GT(after, before * 0.9);
}

TEST_F(ChargeViewTest, OverFiveMinutesThePotionsKeepTheSpeedOfTheirFirstSeconds) {
    for (uint64_t seed : {1, 2, 3}) {
        SCOPED_TRACE(seed);
        const auto d = kumori::test::chargeDrift(seed);
        std::printf("mean speed: first seconds %.0f, over five minutes %.0f to %.0f units/s, fastest potion %.0f\n",
                    d.first, d.lowest, d.highest, d.fastest);
        EXPECT_EQ(d.potions, 20);
        // The faults come as a list and each is added as a non-fatal failure, so one run shows
        // them together for a seed.
        for (const auto& fault : kumori::test::driftFaults(d)) ADD_FAILURE() << fault;
    }
}

TEST_F(ChargeViewTest, PotionKeysAndPicturesAreDrawnFresh) {
    open(30);
    for (const auto& [key, pic] : charge_view().potion) {
        EXPECT_EQ(key.size(), 7u);
        for (char c : key) EXPECT_TRUE(std::islower(static_cast<unsigned char>(c)) || std::isdigit(c)) << key;
        auto* image = dynamic_cast<platform::ImageObject*>(pic.get());
        // Stops before the path is read through a null pointer when a potion is not an image.
        ASSERT_NE(image, nullptr);
        EXPECT_TRUE(image->path.rfind("Images/charge/obje/", 0) == 0) << image->path;
        // Placed within 100 of the centre, then pushed.
        EXPECT_NEAR(pic->x, globals().W / 2, 100 + 60);
    }
}

TEST_F(ChargeViewTest, EmptyBoxWaitsForTheNextNewPotion) {
    open(0);
    EXPECT_TRUE(drawn().empty());
    charge_model().startTimer();
    // The two waits enclose the moment of arrival: nothing after 7.9 s, one potion after 8.1 s.
    advance(7900);
    EXPECT_TRUE(drawn().empty());
    advance(200);
    EXPECT_EQ(drawn().size(), 1u);
    EXPECT_EQ(count("charge_view-createPotion"), 1u);
}

TEST_F(ChargeViewTest, FullRefillDuringCollectionsLeavesExactlyTheCap) {
    // Raised before the view and model start, so the refill below aims at 25.
    playerInfo().set("potionLimit", 25);
    open(10);
    // A copy of the map, so the iterator stays valid while the removals and the refill change the
    // view's own map.
    auto keys = charge_view().potion;
    auto it = keys.begin();
    charge_view().remove(it->first);
    advance(50);  // first collect animation under way
    charge_view().remove((++it)->first);
    // The refill comes while two pictures are still in their collect animations. Those must not
    // count towards the 25, nor be left in the map afterwards.
    charge_model().fullCharge();
    EXPECT_EQ(drawn().size(), 25u);
    EXPECT_EQ(charge_view().potion.size(), 25u);
    advance(1000);
    // Both animations ended and took their layers with them.
    EXPECT_EQ(count("charge_view-remove"), 2u);
    for (const auto& c : charge_view().group->children()) EXPECT_NE(c->name, "collect");
    // The world holds four bodies besides the potions. A higher count would mean that a collected
    // potion left its body behind.
    EXPECT_EQ(World::get().bodyCount(), 25u + 4u);
}

TEST_F(ChargeViewTest, CollectAnimationStopsThePotionAndEndsWithAnEvent) {
    open(3);
    // Copies the entry, so the picture can still be questioned after the view has taken it off the
    // screen.
    auto [key, pic] = *charge_view().potion.begin();
    charge_view().remove(key);
    // The body goes at once while the picture lives on in a layer of its own, so a potion being
    // collected no longer moves with the others.
    EXPECT_EQ(World::get().body(pic.get()), nullptr);
    ASSERT_NE(pic->parent(), charge_view().potions.get());
    EXPECT_EQ(pic->parent()->name, "collect");
    EXPECT_EQ(pic->parent()->numChildren(), 2u);  // with the hand
    // The end event falls between 300 and 700 ms after the removal.
    advance(300);
    EXPECT_EQ(count("charge_view-remove"), 0u);
    advance(400);
    EXPECT_EQ(count("charge_view-remove"), 1u);
    EXPECT_TRUE(pic->removed());
    EXPECT_EQ(charge_view().potion.count(key), 1u);  // until the next clear
    // A second request for the same potion does nothing.
    charge_view().remove(key);
    advance(700);
    EXPECT_EQ(count("charge_view-remove"), 1u);
}

TEST_F(ChargeViewTest, APotionIsCollectedOnlyByATouchThatBeginsAndEndsOnIt) {
    open(2);
    auto pics = drawn();
    pin(pics[0], 200, 600);
    pin(pics[1], 400, 800);
    // The key is looked up from the picture, since the order of the layer need not be that of the
    // map.
    const std::string key0 = charge_view().keyOf(pics[0]);
    struct Step {
        platform::TouchPhase phase;
        double x, y;
    };
    using P = platform::TouchPhase;
    struct Case {
        const char* what;
        std::vector<Step> steps;
        bool collected;
    } cases[] = {
        {"began and ended on it", {{P::Began, 200, 600}, {P::Ended, 200, 600}}, true},
        {"began elsewhere", {{P::Began, 300, 500}, {P::Ended, 200, 600}}, false},
        {"cancelled", {{P::Began, 200, 600}, {P::Cancelled, 200, 600}, {P::Ended, 200, 600}}, false},
        {"ended on another potion", {{P::Began, 200, 600}, {P::Ended, 400, 800}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        events.clear();
        for (const auto& s : c.steps) touch(s.phase, s.x, s.y);
        EXPECT_EQ(touchedKeys(), c.collected ? std::vector<std::string>{key0} : std::vector<std::string>{});
        // A touch that began on a potion leaves a mark on it. Cancelling at both places clears it,
        // or the next case could collect a potion it never began on.
        touch(P::Cancelled, 200, 600);  // no mark left over for the next case
        touch(P::Cancelled, 400, 800);
    }
}

TEST_F(ChargeViewTest, ButtonsReportTheirValuesAndShieldThePotionsBelow) {
    open(1);
    const double W = globals().W, H = globals().H;
    // The line and twitter buttons lie 55 to either side of one centre: at a width of 640 that
    // centre is 520 and they are tapped at 465 and 575.
    struct Case {
        const char* value;
        double x, y;
    } cases[] = {
        {"charge", 120, 400},        {"review", W - 120, H - 380},   {"consume", W - 180, 70},
        {"line", W - 120 - 55, 400}, {"twitter", W - 120 + 55, 400},
    };
    auto* pic = drawn()[0];
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        pin(pic, c.x, c.y);  // a potion right under the button
        events.clear();
        tapAt(c.x, c.y);
        ASSERT_EQ(count("charge_view-tapEventListener"), 1u);
        EXPECT_EQ(events.back()["value"], c.value);
        // For the consume button just the value is checked, not whether it shields the potion.
        if (std::string(c.value) != "consume") {
            EXPECT_TRUE(touchedKeys().empty());
        }
    }
}

TEST_F(ChargeViewTest, CapButtonsShowTheRewardStillOpen) {
    struct Case {
        const char* what;
        bool restricted;
        // A review of 1 means the reward was taken. A negative number such as -3 still counts as
        // open, so its button stays.
        int review, twitter;
        bool reviewShown, shareShown;
        const char* tapValue;  // at the cap button's place, or ""
    } cases[] = {
        {"nothing taken", false, 0, 0, true, true, "review"},
        {"prompt closed at phase 3", false, -3, 0, true, true, "review"},
        {"review taken", false, 1, 0, false, true, "share"},
        {"both taken", false, 1, 1, false, false, ""},
        {"restricted mode", true, 0, 0, false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The new view has no listeners, so the recorder is added again before anything is
        // created.
        resetChargeView();
        charge_view().addEventListener(onEvent);
        globals().isDeveloped = c.restricted;
        playerInfo().set("review", c.review);
        playerInfo().set("twitter", c.twitter);
        events.clear();
        charge_view().create();
        EXPECT_EQ(charge_view().reviewCapButton->isVisible, c.reviewShown);
        EXPECT_EQ(charge_view().shareCapButton->isVisible, c.shareShown);
        ASSERT_EQ(count("charge_view-changeStatus-finish"), 1u);
        for (const auto& e : events)
            if (e["name"] == "charge_view-changeStatus-finish") {
                // The two flags differ in restricted mode: review is reported as done because its
                // button is hidden, while twitter follows the stored value alone and stays false.
                EXPECT_EQ(e["review"], !c.reviewShown);
                EXPECT_EQ(e["twitter"], c.twitter == 1);
            }
        events.clear();
        // Both cap buttons share this place with review on top. With both shown the tap gives
        // "review", and "share" answers once review is hidden.
        tapAt(globals().W - 120, globals().H - 380);
        const std::string want = c.tapValue;
        EXPECT_EQ(count("charge_view-tapEventListener"), want.empty() ? 0u : 1u);
        if (!want.empty()) {
            EXPECT_EQ(events.back()["value"], want);
        }
    }
}

TEST_F(ChargeViewTest, ItemCountFollowsItemRepliesThatCarryMyItem) {
    userInfoData()["item"] = 3;
    open(0);
    auto digits = [&] {
        std::string s;
        // The count is drawn as one picture per digit. The fifth character from the end of the
        // path is the digit before a four-character ending, so "3.png" gives "3".
        for (const auto& c : charge_view().itemCount->children())
            if (auto* i = dynamic_cast<platform::ImageObject*>(c.get())) s += i->path.substr(i->path.size() - 5, 1);
        return s;
    };
    EXPECT_EQ(digits(), "3");
    shop_model().dispatchEvent({{"name", "shop_model-consumeInit"}, {"phase", "success"}, {"data", {{"my_item", 12}}}});
    EXPECT_EQ(digits(), "12");
    // A reply without my_item, or with data that is not an object, has to leave the shown count at
    // 12.
    shop_model().dispatchEvent({{"name", "shop_model-share"}, {"phase", "failure"}, {"data", {{"result", "x"}}}});
    EXPECT_EQ(digits(), "12");
    shop_model().dispatchEvent({{"name", "shop_model-consumeUnmanaged"}, {"data", "not an object"}});
    EXPECT_EQ(digits(), "12");
}

TEST_F(ChargeViewTest, CreateTwiceBuildsOnceAndDestroyTakesEverythingDown) {
    EXPECT_TRUE(charge_view().create());
    EXPECT_FALSE(charge_view().create());
    EXPECT_EQ(count("charge_view-create-finish"), 1u);
    charge_model().init();
    ASSERT_EQ(drawn().size(), 20u);
    // Starts a collect animation, so that destroy has a running transition to cancel.
    charge_view().remove(charge_view().potion.begin()->first);
    // A second hold on the screen group, so it can be asked whether it was removed after the view
    // has let go of it.
    auto screen = charge_view().group;
    charge_view().destroy();
    EXPECT_TRUE(screen->removed());
    EXPECT_FALSE(World::get().isStarted());
    EXPECT_EQ(platform::Transitions::get().active(), 0u);
    // The model's events no longer reach the gone screen.
    charge_model().fullCharge();
    EXPECT_TRUE(charge_view().potion.empty());
    EXPECT_EQ(charge_view().potions, nullptr);
}

}  // namespace
