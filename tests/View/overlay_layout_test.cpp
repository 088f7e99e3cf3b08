// The card, the comeback overlay and the album panel at screen heights from
// the 640 x 1136 canvas to tall phones: what is drawn on a picture (a name
// plate, a button, a tab) and what the code lays over it (the name text, the
// tap areas, the list) stay together. With KUMORI_SHOTS=DIR set, each layout
// is saved there as a PNG.
#include <gtest/gtest.h>

#include <string>

#include "Controller/album_fixture.hpp"
#include "platform/content.hpp"

using namespace kumori;

namespace {

// Visible heights: the canvas itself, 16:10-ish, 19.5:9 and taller.
constexpr double kHeights[] = {1136, 1280, 1386, 1500};

// A rectangle given in a picture's own coordinates, on screen.
platform::Bounds onPicture(const platform::DisplayObject& picture, double x, double y, double w, double h) {
    const auto p = picture.contentBounds();
    return {p.xMin + x, p.yMin + y, p.xMin + x + w, p.yMin + y + h};
}

double centreX(const platform::Bounds& b) { return (b.xMin + b.xMax) / 2; }
double centreY(const platform::Bounds& b) { return (b.yMin + b.yMax) / 2; }

platform::DisplayObject* child(platform::Group& g, const std::string& name) {
    for (const auto& c : g.children())
        if (c->name == name) return c.get();
    return nullptr;
}

class OverlayLayoutTest : public AlbumTest {
protected:
    void SetUp() override {
        AlbumTest::SetUp();
        avatar_model().init();
    }
    void TearDown() override {
        auto& c = platform::Content::get();
        c.configure(640, 1136, c.platformName());
        AlbumTest::TearDown();
    }
    // A 640 pixels wide screen of `h` content units.
    static void atHeight(double h) {
        auto& c = platform::Content::get();
        c.configure(640, static_cast<int>(h), c.platformName());
        globals().H = h;
    }
    void expectCentreIn(const platform::DisplayObject& o, const platform::Bounds& box, const std::string& what) {
        const auto b = o.contentBounds();
        EXPECT_TRUE(box.contains(centreX(b), centreY(b)))
            << what << " centred at (" << centreX(b) << ", " << centreY(b) << "), box (" << box.xMin << ", " << box.yMin
            << ")-(" << box.xMax << ", " << box.yMax << ")";
    }
};

TEST_F(OverlayLayoutTest, TheCardsNameSitsOnItsPlateAtEveryHeight) {
    for (const double h : kHeights) {
        SCOPED_TRACE("H " + std::to_string(h));
        atHeight(h);
        ASSERT_TRUE(chara_view().create(1));
        chara_view().update(avatar_model().data[0]);
        advance(CharaView::kGrowMs + 100);
        const auto& picture = *chara_view().card->children().front();
        // The plate drawn on the card picture, 300 x 72 at (150, 46).
        expectCentreIn(*chara_view().name, onPicture(picture, 150, 46, 300, 72), "name");
        shot("card_" + std::to_string(static_cast<int>(h)));
        resetCharaView();
    }
}

TEST_F(OverlayLayoutTest, TheComebackButtonsLieOnThoseDrawnAtEveryHeight) {
    // The buttons drawn along the bottom of the picture (620 x 980), their
    // centres 78 above its bottom edge, 88 high.
    struct Drawn {
        const char* name;
        double cx, w;
    } drawn[] = {{"back", 130, 196}, {"twitter", 330, 176}, {"line", 510, 176}};
    for (const double h : kHeights) {
        SCOPED_TRACE("H " + std::to_string(h));
        atHeight(h);
        ASSERT_TRUE(quotations_view().create(storyList()[0]));
        advance(QuotationsView::kGrowMs + 100);
        auto& content = *quotations_view().content;
        const auto& picture = *content.children().front();
        const double pictureH = picture.contentBounds().height();
        for (const auto& d : drawn) {
            const auto* area = child(content, d.name);
            ASSERT_NE(area, nullptr) << d.name;
            expectCentreIn(*area, onPicture(picture, d.cx - d.w / 2, pictureH - 78 - 44, d.w, 88), d.name);
        }
        shot("comeback_" + std::to_string(static_cast<int>(h)));
        resetQuotationsView();
    }
}

TEST_F(OverlayLayoutTest, TheAlbumTabsAndListStayOnThePanelAtEveryHeight) {
    for (const double h : kHeights) {
        SCOPED_TRACE("H " + std::to_string(h));
        atHeight(h);
        ASSERT_TRUE(album_view().create("growth"));
        avatar_model().getList();
        const auto& panel = *album_view().panel;
        // The tabs drawn on the panel's top edge, 300 x 130 from y 10.
        const double mid = panel.contentBounds().width() / 2;
        expectCentreIn(*album_view().growthSelected, onPicture(panel, mid - AlbumView::kTabOffset - 150, 10, 300, 130),
                       "growth tab");
        expectCentreIn(*album_view().storyNormal, onPicture(panel, mid + AlbumView::kTabOffset - 150, 10, 300, 130),
                       "story tab");
        // The list starts inside the panel's body (below the tabs, from 100)
        // and ends above the screen's bottom.
        const auto list = album_view().list->contentBounds();
        const auto body = onPicture(panel, 0, 100, panel.contentBounds().width(), panel.contentBounds().height() - 100);
        EXPECT_GE(list.yMin, body.yMin);
        EXPECT_LE(list.yMax, h);
        shot("album_" + std::to_string(static_cast<int>(h)));
        resetAlbumView();
    }
}

}  // namespace
