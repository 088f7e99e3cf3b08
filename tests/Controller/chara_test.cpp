// The girlfriend card over the album: what it shows for a look, her voice,
// its share buttons, and closing back to the album.
#include "Controller/chara.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Controller/album_fixture.hpp"

using namespace kumori;
using nlohmann::json;

namespace {

// Opens the card the way a player does, from a tap reported by the album, so the overlay always
// has a live album beneath it. Look 14 is unlocked for every test; look 1 needs no unlocking.
class CharaTest : public AlbumTest {
protected:
    void SetUp() override {
        AlbumTest::SetUp();
        unlockLooks({14});
    }
    // The album, then the card of `id`, grown in.
    void openCard(int id) {
        // Enters only when the album is not up yet, so a test can scroll the list first and find
        // it unchanged behind the card.
        if (!album().shown) enter();
        // Ids count from 1 and the catalogue from 0: look 14 is entry 13.
        viewTap("unlock-album", avatar_model().data[static_cast<size_t>(id - 1)]);
        advance(400);
        ASSERT_EQ(platform::Scenes::get().overlay(), Chara::kScene);
    }
    // Finds the area by name among the card's direct children and taps the middle of its bounds
    // through the stage, so anything lying over it would take the tap. An unknown name fails the
    // test instead of passing silently.
    static void tapArea(const std::string& name) {
        for (const auto& c : chara_view().card->children())
            if (c->name == name) {
                const auto b = c->contentBounds();
                platform::Stage::get().tap((b.xMin + b.xMax) / 2, (b.yMin + b.yMax) / 2);
                return;
            }
        ADD_FAILURE() << "no area " << name;
    }
};

TEST_F(CharaTest, TheCardOfLookFourteenShowsItAndSharesItsBanner) {
    openCard(14);
    const json look = avatar_model().data[13];
    EXPECT_EQ(chara_view().name->text(), look["name"].get<std::string>());
    EXPECT_EQ(chara_view().detail->text(), look["detail"].get<std::string>());
    EXPECT_EQ(chara_view().card->xScale, 1);
    EXPECT_LE(chara_view().name->contentBounds().width(), CharaView::kNameWidth + 1);  // a long one, narrowed
    EXPECT_EQ(analyticsNames().back(), "chara");
    shot("chara_14");

    const auto& o = *chara().options;
    EXPECT_EQ(o.type, "avatar");
    EXPECT_EQ(o.service, "twitter");
    ASSERT_TRUE(o.image);
    EXPECT_EQ(o.image->filename, "Images/share/banner/14.jpg");
    EXPECT_EQ(o.message, globals().default_message);
    EXPECT_EQ(o.url, globals().urlBase + "sc.php");

    tapArea("twitter");
    const auto* post = platform::services::SharePopup::get().current();
    ASSERT_NE(post, nullptr);
    ASSERT_EQ(post->images.size(), 1u);
    EXPECT_EQ(post->images[0].filename, "Images/share/banner/14.jpg");
    platform::services::SharePopup::get().press("sent");
    EXPECT_EQ(playerInfo().number("potionLimit"), 20);  // no reward
    tapArea("line");
    // The opener records the address as the game passed it, still with the line scheme; only its
    // start is compared.
    EXPECT_EQ(lastUrl().rfind("line://", 0), 0u) << lastUrl();
}

TEST_F(CharaTest, TappingTheGirlPlaysAVoiceLineWithoutABubble) {
    openCard(14);
    ASSERT_NE(avatar().avatar, nullptr);
    ASSERT_TRUE(avatar().avatar->isShownOnStage());
    EXPECT_EQ(avatar().group->parent(), chara_view().figureSlot.get());
    // Her feet stand on the card's lower edge, left of the middle.
    const auto b = avatar().avatar->contentBounds();
    // The middle of her bounds is expected at x 192, give or take 1.
    EXPECT_NEAR((b.xMin + b.xMax) / 2, 640 * 0.3, 1);
    EXPECT_NEAR(b.yMax, CharaView::cardBottom() - 10, 6);  // she bobs by 5
    platform::Stage::get().tap((b.xMin + b.xMax) / 2, (b.yMin + b.yMax) / 2);
    const std::string clip = played().back();
    ASSERT_EQ(clip.rfind("Audio/Kiriya/", 0), 0u) << clip;
    // The folder prefix is 13 characters long; stoi reads the number after it and stops at the
    // first character that is not a digit.
    const int line = std::stoi(clip.substr(13));
    EXPECT_GE(line, 17);
    EXPECT_LE(line, 38);
    EXPECT_EQ(avatar().commentGroup, nullptr);
    advance(15000);  // and no remark cycle of her own
    EXPECT_EQ(avatar().commentGroup, nullptr);
}

TEST_F(CharaTest, ClosingReturnsToTheAlbumAsItWas) {
    enter();
    auto list = album_view().list;
    // A rebuilt list would start again at the top, so the offset shows below that this one was
    // kept.
    list->scrollTo(-300);
    const auto texts = textsOf(*album_view().group);
    openCard(1);
    EXPECT_EQ(album_view().list, list);
    tapArea("close");
    advance(20);
    EXPECT_EQ(platform::Scenes::get().overlay(), "");
    EXPECT_EQ(platform::Scenes::get().current(), Album::kScene);
    auto card = chara_view().group;
    EXPECT_EQ(card, nullptr);  // fading out on its own
    advance(250);
    // The view drops its group at once, but the girl is checked only after 250 ms, when the fade
    // has ended.
    EXPECT_EQ(avatar().group, nullptr);  // the girl went with the card
    EXPECT_EQ(album_view().list, list);
    EXPECT_EQ(list->scrollY(), -300);
    EXPECT_EQ(textsOf(*album_view().group), texts);
    shot("chara_closed");
}

TEST_F(CharaTest, TheCardPausesTheInterstitialAndClosingMayShowOne) {
    struct Case {
        double pageInterval;
        int perClosing;
    } cases[] = {{1, 1}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pageInterval);
        userInfoData()["page_interval"] = c.pageInterval;
        // Sets the count of interstitials back to zero, so the expected number is simply closings
        // times the rate: 1 and then 2 at an interval of 1, none at 0.
        resetPopup();
        enter();
        ASSERT_TRUE(ads().showing_ads.contains("album_footer"));
        for (int i = 1; i <= 2; ++i) {
            openCard(1);
            EXPECT_FALSE(ads().showing_ads.contains("album_footer"));  // all but the interstitial hidden
            platform::Scenes::get().hideOverlay();
            advance(250);
            EXPECT_TRUE(ads().showing_ads.contains("album_footer"));
            EXPECT_EQ(interstitials(), c.perClosing * i);
        }
        platform::Scenes::get().gotoScene("Controller.play");
        advance(20);
    }
}

TEST_F(CharaTest, OneCardAtATimeAndFillingOnlyWhileItIsUp) {
    openCard(1);
    // A second card is refused while one is up, and the first keeps its own text.
    EXPECT_FALSE(chara_view().create(14));
    EXPECT_EQ(chara_view().name->text(), avatar_model().data[0]["name"].get<std::string>());
    chara_view().destroy();
    chara_view().update(avatar_model().data[13]);  // the card is going: nothing
    EXPECT_EQ(chara_view().name, nullptr);
    advance(250);
    // Once the fade is over a new card can be made. It shows the placeholder although it was given
    // id 14, because filling in the look is the job of update().
    EXPECT_TRUE(chara_view().create(14));
    EXPECT_EQ(chara_view().name->text(), CharaView::kPlaceholderName);
}

}  // namespace
