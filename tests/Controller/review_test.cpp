/*
 * Drives the review prompt on a simulated stage, clock and network, and checks which events it
 * sends and when. One listener gathers the events, and the tests compare what it gathered after
 * each advance. A show is announced only when the grow-in has finished, whereas a removal is
 * announced at once and the prompt still counts as shown until its fade ends. Pictures arrive only
 * when a test answers the pending requests, so the layout can be checked both before and after a
 * download.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "Controller/review.hpp"
#include "Service/sound.hpp"
#include "Module/globals.hpp"
#include "platform/audio/audio.hpp"
#include "platform/files.hpp"
#include "support/media_files.hpp"
#include "support/platform_fixture.hpp"

using namespace kumori;

namespace {

class ReviewPromptTest : public PlatformTest {
protected:
    std::vector<std::string> names;
    std::vector<std::string> values;
    // Every event adds its name, but only those that carry a value add to values, so the two lists
    // can differ in length and their indexes do not match.
    Listener onEvent = makeListener([this](const Event& e) {
        names.push_back(e["name"]);
        if (e.contains("value")) values.push_back(e["value"]);
    });

    // The base set-up runs first, before the singletons are changed. isDeveloped must be false
    // here, because a true value keeps the prompt from showing.
    void SetUp() override {
        PlatformTest::SetUp();
        platform::Files::get().setDirectory(platform::BaseDir::Resource, KUMORI_RESOURCE_DIR);
        platform::audio::Audio::get().open(true);
        globals().isDeveloped = false;
        globals().urlBase = "http://127.0.0.1:9/side/velmora/";
        review().addEventListener(onEvent);
    }
};

TEST_F(ReviewPromptTest, RestrictedModeNeverShowsThePrompt) {
    globals().isDeveloped = true;
    review().show();
    // Preparation still takes place in restricted mode; only the showing is held back, on the
    // first call and on a repeated one.
    EXPECT_TRUE(review().prepared);
    EXPECT_FALSE(review().isShown());
    review().show();
    EXPECT_FALSE(review().isShown());
}

TEST_F(ReviewPromptTest, ShowBeforePrepareDoesBothAndGrowsIn) {
    ASSERT_FALSE(review().prepared);
    review().show();
    EXPECT_TRUE(review().prepared);
    ASSERT_TRUE(review().isShown());
    auto first = review().popup;
    review().show();  // already up
    // A second show keeps the same popup object instead of building another, and the single event
    // below proves that it announces nothing extra.
    EXPECT_EQ(review().popup, first);
    EXPECT_TRUE(names.empty());
    advance(320);
    EXPECT_EQ(names, std::vector<std::string>{"review-show"});
}

TEST_F(ReviewPromptTest, APromptClosedOrAnsweredWhileGrowingIsNeverShown) {
    struct Case {
        const char* what;
        std::function<void()> during;  // 100 ms into the grow-in
    };
    // A tap at the centre of the popup's part of that name, where it is drawn now.
    auto tapOn = [](const char* name) {
        // Searches depth first and returns the first match. The cast in the last return is needed
        // because a lambda without a declared return type must return the same type everywhere,
        // and a bare nullptr has a different one.
        std::function<platform::DisplayObject*(platform::DisplayObject*)> find = [&](platform::DisplayObject* o) {
            if (o->name == name) return o;
            if (auto* g = dynamic_cast<platform::Group*>(o))
                for (const auto& c : g->children())
                    if (auto* hit = find(c.get())) return hit;
            return static_cast<platform::DisplayObject*>(nullptr);
        };
        platform::DisplayObject* part = nullptr;  // below the popup, which is named "review" too
        for (const auto& c : review().popup->children())
            if (!part) part = find(c.get());
        ASSERT_NE(part, nullptr) << name;
        const auto b = part->contentBounds();
        platform::Stage::get().tap((b.xMin + b.xMax) / 2, (b.yMin + b.yMax) / 2);
    };
    const Case cases[] = {
        {"removed", [] { review().remove(); }},
        {"close tapped", [&] { tapOn("close"); }},
        {"review tapped", [&] { tapOn("review"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from a fresh prompt, and the listener is added again after the reset.
        resetReview();
        review().addEventListener(onEvent);
        names.clear();
        review().show();
        advance(100);
        // Emptied right before the action, so the one value expected below can only come from the
        // tap.
        values.clear();
        c.during();
        if (std::string(c.what) != "removed") {
            EXPECT_EQ(values.size(), 1u) << "the tap reached the prompt";
        }
        // 100 + 600 = 700 ms is far beyond the 320 ms after which an undisturbed prompt has
        // announced itself, so a late event would be caught.
        advance(600);
        EXPECT_EQ(std::count(names.begin(), names.end(), "review-show"), 0);
    }
    // Shown again afterwards, it grows in and says so.
    resetReview();
    review().addEventListener(onEvent);
    names.clear();
    review().show();
    advance(320);
    EXPECT_EQ(names, std::vector<std::string>{"review-show"});
}

TEST_F(ReviewPromptTest, TapsReportCloseAndReviewAndAreSwallowed) {
    review().show();
    advance(320);
    // Taps are worked out from the stage size: the first lands at (W - 40, H / 2 - 40), the second
    // at (W / 2, H / 2 - 80).
    const double W = globals().W, H = globals().H;
    // The picture is still downloading: both sit as for a picture of no height.
    platform::Stage::get().tap(W - 80 + 40, H / 2 - 80 + 40);
    platform::Stage::get().tap(W / 2, H / 2 - 80);
    EXPECT_EQ(values, (std::vector<std::string>{"close", "review"}));
    platform::Stage::get().tap(20, 20);  // the backdrop takes it
    EXPECT_EQ(values.size(), 2u);
}

TEST_F(ReviewPromptTest, APictureThatArrivesAfterShowIsCentred) {
    review().show();
    // Pending requests prove that the prompt went up before its picture. The loop then answers
    // each of them with a 400 by 300 image.
    ASSERT_FALSE(http->pending().empty());
    while (!http->pending().empty()) ASSERT_TRUE(http->respond(200, pngBytes(400, 300)));
    advance(320);
    auto content = std::dynamic_pointer_cast<platform::Group>(review().popup->children().at(1));
    ASSERT_TRUE(content);
    auto placeholder = std::dynamic_pointer_cast<platform::Group>(content->children().at(0));
    ASSERT_TRUE(placeholder);
    ASSERT_EQ(placeholder->numChildren(), 1u);
    const auto b = placeholder->children()[0]->contentBounds();
    // The picture keeps its own width of 400, so centring puts its edges at W / 2 - 200 and W / 2
    // + 200.
    EXPECT_DOUBLE_EQ(b.width(), 400);
    EXPECT_DOUBLE_EQ((b.xMin + b.xMax) / 2, globals().W / 2);
    EXPECT_DOUBLE_EQ((b.yMin + b.yMax) / 2, globals().H / 2);
}

TEST_F(ReviewPromptTest, RemoveAnnouncesAtOnceAndCountsAsUpUntilTheFadeEnds) {
    // Removing a prompt that is not up still returns true, but sends no event.
    EXPECT_TRUE(review().remove());  // not up: nothing
    EXPECT_TRUE(names.empty());
    review().show();
    advance(320);
    names.clear();
    EXPECT_TRUE(review().remove());
    EXPECT_EQ(names, std::vector<std::string>{"review-remove"});
    EXPECT_TRUE(review().isShown());
    review().remove();
    review().show();  // fading: nothing
    EXPECT_EQ(names.size(), 1u);
    auto popup = review().popup;
    advance(260);
    EXPECT_FALSE(review().isShown());
    EXPECT_TRUE(popup->removed());
}

}  // namespace
