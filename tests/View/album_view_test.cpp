// The album screen drawn with the real pictures: its cells and rows, what
// each reports when tapped, the tabs, the list and the rate. With
// KUMORI_SHOTS=DIR set, the screens are saved there as PNGs.
#include "View/album_view.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Controller/album_fixture.hpp"

using namespace kumori;
using nlohmann::json;

namespace {

class AlbumViewTest : public AlbumTest {
protected:
    std::vector<Event> events;
    Listener recorder = makeListener([this](const Event& e) { events.push_back(e); });

    void SetUp() override {
        AlbumTest::SetUp();
        // The recorder is added after the base fixture is ready and, since it captures the test,
        // taken off in TearDown before the base one runs.
        album_view().addEventListener(recorder);
        avatar_model().init();
    }
    void TearDown() override {
        album_view().removeEventListener(recorder);
        AlbumTest::TearDown();
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : events) out.push_back(e.value("name", ""));
        return out;
    }
    // The cells or rows of the list, in order.
    static std::vector<platform::Group*> items() {
        std::vector<platform::Group*> out;
        // The children are cast to Group without a check, so anything else in the list would break
        // these tests. The pointers do not own the items: after a refill of the list, call this
        // again.
        for (const auto& c : album_view().list->content()->children())
            out.push_back(static_cast<platform::Group*>(c.get()));
        return out;
    }
    static std::string nameOf(platform::Group* item) {
        // Cells call their text "name" and story rows "title"; the first match is taken, and an
        // item with neither gives an empty string.
        for (const auto& c : item->children())
            if (c->name == "name" || c->name == "title") return static_cast<platform::TextObject&>(*c).text();
        return "";
    }
    static std::vector<std::string> picturesIn(platform::Group* item) { return picturesOf(*item); }
    // Taps the centre of an item's frame picture on screen.
    static void tapItem(platform::Group* item) {
        // The frame has to be the item's first child, because its bounds give the point to tap.
        const auto b = item->children().front()->contentBounds();
        platform::Stage::get().tap((b.xMin + b.xMax) / 2, (b.yMin + b.yMax) / 2);
    }
};

TEST_F(AlbumViewTest, RateIsTheShareOfTheTotalWithOneDecimal) {
    struct Case {
        double n, total;
        const char* text;
    } cases[] = {
        {1, 18, "5.6"}, {18, 18, "100.0"}, {0, 18, "0.0"},
        {3, 64, "4.7"}, {1, 0, "0.0"},  // no total: nothing to divide by
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " of " + std::to_string(c.total));
        // The share is rounded, not cut: 1 of 18 is 5.55..., shown as 5.6, and 3 of 64 is 4.6875,
        // shown as 4.7. A total of 0 gives 0.0.
        EXPECT_EQ(AlbumView::rateText(c.n, c.total), c.text);
    }
}

TEST_F(AlbumViewTest, ANewPlayerSeesLookOneAndSeventeenLocks) {
    ASSERT_TRUE(album_view().create("growth"));
    EXPECT_TRUE(events.empty());  // creating announces no tab
    // The model calls fill the view: getList builds the cells and getUnlockNum writes the rate.
    // Here one look of 18 gives 5.6.
    avatar_model().getList();
    avatar_model().getUnlockNum();
    EXPECT_EQ(album_view().rate->text(), "5.6");
    EXPECT_EQ(album_view().panelImage, "album/avatar/popup.png");
    const auto cells = items();
    ASSERT_EQ(cells.size(), 18u);
    EXPECT_EQ(nameOf(cells[0]), "どしゃぶりの子");
    EXPECT_EQ(picturesIn(cells[0])[1], "Images/album/avatar/unlock/1.png");
    for (size_t i = 1; i < cells.size(); ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(nameOf(cells[i]), "？？？");
        EXPECT_NE(picturesIn(cells[i])[1].find("album/avatar/lock/"), std::string::npos);
    }
    // Two to a row, rows 350 apart.
    shot("album_growth_new");
    // A row is centred on x = 320, so its cells stand at 165 and 475; the third cell starts the
    // next row.
    EXPECT_EQ(cells[0]->x, 320 - 155);
    EXPECT_EQ(cells[1]->x, 320 + 155);
    EXPECT_EQ(cells[0]->y, cells[1]->y);
    EXPECT_EQ(cells[2]->y - cells[0]->y, 350);
    // Every name fits its plate, the longest too.
    unlockLooks({13, 14, 15, 16, 17, 18});
    avatar_model().getList();
    for (auto* cell : items()) {
        SCOPED_TRACE(cell->name);
        // The plate is found by its path and the name by its node name. Both start at 0, so a cell
        // without a name fails the first check and one without a plate fails the second.
        double plate = 0, name = 0;
        for (const auto& c : cell->children()) {
            if (c->type == platform::NodeType::Image &&
                static_cast<platform::ImageObject&>(*c).path == "Images/album/avatar/cell_title.png")
                plate = c->contentBounds().width();
            if (c->name == "name") name = c->contentBounds().width();
        }
        EXPECT_GT(name, 0);
        EXPECT_LT(name, plate);
    }
    shot("album_growth_finals");
    album_view().list->scrollTo(-1800);
    shot("album_growth_finals_scrolled");
}

TEST_F(AlbumViewTest, LockedLooksShareTheirGroupsLockPicture) {
    // A locked look borrows a picture that carries one look's number for the whole group: 2 and 3
    // use 1, 5 and 7 use 4, and 10 uses 9. Once unlocked, a look shows the picture with its own
    // id.
    struct Case {
        int id;
        const char* picture;
    } cases[] = {
        {2, "album/avatar/lock/1.png"},   {3, "album/avatar/lock/1.png"},   {5, "album/avatar/lock/4.png"},
        {7, "album/avatar/lock/4.png"},   {8, "album/avatar/lock/8.png"},   {10, "album/avatar/lock/9.png"},
        {13, "album/avatar/lock/13.png"}, {16, "album/avatar/lock/16.png"}, {18, "album/avatar/lock/18.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(AlbumView::cellImage({{"id", c.id}, {"unlock", 0}}), c.picture);
        EXPECT_EQ(AlbumView::cellImage({{"id", c.id}, {"unlock", 1}}),
                  "album/avatar/unlock/" + std::to_string(c.id) + ".png");
    }
    // Look 1 is always reached, whatever its mark says.
    EXPECT_EQ(AlbumView::cellImage({{"id", 1}, {"unlock", 0}}), "album/avatar/unlock/1.png");
}

TEST_F(AlbumViewTest, CellTapsCarryTheLook) {
    ASSERT_TRUE(album_view().create("growth"));
    const json looks = json::array({{{"id", 1}, {"unlock", 1}, {"name", "どしゃぶりの子"}},
                                    {{"id", 2}, {"unlock", "1"}},  // reached, without a name
                                    {{"id", 3}, {"unlock", 0}, {"name", "のぞき見の子"}}});
    // Fills the list directly, without a model, so the marks can mix numbers and text: "1" counts
    // as reached just as 1 does.
    album_view().createGrowthContents(looks);
    const auto cells = items();
    ASSERT_EQ(cells.size(), 3u);
    EXPECT_EQ(nameOf(cells[1]), "ああああ");
    EXPECT_EQ(nameOf(cells[2]), "？？？");
    struct Case {
        size_t cell;
        const char* value;
    } cases[] = {{0, "unlock-album"}, {1, "unlock-album"}, {2, "lock-album"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cell);
        events.clear();
        tapItem(cells[c.cell]);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0]["name"], "album_view-tapEventListener");
        EXPECT_EQ(events[0]["value"], c.value);
        // The look comes back unchanged, text mark and missing name included, so the placeholders
        // shown on screen do not end up in it.
        EXPECT_EQ(events[0]["params"], looks[c.cell]);
    }
    EXPECT_EQ(played().back(), "Audio/push.mp3");
}

TEST_F(AlbumViewTest, StoryRowsShowOnlyTheCommentsSeen) {
    ASSERT_TRUE(album_view().create("story"));
    EXPECT_EQ(album_view().panelImage, "album/story/popup.png");
    story_model().getList();
    story_model().getCheckNum();
    EXPECT_EQ(album_view().rate->text(), "75.0");  // three of four seen
    const json list = storyList();
    // Title and picture need a comment that is both seen and titled, while the reported value
    // depends on seen alone. So the fourth row looks closed but still reports unlock.
    struct Case {
        const char* title;
        const char* picture;
        const char* value;
    } cases[] = {
        {"元気の通販", "Images/album/deploy.png", "unlock"},
        {"？？？", "Images/album/undeploy.png", "lock"},  // a title, but not seen
        {"まぶしい", "Images/album/deploy.png", "unlock"},
        {"？？？", "Images/album/undeploy.png", "unlock"},  // seen, without a title
    };
    const auto rows = items();
    ASSERT_EQ(rows.size(), 4u);
    shot("album_story");
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i + 1);
        // Rows are 140 apart and the first is at 140, which puts the fourth at 560.
        EXPECT_EQ(rows[i]->y, 140.0 * static_cast<double>(i + 1));
        EXPECT_EQ(nameOf(rows[i]), cases[i].title);
        EXPECT_EQ(picturesIn(rows[i]), std::vector<std::string>{cases[i].picture});
        events.clear();
        tapItem(rows[i]);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0]["value"], cases[i].value);
        EXPECT_EQ(events[0]["params"], list[i]);
    }
}

TEST_F(AlbumViewTest, TabsSelectAndAnnounceOnlyFromTheirNormalArea) {
    ASSERT_TRUE(album_view().create("growth"));
    auto& v = album_view();
    EXPECT_TRUE(v.growthSelected->isVisible);
    EXPECT_FALSE(v.growthNormal->isVisible);
    EXPECT_TRUE(v.storyNormal->isVisible);

    platform::Stage::get().tap(320 - 155, 180);  // the open tab: nothing
    EXPECT_TRUE(events.empty());
    platform::Stage::get().tap(320 + 155, 180);
    ASSERT_EQ(names(), std::vector<std::string>{"album_view-createStoryBtn-changeBtn"});
    EXPECT_EQ(events[0]["type"], 1);
    EXPECT_EQ(played().back(), "Audio/push.mp3");
    EXPECT_TRUE(v.storySelected->isVisible);
    EXPECT_FALSE(v.storyNormal->isVisible);

    events.clear();
    v.changeGrowthBtn(0);  // what the scene does next
    // changeGrowthBtn(0) closes the tab and sends an event of its own, so the event checked below
    // does not come from a tap.
    EXPECT_TRUE(v.growthNormal->isVisible);
    EXPECT_FALSE(v.growthSelected->isVisible);
    EXPECT_EQ(events[0], (json{{"name", "album_view-createGrowthBtn-changeBtn"}, {"type", 0}}));
    platform::Stage::get().tap(320 + 155, 180);  // now the open one
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(AlbumViewTest, AFilledListOpensAtItsTopWithRoomBelow) {
    ASSERT_TRUE(album_view().create("growth"));
    avatar_model().getList();
    auto& list = *album_view().list;
    const double height = list.content()->contentBounds().height();
    // The scroll range is half as tall again as the content, which leaves the room below the last
    // row.
    EXPECT_EQ(list.scrollHeight(), 1.5 * height);
    EXPECT_EQ(list.scrollY(), 0);
    shot("album_growth_top");
    // A drag scrolls it; the next fill starts from the top again.
    auto& stage = platform::Stage::get();
    stage.touch(platform::TouchPhase::Began, 320, 800);
    stage.touch(platform::TouchPhase::Moved, 320, 700);
    stage.touch(platform::TouchPhase::Moved, 320, 400);
    stage.touch(platform::TouchPhase::Ended, 320, 400);
    // The drag counts from where it began: 800 to 400 gives -400, the first step included.
    EXPECT_EQ(list.scrollY(), -400);
    shot("album_growth_scrolled");
    story_model().getList();
    EXPECT_EQ(list.scrollY(), 0);
    EXPECT_EQ(items().size(), 4u);
}

TEST_F(AlbumViewTest, TheReviewAreaLiesRightOfTheRatePlate) {
    ASSERT_TRUE(album_view().create("growth"));
    const auto b = album_view().reviewArea->contentBounds();
    platform::Stage::get().tap((b.xMin + b.xMax) / 2, (b.yMin + b.yMax) / 2);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["value"], "review");
    // This area stands for no look or story row, so its event has nothing to carry as params.
    EXPECT_FALSE(events[0].contains("params"));
}

TEST_F(AlbumViewTest, DestroyTakesTheScreenDownAndStopsFollowingTheModels) {
    ASSERT_TRUE(album_view().create("growth"));
    EXPECT_FALSE(album_view().create("story"));  // once while shown
    // Taken before destroy, so the parts can still be inspected once the view is down.
    auto header = album_view().headerView;
    auto footerView = album_view().footerView;
    auto screen = album_view().group;
    auto content = album_view().list->content();
    album_view().destroy();
    EXPECT_FALSE(album_view().isShown());
    EXPECT_TRUE(screen->removed());
    EXPECT_EQ(header->group, nullptr);
    EXPECT_EQ(footerView->group, nullptr);
    // The models go on working after the screen is gone. A view still listening would put cells
    // into the old content.
    avatar_model().getList();  // nobody builds anything
    EXPECT_EQ(content->numChildren(), 0u);
    album_view().updateComp(3);  // nothing to write to
    // destroy has to leave the view ready to be created again, here with the other tab.
    EXPECT_TRUE(album_view().create("story"));
}

}  // namespace
