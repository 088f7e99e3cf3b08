// The comeback overlay over the album: its texts, its share buttons (only
// once it has grown in) and going back.
#include "Controller/quotations.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Controller/album_fixture.hpp"

using namespace kumori;
using nlohmann::json;

namespace {

// Each test opens an entry through the album, as a player would, then taps named areas of the
// overlay. All waiting is done with advance, so every check sits at a fixed point of the grow-in
// or the fade.
class QuotationsTest : public AlbumTest {
protected:
    // Enters the album only when it is not shown yet, so a test can open one entry after another.
    // A failed ASSERT here leaves this helper only; the calling test runs on.
    void open(const json& entry) {
        if (!album().shown) enter({{"type", "story"}});
        viewTap("unlock", entry);
        ASSERT_EQ(platform::Scenes::get().overlay(), Quotations::kScene);
    }
    // Taps the middle of the first direct child of the content with that name, using its bounds at
    // this moment. An unknown name adds a failure and taps nothing, so a misspelt area cannot pass
    // as a tap that had no effect.
    static void tapArea(const std::string& name) {
        for (const auto& c : quotations_view().content->children())
            if (c->name == name) {
                const auto b = c->contentBounds();
                platform::Stage::get().tap((b.xMin + b.xMax) / 2, (b.yMin + b.yMax) / 2);
                return;
            }
        ADD_FAILURE() << "no area " << name;
    }
};

TEST_F(QuotationsTest, TitleAndReplyOfTheEntry) {
    // The third entry is built by hand with the number 3 as its response: a reply that is not a
    // string has to read the same as a missing one.
    struct Case {
        json entry;
        const char* title;
        const char* response;
    } cases[] = {
        {storyList()[0], "『元気出して！』へのネガティブな返し", "元気って、どこで売ってるの…？"},
        {storyList()[2], "『散歩でも行かない？』へのネガティブな返し", "NOT TEXT"},  // no reply
        {{{"action", "好きだよ"}, {"response", 3}}, "『好きだよ』へのネガティブな返し", "NOT TEXT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        open(c.entry);
        advance(400);
        auto& v = quotations_view();
        EXPECT_EQ(v.titleText->text(), c.title);
        EXPECT_EQ(v.responseText->text(), c.response);
        // The reply starts below the title.
        EXPECT_GT(v.responseText->contentBounds().yMin, v.titleText->contentBounds().yMax);
        EXPECT_NEAR(v.layer->alpha, 0.8, 1e-9);
        shot(std::string("quotations_") + (c.response == std::string("NOT TEXT") ? "no_reply" : "reply"));
        // The overlay has to be gone, fade included, before the next round opens its own entry.
        platform::Scenes::get().hideOverlay();
        advance(400);
    }
    EXPECT_EQ(analyticsNames().back(), "quotations");
}

TEST_F(QuotationsTest, SharesOnlyOnceGrownInAndCarriesTheEntry) {
    const json entry = storyList()[0];
    open(entry);
    advance(100);  // still growing
    tapArea("twitter");
    tapArea("line");
    EXPECT_FALSE(platform::services::SharePopup::get().isOpen());
    EXPECT_EQ(lastUrl(), "");
    EXPECT_EQ(quotations().options, nullptr);

    // 100 + 300 = 400 ms after opening, the options that were null during the grow-in are filled
    // from the entry.
    advance(300);
    ASSERT_NE(quotations().options, nullptr);
    const auto& o = *quotations().options;
    EXPECT_EQ(o.type, "story");
    EXPECT_EQ(o.service, "twitter");
    EXPECT_EQ(o.action, "元気出して！");
    EXPECT_EQ(o.response, "元気って、どこで売ってるの…？");
    ASSERT_TRUE(o.image);
    EXPECT_EQ(o.image->filename, "Images/share/basic.jpg");
    EXPECT_EQ(o.url, globals().urlBase + "sc.php");
    tapArea("twitter");
    const auto* post = platform::services::SharePopup::get().current();
    ASSERT_NE(post, nullptr);
    EXPECT_EQ(post->images.at(0).filename, "Images/share/basic.jpg");
    platform::services::SharePopup::get().press("sent");
    tapArea("line");
    EXPECT_EQ(lastUrl().rfind("line://", 0), 0u) << lastUrl();
    EXPECT_EQ(platform::Scenes::get().overlay(), Quotations::kScene);
}

TEST_F(QuotationsTest, BackFadesOutToTheAlbumAndMayShowAnInterstitial) {
    // With an interval of 1 each return to the album counts, so round i expects i interstitials in
    // total.
    userInfoData()["page_interval"] = 1;
    enter({{"type", "story"}});
    const auto texts = textsOf(*album_view().group);
    for (int i = 1; i <= 2; ++i) {
        SCOPED_TRACE(i);
        open(storyList()[3]);
        advance(400);
        auto overlay = quotations_view().group;
        tapArea("back");
        advance(20);
        // The scene manager drops the overlay at once, while its group stays on the stage until
        // the fade ends.
        EXPECT_EQ(platform::Scenes::get().overlay(), "");
        EXPECT_FALSE(overlay->removed());  // fading
        advance(300);
        EXPECT_TRUE(overlay->removed());
        EXPECT_EQ(interstitials(), i);
        EXPECT_EQ(textsOf(*album_view().group), texts);
    }
    EXPECT_EQ(platform::Scenes::get().current(), Album::kScene);
}

}  // namespace
