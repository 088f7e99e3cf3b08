/*
 * Checks the loading veil, the touch-swallowing filter and the popups built from JSON
 * descriptions, with the tests driving clock, frames, touches and HTTP replies by hand. A popup
 * test typically hands a list to ResourceManeger, answers its downloads, and steps one frame per
 * element plus one for the reveal. It then lets the pop-in finish before it taps, since positions
 * are final only after that. Stage, web views, ads, URL opener and user data are reached through
 * shared accessors, so loops over several cases have to put back what the previous case changed.
 */
#include "Module/veil.hpp"
#include "Widget/remote_popup.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Model/user_model.hpp"
#include "Module/globals.hpp"
#include "Module/network/network.hpp"
#include "Plugin/ads/ads.hpp"
#include "Module/multipart_fields.hpp"
#include "platform/services/web_view.hpp"
#include "platform/widget.hpp"
#include "support/media_files.hpp"
#include "support/platform_fixture.hpp"

using namespace kumori;
using nlohmann::json;
using platform::services::WebViews;
using testing_support::multipartFields;

namespace {

// Adds stage helpers to the platform fixture. The base address set here decides which requests
// count as going to the game's own server in the tests on user fields.
class PopupTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        globals().urlBase = "http://127.0.0.1:8080/side/velmora/";
    }

    static platform::Group& root() { return *platform::Stage::get().root(); }
    // A popup that was refused still yields a group, so a non-null pointer proves little; being a
    // live child of the root is what counts.
    static bool inStage(const platform::GroupPtr& g) { return g && g->parent() == &root() && !g->removed(); }
    // Popup elements take their turn by frame, so tests step frames to count elements and use
    // advance() where an animation's time matters.
    static void frames(int n) {
        for (int i = 0; i < n; ++i) platform::Runtime::get().step();
    }
    // Answers every pending picture download with a small PNG.
    void answerDownloads(int status = 200) {
        // Each reply takes a request off the pending list, which ends the loop. A request without
        // a download path fails the check, and that leaves only this helper: the calling test
        // carries on.
        while (!http->pending().empty()) {
            ASSERT_FALSE(http->pending().front().req.downloadPath.empty());
            http->respond(status, status == 200 ? pngBytes(40, 30) : "");
        }
    }
    bool tapped = false;
    // Covers the 640 by 1136 canvas from behind, so tapped turns true only when nothing above has
    // swallowed the touch. The handler captures the fixture and must not outlive it.
    std::shared_ptr<platform::RectObject> tapTarget() {
        auto under = platform::newRect(nullptr, 320, 568, 640, 1136);
        under->addTap([this](const platform::TapEvent&) { return tapped = true; });
        under->toBack();
        return under;
    }
};

// ---- veil ----

TEST_F(PopupTest, ModalShowsOneVeilAndLetsTouchesThrough) {
    auto under = tapTarget();
    hideModal();  // nothing to hide
    EXPECT_FALSE(modalShown());

    showModal();
    auto* veil = modalGroup();
    ASSERT_NE(veil, nullptr);
    showModal();
    // A second showModal() while the veil is up must keep the same group rather than stack
    // another.
    EXPECT_EQ(modalGroup(), veil);
    int veils = 0;
    // The comparison adds 1 for each root child that is this veil, so the sum also exposes a veil
    // inserted twice.
    for (const auto& c : root().children()) veils += c.get() == veil;
    EXPECT_EQ(veils, 1);

    // The order box, label, spinner is relied on here by index, and again in the fade test below.
    ASSERT_EQ(veil->numChildren(), 3u);
    auto* box = dynamic_cast<platform::RoundedRectObject*>(veil->children()[0].get());
    auto* label = dynamic_cast<platform::TextObject*>(veil->children()[1].get());
    auto* spinner = dynamic_cast<platform::Spinner*>(veil->children()[2].get());
    ASSERT_TRUE(box && label && spinner);
    EXPECT_EQ(box->width, 350);
    EXPECT_EQ(box->height, 250);
    EXPECT_EQ(box->fill.a, 200);
    EXPECT_EQ(label->text(), "読み込み中...");
    EXPECT_EQ(label->font, "bold");
    EXPECT_TRUE(spinner->isStarted());

    advance(400);  // popped in
    EXPECT_DOUBLE_EQ(veil->xScale, 1);
    auto b = box->contentBounds();
    EXPECT_NEAR((b.xMin + b.xMax) / 2, 320, 0.5);
    EXPECT_NEAR((b.yMin + b.yMax) / 2, 568, 0.5);

    // The tap goes to the middle of the box and must still reach the target behind: the veil
    // informs but does not block.
    platform::Stage::get().tap(320, 568);
    EXPECT_TRUE(tapped);
}

TEST_F(PopupTest, HideModalFadesOutAndCountsAsShownUntilTheFadeEnds) {
    showModal();
    advance(400);
    auto* veil = modalGroup();
    auto keep = veil->shared_from_this();  // still readable once the veil has gone
    auto spinner = std::dynamic_pointer_cast<platform::Spinner>(veil->children()[2]);
    hideModal();
    // After 100 ms the fade is still running and the veil counts as shown, so the showModal()
    // below does nothing. The 150 ms that follow bring the total to 250, by which time the fade is
    // over.
    advance(100);
    EXPECT_TRUE(modalShown());
    showModal();  // during the fade: nothing
    EXPECT_EQ(modalGroup(), veil);
    advance(150);
    EXPECT_FALSE(modalShown());
    EXPECT_TRUE(veil->removed());
    // The spinner has to be stopped along with the veil; its pointer was taken earlier because the
    // group's children may be gone by now.
    EXPECT_FALSE(spinner->isStarted());

    showModal();  // a fresh one after the fade
    EXPECT_TRUE(modalShown());
    EXPECT_NE(modalGroup(), nullptr);
}

TEST_F(PopupTest, AVeilWhoseStageWasTornDownIsReplaced) {
    showModal();
    // The reset takes the veil off the stage without hideModal(). A remembered pointer alone would
    // still claim that it is shown and would block the next showModal().
    platform::Stage::get().reset();
    EXPECT_FALSE(modalShown());
    showModal();
    ASSERT_TRUE(modalShown());
    EXPECT_EQ(modalGroup()->parent(), &root());
    hideModal();
    hideModal();  // a second call does not restart the fade
    advance(250);
    EXPECT_FALSE(modalShown());
}

TEST_F(PopupTest, BlackFilterColoursAndSwallowsTouches) {
    struct Case {
        // With no value the filter is black at alpha 220. Three numbers give an opaque colour with
        // alpha 255, and a fourth number sets the alpha itself.
        std::optional<std::vector<double>> colour;
        platform::Color fill;
    };
    const Case cases[] = {
        {std::nullopt, {0, 0, 0, 220}},
        {std::vector<double>{10, 20, 30}, {10, 20, 30, 255}},
        {std::vector<double>{255, 255, 255, 0}, {255, 255, 255, 0}},  // invisible, still swallows
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fill.a);
        tapped = false;
        auto under = tapTarget();
        auto group = platform::newGroup(nullptr);
        // The first four arguments are left, top, width and height, not a centre: the filter
        // covers x 100 to 400 and y 200 to 600.
        auto filter = createBlackFilter(100, 200, 300, 400, group.get(), c.colour);
        EXPECT_EQ(filter->parent(), group.get());
        auto b = filter->contentBounds();
        EXPECT_DOUBLE_EQ(b.xMin, 100);
        EXPECT_DOUBLE_EQ(b.yMin, 200);
        EXPECT_DOUBLE_EQ(b.width(), 300);
        EXPECT_EQ(filter->fill.r, c.fill.r);
        EXPECT_EQ(filter->fill.a, c.fill.a);
        platform::Stage::get().tap(250, 400);
        EXPECT_FALSE(tapped);
        // A tap that does get through shows that the target was listening, so the swallowed tap
        // before it means something.
        platform::Stage::get().tap(50, 50);  // outside it
        EXPECT_TRUE(tapped);
        // Filter and target both go before the next colour, or the next case's taps could meet the
        // old objects.
        group->removeSelf();
        under->removeSelf();
    }
}

// ---- remote popup ----

TEST_F(PopupTest, DescriptionsThatAreNoListBuildNoPopup) {
    // Bad JSON, an object, a number and an empty list are all treated alike. The caller still
    // receives a group it may dereference, but it is not on the stage, and three frames later no
    // popup has turned up.
    for (const char* text : {"", "not json", "{}", R"({"type":"text"})", "[]", "5"}) {
        SCOPED_TRACE(text);
        auto group = ResourceManeger(text);
        ASSERT_NE(group, nullptr);
        EXPECT_FALSE(inStage(group));
        frames(3);
        EXPECT_TRUE(remotePopups().empty());
    }
}

// Two texts take two frames and the third frame reveals them; until then the group stays invisible
// at alpha 0. The first text shows the defaults: size 24, regular, black. The second shows that a
// family name containing "Bold" selects the bold font. Positions are top left corners.
TEST_F(PopupTest, TextsAreShownOneAFrameAndRevealedOnTheNext) {
    auto group = ResourceManeger(
        R"([{"type":"text","str":"こんにちは","x":40,"y":60},
            {"type":"text","str":"二行目","x":40,"y":100,"size":30,"r":200,"g":10,"b":20,"family":"HiraKakuProN-W6 Bold"}])");
    ASSERT_TRUE(inStage(group));
    EXPECT_FALSE(group->isVisible);
    EXPECT_EQ(group->alpha, 0);
    frames(1);
    EXPECT_EQ(group->numChildren(), 1u);
    frames(1);
    EXPECT_EQ(group->numChildren(), 2u);
    EXPECT_FALSE(group->isVisible);
    frames(1);
    EXPECT_TRUE(group->isVisible);
    advance(400);
    EXPECT_DOUBLE_EQ(group->alpha, 1);
    EXPECT_DOUBLE_EQ(group->xScale, 1);

    auto* first = dynamic_cast<platform::TextObject*>(group->children()[0].get());
    auto* second = dynamic_cast<platform::TextObject*>(group->children()[1].get());
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->fontSize, 24);
    EXPECT_EQ(first->font, "regular");
    EXPECT_EQ(first->fill.r, 0);
    EXPECT_NEAR(first->contentBounds().xMin, 40, 0.01);
    EXPECT_NEAR(first->contentBounds().yMin, 60, 0.01);
    EXPECT_EQ(second->fontSize, 30);
    EXPECT_EQ(second->font, "bold");
    EXPECT_EQ(second->fill.r, 200);
    EXPECT_EQ(second->fill.b, 20);
}

// Elements are built in order, and one that cannot be finished stops the queue for good. In the
// unknown type row the text "a" is built, "userimage" blocks, and "b" never comes, hence at most
// one child.
TEST_F(PopupTest, ElementsThatCannotResolveHoldTheReveal) {
    struct Case {
        const char* what;
        const char* description;
        int downloadStatus;
    };
    const Case cases[] = {
        {"picture 404", R"([{"type":"image","normalImage":"http://h/a/missing.png"}])", 404},
        {"pushed picture 404",
         R"([{"type":"image","normalImage":"http://h/a/n.png","pushedImage":"http://h/a/p.png"}])", 404},
        {"unknown type", R"([{"type":"text","str":"a"},{"type":"userimage"},{"type":"text","str":"b"}])", 200},
        {"no type", R"([{"str":"a"}])", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto group = ResourceManeger(c.description);
        if (std::string(c.what) == "pushed picture 404") {
            // A button with a pushed picture needs both downloads. The first one succeeds here, so
            // the failure of the second alone has to hold back the reveal.
            ASSERT_EQ(http->pending().size(), 2u);
            http->respond(200, pngBytes(40, 30));
            http->respond(404);
        } else {
            // The text-only rows have nothing pending, so this returns at once for them.
            answerDownloads(c.downloadStatus);
        }
        advance(1000);
        EXPECT_FALSE(group->isVisible);
        EXPECT_LE(group->numChildren(), 1u);
        resetPopup();
        // A picture file already in this folder is used without a request, so a download stored by
        // one case must not be there for the next.
        std::filesystem::remove_all(temporaryDir);
        std::filesystem::create_directories(temporaryDir);
    }
}

TEST_F(PopupTest, ImageCloseTapRemovesThePopupAndBringsBackTheAds) {
    ads().handleReply({{"ads", json::array({{{"type", "footer"}, {"service", "admob"}}})}});
    // The y value is passed so that the end of the test can tell a banner restored with its own
    // parameters from one merely shown again.
    ads().show("footer", {{"y", 1000}});
    ASSERT_TRUE(ads().showing_ads.contains("footer"));

    auto group = ResourceManeger(
        R"([{"type":"image","normalImage":"http://h/a/n.png","pushedImage":"http://h/a/p.png","x":100,"y":200,"releaseAction":"close"}])");
    answerDownloads();
    // The reveal happens within this step and takes the banner down; the pop-in still needs the
    // next 400 ms before positions can be measured.
    advance(100);
    ASSERT_TRUE(group->isVisible);
    EXPECT_FALSE(ads().showing_ads.contains("footer"));
    advance(400);

    // The pushed picture shows for 300 ms from the touch.
    ASSERT_EQ(group->numChildren(), 1u);
    auto* button = dynamic_cast<platform::Group*>(group->children()[0].get());
    ASSERT_NE(button, nullptr);
    ASSERT_EQ(button->numChildren(), 2u);
    auto* normal = button->children()[0].get();
    auto* pushed = button->children()[1].get();
    EXPECT_NEAR(normal->contentBounds().xMin, 100, 0.01);
    EXPECT_NEAR(normal->contentBounds().yMin, 200, 0.01);
    EXPECT_FALSE(pushed->isVisible);
    platform::Stage::get().touch(platform::TouchPhase::Began, 110, 210);
    EXPECT_TRUE(pushed->isVisible);
    // The touch is still held, so it is the 300 ms timer and not the release that hides the pushed
    // picture again.
    advance(320);
    EXPECT_FALSE(pushed->isVisible);
    platform::Stage::get().touch(platform::TouchPhase::Ended, 110, 210);

    // This view does not belong to the popup. The "close" action closes web views along with the
    // popup.
    WebViews::get().open(320, 568, 100, 100);
    platform::Stage::get().tap(110, 210);
    EXPECT_TRUE(group->removed());
    EXPECT_TRUE(remotePopups().empty());
    EXPECT_TRUE(WebViews::get().openViews().empty());
    ASSERT_TRUE(ads().showing_ads.contains("footer"));
    EXPECT_EQ(ads().showing_ads["footer"], (json{{"y", 1000}}));
}

TEST_F(PopupTest, CachedPicturesAreNotFetchedAgain) {
    // The file carries the last part of the address, n.png, which is how the popup finds it. No
    // request is made, and two frames are enough: one for the element and one for the reveal.
    writePng(temporaryDir / "n.png", 20, 20);
    auto group = ResourceManeger(R"([{"type":"image","normalImage":"http://h/a/n.png"}])");
    EXPECT_TRUE(http->pending().empty());
    frames(2);
    EXPECT_TRUE(group->isVisible);
}

// A missing width or height falls back to the canvas, 640 by 1136. The description gives a top
// left corner while the view reports its centre: 400 wide at x 0 gives 200, and y 100 plus half of
// 1136 gives 668.
TEST_F(PopupTest, WebElementsCoverTheCanvasByDefault) {
    auto group = ResourceManeger(
        R"([{"type":"web","url":"http://h/page","y":100,"width":400},{"type":"web","url":"http://h/full","name":"w"}])");
    frames(3);
    EXPECT_TRUE(group->isVisible);
    const auto& views = WebViews::get().openViews();
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(views[0]->url(), "http://h/page");
    EXPECT_DOUBLE_EQ(views[0]->width(), 400);
    EXPECT_DOUBLE_EQ(views[0]->height(), 1136);
    EXPECT_DOUBLE_EQ(views[0]->x(), 200);
    EXPECT_DOUBLE_EQ(views[0]->y(), 100 + 568);
    EXPECT_DOUBLE_EQ(views[1]->width(), 640);
    EXPECT_EQ(views[1]->tag, "w");
}

// The ways of closing differ in what they take along. "close" removes the popup, closes the web
// views and brings the banner back; closeGroup removes only the popup; closeAll also closes the
// web views but leaves the banner down.
TEST_F(PopupTest, RectReleaseActions) {
    ads().handleReply({{"ads", json::array({{{"type", "footer"}, {"service", "admob"}}})}});
    struct Case {
        const char* what;
        const char* releaseAction;
        bool removed;
        bool adsBack;
        std::vector<std::string> opened;
    };
    const Case cases[] = {
        {"no action: swallows only", "null", false, false, {}},
        {"close", R"("close")", true, true, {}},
        {"openScheme",
         R"([{"action":"openScheme","parameter":{"url":"line://msg/text/x"}}])",
         false,
         false,
         {"line://msg/text/x"}},
        {"closeGroup",
         R"([{"action":"openScheme","parameter":{"url":"http://h/a"}},{"action":"closeGroup"}])",
         true,
         false,
         {"http://h/a"}},
        {"closeAll", R"([{"action":"closeAll"}])", true, false, {}},
        {"yielding actions do nothing in a tap",
         R"([{"action":"closeWeb"},{"action":"returnTrue"},{"action":"tw_post"}])",
         false,
         false,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::UrlOpener::get().reset();
        ads().show("footer");
        tapped = false;
        auto under = tapTarget();
        // The view sits in the lower right corner, away from the rectangle, and serves only to
        // show whether the action closes web views.
        WebViews::get().open(600, 1100, 10, 10);
        json rect = {{"type", "rect"}, {"x", 20}, {"y", 40}, {"width", 200}, {"height", 100}, {"alpha", 128}};
        // Parsing turns the table's text into the form a description would hold: null, a plain
        // string or a list of actions.
        rect["releaseAction"] = json::parse(c.releaseAction);
        auto group = ResourceManeger(json::array({rect}).dump());
        frames(2);
        ASSERT_TRUE(group->isVisible);
        advance(400);  // popped in
        auto* r = group->children().at(0).get();
        // No r was given, so the fill defaults to 255, while alpha comes from the description.
        EXPECT_EQ(r->fill.r, 255);
        EXPECT_EQ(r->fill.a, 128);
        platform::Stage::get().tap(100, 80);
        // The rectangle covers x 20 to 220 and y 40 to 140, so the tap hits it. It swallows the
        // touch in every row, with or without an action.
        EXPECT_FALSE(tapped);
        EXPECT_EQ(group->removed(), c.removed);
        EXPECT_EQ(ads().showing_ads.contains("footer"), c.adsBack);
        EXPECT_EQ(platform::UrlOpener::get().opened(), c.opened);
        EXPECT_EQ(WebViews::get().openViews().empty(),
                  std::string(c.what) == "close" || std::string(c.what) == "closeAll");
        resetPopup();
        WebViews::get().reset();
        under->removeSelf();
    }
}

// The first popup takes the banner down and the second opens over it. Closing the second must not
// restore the banner, because the first is still up; after that the first popup's own action
// decides.
TEST_F(PopupTest, BannersComeBackOnlyWhenTheLastOpenPopupCloses) {
    ads().handleReply({{"ads", json::array({{{"type", "footer"}, {"service", "admob"}}})}});
    struct Case {
        const char* what;
        const char* firstClose;  // the releaseAction of the popup that took the banner down
        bool adsBack;
    };
    const Case cases[] = {{"close", R"("close")", true}, {"closeGroup", R"([{"action":"closeGroup"}])", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ads().show("footer");
        auto popupWith = [](const json& releaseAction) {
            json rect = {{"type", "rect"}, {"x", 0}, {"y", 0}, {"width", 640}, {"height", 1136}};
            rect["releaseAction"] = releaseAction;
            return ResourceManeger(json::array({rect}).dump());
        };
        auto first = popupWith(json::parse(c.firstClose));
        frames(2);
        advance(400);
        auto second = popupWith("close");
        frames(2);
        advance(400);
        ASSERT_TRUE(first->isVisible && second->isVisible);
        EXPECT_FALSE(ads().showing_ads.contains("footer"));
        closeRemotePopup(second);
        EXPECT_FALSE(ads().showing_ads.contains("footer")) << "the first popup is still open";
        // Both rectangles fill the canvas. This tap reaches the first popup because the second was
        // closed just before.
        platform::Stage::get().tap(320, 500);
        EXPECT_TRUE(first->removed());
        EXPECT_EQ(ads().showing_ads.contains("footer"), c.adsBack);
        // One row ends with the banner up and the other with it down, so it is removed here to let
        // both start alike.
        ads().remove("footer");
        resetPopup();
    }
}

TEST_F(PopupTest, ActionElementsRunInTheirTurn) {
    WebViews::get().open(600, 1100, 10, 10);
    // An action element names its arguments "params", while an action inside a releaseAction list,
    // as in the rectangle test, names them "parameter". Three elements and the reveal make four
    // frames.
    auto group = ResourceManeger(
        R"([{"type":"text","str":"a"},{"type":"action","action":"closeWeb"},{"type":"action","action":"openScheme","params":{"url":"http://h/x"}}])");
    frames(1);
    EXPECT_EQ(WebViews::get().openViews().size(), 1u);
    frames(1);
    EXPECT_TRUE(WebViews::get().openViews().empty());  // the yielded function runs at once
    EXPECT_TRUE(platform::UrlOpener::get().opened().empty());
    frames(1);
    EXPECT_EQ(platform::UrlOpener::get().opened(), std::vector<std::string>{"http://h/x"});
    frames(1);
    EXPECT_TRUE(group->isVisible);
    closeRemotePopup(group);  // while it is open a banner asked for waits

    // A closeAll before the reveal ends the popup: no reveal, the ads stay as they were.
    ads().handleReply({{"ads", json::array({{{"type", "footer"}, {"service", "admob"}}})}});
    ads().show("footer");
    auto closed = ResourceManeger(R"([{"type":"action","action":"closeAll"},{"type":"text","str":"b"}])");
    // closeAll runs in the first frame, so the text after it is never built. The banner is
    // untouched because popups take it down only at the reveal, which never comes.
    frames(4);
    EXPECT_TRUE(closed->removed());
    EXPECT_EQ(closed->numChildren(), 0u);
    EXPECT_TRUE(ads().showing_ads.contains("footer"));
}

TEST_F(PopupTest, UrlElementsSendTheirFieldsAndTheUserOnlyToTheGameServer) {
    userInfoData() = {{"id", 42}, {"token", "secret-token"}};
    const std::string server = globals().urlBase + "popup/vote.php";
    json description = json::array({
        {{"type", "url"},
         {"url", server},
         {"params", {{{"key", "choice"}, {"value", "b"}}, {{"key", "n"}, {"value", 3}}}},
         {"endAction", "close"}},
        {{"type", "url"},
         {"url", "http://elsewhere.example/collect"},
         {"method", "GET"},
         {"params", {{{"key", "k"}, {"value", "v"}}}}},
    });
    auto group = ResourceManeger(description.dump());
    // Two url elements and the reveal take three frames: the popup does not wait for the replies.
    frames(3);
    ASSERT_TRUE(group->isVisible);
    ASSERT_EQ(http->sent.size(), 2u);
    EXPECT_EQ(http->sent[0].url, server);
    EXPECT_EQ(http->sent[0].method, "POST");
    // The token and the id, sent as uid, are added to the element's own fields because the address
    // belongs to the game's server. The second request goes elsewhere and carries only what its
    // description lists.
    EXPECT_EQ(
        multipartFields(http->sent[0]),
        (std::map<std::string, std::string>{{"choice", "b"}, {"n", "3"}, {"token", "secret-token"}, {"uid", "42"}}));
    EXPECT_EQ(http->sent[1].method, "GET");
    EXPECT_EQ(multipartFields(http->sent[1]), (std::map<std::string, std::string>{{"k", "v"}}));

    EXPECT_FALSE(group->removed());
    // Answering the first request triggers its endAction, so the popup closes on the reply and not
    // when the request is sent.
    ASSERT_TRUE(http->respond(http->pending().front().id, 200, R"({"result":"success"})"));
    EXPECT_TRUE(group->removed());
}

// A popup that another host described (a campaign may name any address)
// still posts its url elements, but never as the user.
TEST_F(PopupTest, AnotherHostsPopupPostsToTheGameServerWithoutTheUser) {
    userInfoData() = {{"id", 42}, {"token", "secret-token"}};
    const std::string server = globals().urlBase + "item/consume_unmanaged.php";
    const json description =
        json::array({{{"type", "url"}, {"url", server}, {"params", {{{"key", "product_id"}, {"value", -1}}}}}});
    for (const std::string& source :
         {globals().urlBase + "popup/offer", std::string("http://campaign.example/offer")}) {
        SCOPED_TRACE(source);
        // Clearing the list puts the description's fetch at index 0 and the url element's request
        // at index 1.
        http->sent.clear();
        showRemotePopup(source);
        ASSERT_TRUE(http->respond(http->pending().back().id, 200, description.dump()));
        frames(3);
        ASSERT_EQ(http->sent.size(), 2u);
        EXPECT_EQ(http->sent[1].url, server);
        const auto fields = multipartFields(http->sent[1]);
        // Searching from position 0 only makes this a prefix test. What decides is the address the
        // description came from, since both rounds post to the same target.
        const bool own = source.rfind(globals().urlBase, 0) == 0;
        EXPECT_EQ(fields.count("token"), own ? 1u : 0u);
        EXPECT_EQ(fields.count("uid"), own ? 1u : 0u);
        EXPECT_EQ(fields.at("product_id"), "-1");
        while (!http->pending().empty()) http->respond(200, "{}");
    }
}

TEST_F(PopupTest, AvatarElementEmptiesTheAvatarFolder) {
    std::filesystem::create_directories(documentsDir / "avatar");
    writePng(documentsDir / "avatar" / "1.png", 4, 4);
    writePng(documentsDir / "avatar" / "2.png", 4, 4);
    writePng(documentsDir / "keep.png", 4, 4);
    // No frame is stepped: the folder is emptied during the call itself. The folder stays, and so
    // does the file next to it.
    ResourceManeger(R"([{"type":"avatar"}])");
    EXPECT_TRUE(std::filesystem::is_empty(documentsDir / "avatar"));
    EXPECT_TRUE(std::filesystem::exists(documentsDir / "keep.png"));
    std::filesystem::remove_all(documentsDir / "avatar");
    ResourceManeger(R"([{"type":"avatar"}])");  // no folder: nothing happens
    EXPECT_FALSE(std::filesystem::exists(documentsDir / "avatar"));
}

TEST_F(PopupTest, ShowRemotePopupFetchesTheDescriptionWithTheScreen) {
    // The height is changed before the call so that the field is seen to follow the current
    // screen, not the usual 1136.
    globals().H = 1386;
    showRemotePopup("http://127.0.0.1:8080/side/velmora/popup/info");
    ASSERT_EQ(popupCalls().size(), 1u);
    ASSERT_EQ(http->sent.size(), 1u);
    EXPECT_EQ(http->sent[0].method, "POST");
    EXPECT_EQ(multipartFields(http->sent[0]),
              (std::map<std::string, std::string>{{"width", "640"}, {"height", "1386"}, {"platform", "Android"}}));
    EXPECT_EQ(testing_support::headerValue(http->sent[0], "Content-Length"), std::to_string(http->sent[0].body.size()));
    ASSERT_TRUE(http->respond(200, R"([{"type":"text","str":"お知らせ"}])"));
    ASSERT_EQ(remotePopups().size(), 1u);
    // One frame builds the single text and the second reveals the popup.
    frames(2);
    EXPECT_TRUE(remotePopups()[0]->isVisible);
}

}  // namespace
