// The phone services: web views, the share dialog, local notifications, the
// push client and analytics.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/services/analytics.hpp"
#include "platform/services/notifications.hpp"
#include "platform/services/push.hpp"
#include "platform/services/share_popup.hpp"
#include "platform/services/state.hpp"
#include "platform/services/web_view.hpp"
#include "support/platform_fixture.hpp"

using namespace platform;
using namespace platform::services;

namespace {

// Adds one helper to the platform fixture. The services are reached through their shared
// instances, so a test that leaves something open or set there has to close or reset it before its
// next pass.
class ServicesTest : public PlatformTest {
protected:
    // Presses a control as a user would, by tapping the middle of its drawn text. When the text is
    // missing, the assertion returns from this helper only, so the calling test still runs on to
    // its next line.
    static void tapText(const std::string& text) {
        TextObject* t = Stage::get().findText(text);
        ASSERT_NE(t, nullptr) << text;
        Bounds b = t->contentBounds();
        Stage::get().tap((b.xMin + b.xMax) / 2, (b.yMin + b.yMax) / 2);
    }
};

}  // namespace

// ---- Web views ----

TEST_F(ServicesTest, WebViewListenerSeesEveryRequestAndCanRefuseIt) {
    auto view = WebViews::get().open(320, 50, 640, 100);
    std::vector<std::string> told;
    // Refuses only links without "html#" in their address. The shop link is turned down, the
    // "#next" link passes, and requests of type "other" pass whatever their address.
    view->setListener([&](WebView&, const WebRequest& r) {
        told.push_back(r.type + " " + r.url);
        return r.url.find("html#") != std::string::npos || r.type != "link";
    });
    EXPECT_TRUE(view->request("http://ads.example/banner.html"));
    EXPECT_EQ(view->url(), "http://ads.example/banner.html");
    EXPECT_EQ(Stage::get().findText("http://ads.example/banner.html"), nullptr);  // never the address

    WebRequest link;
    link.type = "link";
    link.url = "http://shop.example/item";
    // A refused link returns false and leaves the view at the address it had, which the next line
    // checks.
    EXPECT_FALSE(view->simulate(link));
    EXPECT_EQ(view->url(), "http://ads.example/banner.html");

    link.url = "http://ads.example/banner.html#next";
    EXPECT_TRUE(view->simulate(link));
    EXPECT_EQ(view->url(), link.url);

    // A failed load is reported but never shown.
    WebRequest failed;
    // The type stays at its default, which the listener hears as "other". It therefore agrees to
    // this request, and the false below comes from the error code, not from a refusal.
    failed.url = "http://down.example/";
    failed.errorCode = -1004;
    EXPECT_FALSE(view->simulate(failed));
    EXPECT_EQ(view->url(), link.url);

    // The listener is told of all four requests in order, including the one it refused and the one
    // that failed.
    EXPECT_EQ(told,
              (std::vector<std::string>{"other http://ads.example/banner.html", "link http://shop.example/item",
                                        "link http://ads.example/banner.html#next", "other http://down.example/"}));
    // The view's own record also keeps requests that led nowhere. Entry 1 is the refused shop
    // link, marked as not followed.
    ASSERT_EQ(view->requests().size(), 4u);
    EXPECT_FALSE(view->requests()[1].followed);
}

TEST_F(ServicesTest, WebViewClosedByItsListenerFollowsNothing) {
    auto view = WebViews::get().open(320, 568, 600, 500);
    // The listener closes the view while it is being asked and still answers true. The closing has
    // to win over the answer, so the request returns false.
    view->setListener([](WebView& v, const WebRequest&) {
        v.close();
        return true;
    });
    EXPECT_FALSE(view->request("http://a.example/"));
    EXPECT_FALSE(view->isOpen());
    EXPECT_TRUE(WebViews::get().openViews().empty());
    // A view that is already closed refuses later requests as well.
    EXPECT_FALSE(view->request("http://b.example/"));
    EXPECT_EQ(Stage::get().findText("WebView"), nullptr);
}

TEST_F(ServicesTest, WebViewSwallowsTouchesOverItsAreaAndIsListed) {
    int below = 0;
    // Rectangles are placed by their centre, so this one spans 0 to 640 across and 0 to 1136 down,
    // and lies under every point tapped below.
    auto under = newRect(nullptr, 320, 568, 640, 1136);
    // The comma expression counts the tap and then returns true.
    under->addTap([&](const TapEvent&) { return ++below, true; });
    // With 1086 as its centre and a height of 100, the view spans y 1036 to 1136. The tap at 1080
    // falls on it and the one at 500 falls outside.
    auto view = WebViews::get().open(320, 1086, 640, 100);
    view->tag = "footer";
    view->request("http://ads.example/footer.html");
    Stage::get().tap(320, 1080);
    EXPECT_EQ(below, 0);
    Stage::get().tap(320, 500);
    EXPECT_EQ(below, 1);

    auto s = WebViews::get().state();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0]["tag"], "footer");
    EXPECT_EQ(s[0]["url"], "http://ads.example/footer.html");
    EXPECT_EQ(s[0]["height"], 100);
    // Once the view is gone, the same point at 1080 reaches the rectangle again, which brings the
    // count to 2.
    WebViews::get().closeAll();
    Stage::get().tap(320, 1080);
    EXPECT_EQ(below, 2);
}

// ---- Share dialog ----

TEST_F(ServicesTest, ShareDialogShowsThePostAndReportsTheButtonPressed) {
    // Pairs the label on a button with the action its listener is told.
    struct Case {
        const char* button;
        const char* action;
    };
    for (const Case c : {Case{"投稿", "sent"}, Case{"キャンセル", "cancelled"}}) {
        SCOPED_TRACE(c.button);
        std::vector<SharePopupEvent> events;
        ShareRequest r;
        r.service = "twitter";
        r.message = "このアプリ面白い！";
        r.urls = {"http://kumori.example/sc.php?s=abc"};
        r.images = {{"share.jpg", BaseDir::Documents}};
        r.listener = [&](const SharePopupEvent& e) { events.push_back(e); };
        ASSERT_TRUE(SharePopup::get().show(r));
        for (const char* shown :
             {"Twitter", "このアプリ面白い！", "http://kumori.example/sc.php?s=abc", "投稿", "キャンセル"})
            EXPECT_NE(Stage::get().findText(shown), nullptr) << shown;

        // Goes through the drawn button and not through press(), so the dialog's layout and its
        // touch handling are covered too.
        tapText(c.button);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].name, "popup");
        EXPECT_EQ(events[0].type, "social");
        EXPECT_EQ(events[0].action, c.action);
        EXPECT_FALSE(events[0].limitReached);
        EXPECT_FALSE(SharePopup::get().isOpen());
        EXPECT_EQ(Stage::get().findText("投稿"), nullptr);
        // The list of posts outlives the dialog. The newest entry is the last one, so back() is
        // the post just ended.
        EXPECT_EQ(SharePopup::get().posts().back().action, c.action);
        EXPECT_FALSE(SharePopup::get().press("sent"));  // nothing open any more
    }
}

// Where the post leaves for the service itself, "投稿" counts only once it
// was handed off: a hand-off that failed ends the post as cancelled.
TEST_F(ServicesTest, ShareDialogPostsThroughTheHandOffAndReportsItsOutcome) {
    for (const bool handed : {true, false}) {
        SCOPED_TRACE(handed);
        std::vector<SharePopupEvent> events;
        std::vector<ShareRequest> given;
        // Holds the dialog's completion callback so that the test decides when the hand-off
        // answers, and can look at the state in between.
        std::function<void(bool)> finish;
        // The handler refers to locals of this loop pass, so it must not be called once the pass
        // has ended.
        SharePopup::get().setHandOff([&](const ShareRequest& r, std::function<void(bool)> done) {
            given.push_back(r);
            finish = std::move(done);
        });
        ShareRequest r;
        r.service = "twitter";
        r.message = "このアプリ面白い！";
        r.urls = {"http://kumori.example/sc.php"};
        r.images = {{"share.jpg", BaseDir::Documents}};
        r.listener = [&](const SharePopupEvent& e) { events.push_back(e); };
        ASSERT_TRUE(SharePopup::get().show(r));
        tapText("投稿");
        ASSERT_EQ(given.size(), 1u);
        EXPECT_EQ(given[0].message, "このアプリ面白い！");
        EXPECT_EQ(given[0].urls, r.urls);
        ASSERT_EQ(given[0].images.size(), 1u);
        // The dialog closes as soon as the post is handed over, but the listener hears nothing
        // until finish() is called with the outcome.
        EXPECT_FALSE(SharePopup::get().isOpen());
        EXPECT_TRUE(events.empty()) << "nothing counts before the hand-off answered";
        finish(handed);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].action, handed ? "sent" : "cancelled");
        EXPECT_EQ(SharePopup::get().posts().back().action, handed ? "sent" : "cancelled");

        // Cancelled in the dialog: no hand-off at all.
        given.clear();
        // The same request is shown again with the handler still in place, so an empty list shows
        // that cancelling never reaches it.
        ASSERT_TRUE(SharePopup::get().show(r));
        tapText("キャンセル");
        EXPECT_TRUE(given.empty());
        EXPECT_EQ(events.back().action, "cancelled");
        // Ends the pass with a fresh dialog service before the locals used by the handler go away.
        SharePopup::get().reset();
    }
}

TEST_F(ServicesTest, ShareDialogIsHeadedByTheServiceOrInJapanese) {
    struct Case {
        const char* service;
        const char* title;
    };
    // The last case has no service name of its own and gets the Japanese heading.
    for (const Case c :
         {Case{"twitter", "Twitter"}, Case{"line", "LINE"}, Case{"facebook", "Facebook"}, Case{"share", "シェア"}}) {
        SCOPED_TRACE(c.service);
        ShareRequest r;
        r.service = c.service;
        r.message = "雨の日もいっしょに";
        ASSERT_TRUE(SharePopup::get().show(r));
        EXPECT_NE(Stage::get().findText(c.title), nullptr);
        // The raw identifier must not appear on screen. This relies on the text search telling
        // "twitter" from "Twitter" and "line" from "LINE".
        EXPECT_EQ(Stage::get().findText(c.service), nullptr);
        // Closes the dialog before the next pass, since showing another over it would cancel it as
        // a replaced one.
        SharePopup::get().press("cancelled");
    }
}

TEST_F(ServicesTest, ShareDialogListenerHearsOnceEvenWhenReplaced) {
    std::vector<std::string> heard;
    ShareRequest first;
    first.service = "twitter";
    first.listener = [&](const SharePopupEvent& e) { heard.push_back("first " + e.action); };
    // Copies the first request, so the listener has to be replaced as well or both dialogs would
    // report as "first".
    ShareRequest second = first;
    second.service = "line";
    second.listener = [&](const SharePopupEvent& e) { heard.push_back("second " + e.action); };
    ASSERT_TRUE(SharePopup::get().show(first));
    // Showing a second dialog over an open one ends the first as cancelled, so its listener is
    // heard before the second has any outcome.
    ASSERT_TRUE(SharePopup::get().show(second));
    EXPECT_EQ(SharePopup::get().current()->service, "line");
    // An action the dialog does not know is refused and leaves it open, which is why the next
    // press still succeeds.
    EXPECT_FALSE(SharePopup::get().press("failed"));
    EXPECT_TRUE(SharePopup::get().press("sent"));
    EXPECT_EQ(heard, (std::vector<std::string>{"first cancelled", "second sent"}));

    // A request with nothing filled in is refused and opens no dialog.
    ShareRequest none;
    EXPECT_FALSE(SharePopup::get().show(none));
    EXPECT_FALSE(SharePopup::get().isOpen());
}

TEST_F(ServicesTest, ShareDialogTakesTouchesFromTheScreenBelow) {
    int below = 0;
    auto under = newRect(nullptr, 320, 568, 640, 1136);
    under->addTap([&](const TapEvent&) { return ++below, true; });
    ShareRequest r;
    r.service = "twitter";
    SharePopup::get().show(r);
    // A point near the corner of the screen, to show that the dialog takes touches over the whole
    // area and not just on its buttons.
    Stage::get().tap(20, 20);
    EXPECT_EQ(below, 0);
    SharePopup::get().press("cancelled");
    Stage::get().tap(20, 20);
    EXPECT_EQ(below, 1);
}

// ---- Local notifications ----

TEST_F(ServicesTest, NotificationsScheduleCancelAndDeliverWhenDue) {
    auto& n = LocalNotifications::get();
    NotificationOptions o;
    o.alert = "チャージページが満タンになりました！";
    o.badge = 1;
    o.custom = {{"name", "charge"}};
    const int64_t now = Clock::get().wallSeconds();
    // Due times are now + 200 for a, now + 100 for b and now + 3600 for c, so the sorted list
    // reads b, a, c whatever the order of the calls.
    const auto a = n.scheduleAfter(200, o);
    const auto b = n.scheduleAt(now + 100, o);
    const auto c = n.scheduleAfter(3600, o);
    ASSERT_EQ(n.scheduled().size(), 3u);
    EXPECT_EQ(n.scheduled()[0].id, b);  // earliest first
    EXPECT_EQ(n.scheduled()[1].due, now + 200);
    EXPECT_EQ(n.state()["scheduled"][1]["custom"]["name"], "charge");

    // Cancelling works once for each pending id. A repeated or unknown id returns false.
    EXPECT_TRUE(n.cancel(a));
    EXPECT_FALSE(n.cancel(a));
    EXPECT_FALSE(n.cancel(9999));

    std::vector<NotificationId> fired;
    n.addListener([&](const LocalNotification& x) { fired.push_back(x.id); });
    // Delivery follows the wall clock but happens while frames run, so each jump is followed by a
    // short advance. After 99 seconds b is not yet due at 100, and one second more makes it due.
    Clock::get().jumpWall(99);
    advance(20);
    EXPECT_TRUE(fired.empty());
    Clock::get().jumpWall(1);
    advance(20);
    EXPECT_EQ(fired, std::vector<NotificationId>{b});
    EXPECT_EQ(n.badge(), 1);
    // Only c is left, since a was cancelled and b delivered.
    EXPECT_EQ(n.scheduled().size(), 1u);
    EXPECT_FALSE(n.cancel(b));  // delivered: no longer pending

    n.cancelAll();
    EXPECT_TRUE(n.scheduled().empty());
    // Jumps well past the 3600 seconds of c, which would fire here had cancelAll() left it
    // pending.
    Clock::get().jumpWall(7200);
    advance(20);
    EXPECT_EQ(fired.size(), 1u);
    EXPECT_NE(c, 0u);
}

// ---- Push ----

TEST_F(ServicesTest, PushIsDeliveredOnlyOnceTheClientStarted) {
    auto& p = PushClient::get();
    std::vector<std::string> got;
    // Writes each delivery as message|data|state, so one comparison covers all three arguments and
    // their order.
    auto cb = [&](const std::string& m, const nlohmann::json& data, bool active) {
        got.push_back(m + "|" + data.dump() + "|" + (active ? "active" : "background"));
    };
    EXPECT_FALSE(p.deliver("early"));
    // Both identifiers are required. Leaving either one empty makes init() return false and the
    // client stays uninitialised.
    EXPECT_FALSE(p.init("", "123456789012", cb));
    EXPECT_FALSE(p.init("0f8fad5b-d9cb-469f-a165-70867728950e", "", cb));
    EXPECT_FALSE(p.isInitialized());

    ASSERT_TRUE(p.init("0f8fad5b-d9cb-469f-a165-70867728950e", "123456789012", cb));
    const std::string token = p.deviceToken();
    EXPECT_EQ(token.size(), 64u);
    EXPECT_TRUE(p.deliver("セール中", {{"discount", 1}}));
    // A message without data reaches the callback as JSON null, hence "null" in the expected text.
    EXPECT_TRUE(p.deliver("hello"));
    EXPECT_TRUE(p.deliver("later", nullptr, false));
    EXPECT_EQ(got, (std::vector<std::string>{"セール中|{\"discount\":1}|active", "hello|null|active",
                                             "later|null|background"}));
    // The early message was refused and not kept for later, so only three count.
    EXPECT_EQ(p.state()["delivered"].size(), 3u);

    p.reset();
    p.init("0f8fad5b-d9cb-469f-a165-70867728950e", "123456789012", cb);
    EXPECT_EQ(p.deviceToken(), token);  // stable for the same install
}

TEST_F(ServicesTest, PushTagsAreReplacedByKey) {
    auto& p = PushClient::get();
    p.sendTags({{"level", "3"}, {"group", "a"}});
    // Tags are merged key by key: level goes from 3 to 4 while group keeps its "a".
    p.sendTags({{"level", "4"}});
    // Anything but an object is ignored and leaves the stored tags as they were.
    p.sendTags("not an object");
    nlohmann::json seen;
    // The callback has to run before getTags() returns, as its result is read on the next line.
    p.getTags([&](const nlohmann::json& t) { seen = t; });
    EXPECT_EQ(seen, (nlohmann::json{{"level", "4"}, {"group", "a"}}));
    std::vector<std::string> keys;
    for (const auto& [k, v] : seen.items()) keys.push_back(k);
    p.deleteTags(keys);
    EXPECT_TRUE(p.tags().empty());
}

// ---- Analytics ----

// The queue file's events, oldest first.
std::vector<nlohmann::json> queuedOnDisk(const std::filesystem::path& documents) {
    // Reads the file itself and does not ask Analytics, so the tests see what a later run would
    // find. A missing file counts as empty text, and content without an events entry gives an
    // empty list.
    auto file = parseJson(readFile((documents / Analytics::kQueueFile).string()).value_or(""));
    std::vector<nlohmann::json> out;
    if (file && file->contains("events")) {
        for (const auto& e : (*file)["events"]) out.push_back(e);
    }
    return out;
}

TEST_F(ServicesTest, AnalyticsQueuesEventsOnDiskWithoutTheKey) {
    // What earlier versions appended to for the life of an install.
    { std::ofstream(documentsDir / Analytics::kOldLogFile) << "{\"event\":\"play\"}\n"; }
    auto& a = Analytics::get();
    // Starting up deletes the old log. Its event is not carried over, as the queue below holds
    // just the four logged here.
    a.init("ABCDEFGHIJ0123456789");
    EXPECT_FALSE(std::filesystem::exists(documentsDir / Analytics::kOldLogFile));
    EXPECT_TRUE(a.logEvent("play"));
    EXPECT_TRUE(a.logEvent("success", {{"stage", 3}}));
    EXPECT_TRUE(a.logEvent("share\nodd", {{"type", "twitter"}, {"page", "ストーリー"}}));
    // Goes to the queue only, while logEvent() adds to both the queue and the run's own list. That
    // gives four queued events against three in the state.
    EXPECT_TRUE(a.queueEvent("reply", {{"id", 4}}));

    const auto lines = queuedOnDisk(documentsDir);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0]["event"], "play");
    // An event logged without parameters is stored with an empty object, not with null.
    EXPECT_EQ(lines[0]["params"], nlohmann::json::object());
    EXPECT_EQ(lines[1]["params"]["stage"], 3);
    EXPECT_EQ(lines[2]["event"], "share\nodd");
    EXPECT_EQ(lines[2]["params"]["page"], "ストーリー");
    EXPECT_EQ(lines[2]["time"], kWallEpoch);
    EXPECT_EQ(lines[3]["event"], "reply");

    // The key stays out of the queue and the state; an event for the server alone stays out of the event list.
    auto text = readFile((documentsDir / Analytics::kQueueFile).string()).value_or("");
    EXPECT_EQ(text.find("ABCDEFGHIJ"), std::string::npos);
    auto s = a.state().dump();
    EXPECT_EQ(s.find("ABCDEFGHIJ"), std::string::npos);
    EXPECT_EQ(a.state()["events"].size(), 3u);
    EXPECT_EQ(a.state()["queue"]["events"], 4);

    // A later run finds the queue as it was, and adds to it.
    a.reset();
    // The reset clears what is in memory, so the run's list is empty while the four queued events
    // come back from the file. No key is needed to read them.
    a.init("");
    EXPECT_TRUE(a.events().empty());
    EXPECT_EQ(a.queuedEvents(), 4u);
    a.logEvent("charge");
    EXPECT_EQ(queuedOnDisk(documentsDir).size(), 5u);
}

TEST_F(ServicesTest, AnalyticsKeepsEventsWhenTheQueueCannotBeWritten) {
    // A directory at the queue file's path makes every write to it fail.
    std::filesystem::create_directories(documentsDir / Analytics::kQueueFile);  // a folder in the way
    // The result tells whether the event was queued on disk. It is false here, yet the event stays
    // in the run's list.
    EXPECT_FALSE(Analytics::get().logEvent("album", {{"type", "growth"}}));
    ASSERT_EQ(Analytics::get().events().size(), 1u);
    EXPECT_EQ(Analytics::get().events()[0].params["type"], "growth");
}

TEST_F(ServicesTest, AnalyticsQueueDropsTheOldestPastItsLimit) {
    auto& a = Analytics::get();
    const std::string filler(1000, 'x');
    // Each event takes more than 1000 bytes with its filler, so 50 events beyond the limit divided
    // by 1000 are sure to overflow the queue, whatever the limit is.
    const size_t total = Analytics::kQueueLimitBytes / 1000 + 50;
    for (size_t i = 0; i < total; ++i) a.logEvent("e" + std::to_string(i), {{"filler", filler}});
    EXPECT_LE(a.queuedBytes(), Analytics::kQueueLimitBytes);
    EXPECT_LE(std::filesystem::file_size(documentsDir / Analytics::kQueueFile), Analytics::kQueueLimitBytes);
    const auto lines = queuedOnDisk(documentsDir);
    ASSERT_GT(lines.size(), 100u);
    EXPECT_LT(lines.size(), total);
    EXPECT_EQ(lines.back()["event"], "e" + std::to_string(total - 1));  // the newest stay
    // Shows that events are dropped from the front without gaps: if 250 were logged and 200
    // remain, the first one left must be e50.
    EXPECT_EQ(lines.front()["event"], "e" + std::to_string(total - lines.size()));
    EXPECT_EQ(a.events().size(), total);  // the run's own list is not the queue
    // One event larger than the whole queue is not queued, and drops nothing.
    EXPECT_FALSE(a.queueEvent("huge", {{"filler", std::string(Analytics::kQueueLimitBytes, 'y')}}));
    EXPECT_EQ(queuedOnDisk(documentsDir).size(), lines.size());
}

TEST_F(ServicesTest, AnalyticsBatchKeepsItsIdUntilDelivered) {
    auto& a = Analytics::get();
    EXPECT_FALSE(a.nextBatch(10, 10000));
    for (const char* name : {"a", "b", "c", "d", "e"}) a.logEvent(name);
    // The arguments are the most events and the most bytes to take. Two of the five queued events
    // go into this batch.
    const auto first = a.nextBatch(2, 10000);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->events.size(), 2u);
    EXPECT_EQ(first->events[0]["event"], "a");
    EXPECT_EQ(a.state()["queue"]["batch"], first->id);
    // Asked again (the answer was lost), and after a restart: the same batch.
    a.logEvent("f");
    // While a batch is open its contents are fixed. Neither the larger limit of 10 nor the newly
    // logged "f" adds to it.
    EXPECT_EQ(a.nextBatch(10, 10000)->id, first->id);
    EXPECT_EQ(a.nextBatch(10, 10000)->events, first->events);
    a.reset();
    EXPECT_EQ(a.nextBatch(10, 10000)->id, first->id);
    EXPECT_EQ(a.nextBatch(10, 10000)->events.size(), 2u);
    // An id that is not the open batch's removes nothing, so all six events stay. The right id
    // then removes its two and leaves c, d, e and f.
    a.delivered("another");
    EXPECT_EQ(a.queuedEvents(), 6u);
    a.delivered(first->id);
    EXPECT_EQ(a.queuedEvents(), 4u);
    EXPECT_EQ(a.deliveredEvents(), 2u);
    // The next batch has a new id; a byte budget smaller than one event still takes one.
    const auto second = a.nextBatch(10, 1);
    ASSERT_TRUE(second);
    EXPECT_NE(second->id, first->id);
    EXPECT_EQ(second->events.size(), 1u);
    EXPECT_EQ(second->events[0]["event"], "c");
    a.delivered(second->id);
    // With c delivered, d, e and f remain and all fit into one batch.
    const auto third = a.nextBatch(10, 10000);
    EXPECT_EQ(third->events.size(), 3u);
    EXPECT_NE(third->id, second->id);
}

TEST_F(ServicesTest, AnalyticsQueueThatCannotBeReadStartsAfresh) {
    // Each case is the text of a queue file and the number of events that survive it. Entries that
    // are not objects or lack a text name are dropped one by one, and a bad batch id or count does
    // not cost the events.
    const std::vector<std::pair<std::string, size_t>> cases = {
        {"", 0},
        {"{", 0},
        {"[]", 0},
        {"{\"events\": 5}", 0},
        {"{\"events\": [1, {\"event\": 3}, {\"params\": {}}, {\"event\": \"kept\"}]}", 1},
        {"{\"events\": [{\"event\": \"a\"}], \"batch\": 7, \"batch_count\": 1}", 1},
        {"{\"events\": [{\"event\": \"a\"}], \"batch\": \"x\", \"batch_count\": 99}", 1},
    };
    for (const auto& [text, kept] : cases) {
        SCOPED_TRACE(text);
        // Forgets the queue of the pass before, so the next call has to read the text written
        // here.
        Analytics::get().reset();
        { std::ofstream(documentsDir / Analytics::kQueueFile) << text; }
        EXPECT_EQ(Analytics::get().queuedEvents(), kept);
        EXPECT_TRUE(Analytics::get().logEvent("next"));
        EXPECT_EQ(Analytics::get().queuedEvents(), kept + 1);
        const auto batch = Analytics::get().nextBatch(10, 10000);
        ASSERT_TRUE(batch);
        EXPECT_GE(batch->events.size(), 1u);
        // The bounds are loose because a batch named in the file may or may not be taken up again.
        // With one event kept, a batch of one or two passes, but never an empty one or one sized
        // by the count of 99.
        EXPECT_LE(batch->events.size(), kept + 1);
    }
}

TEST_F(ServicesTest, EveryStateSectionIsJson) {
    // Gives the web view and analytics sections something to list, so they are not checked only
    // while empty.
    WebViews::get().open(100, 100, 50, 50)->request("http://a.example/");
    Analytics::get().logEvent("play");
    for (const auto& [key, fn] : stateProviders()) {
        SCOPED_TRACE(key);
        nlohmann::json j;
        ASSERT_NO_THROW(j = fn());
        EXPECT_TRUE(j.is_object() || j.is_array());
        // Dumping is checked separately because a value can be built and still fail here, for
        // instance when a string is not valid UTF-8.
        EXPECT_NO_THROW(j.dump());
    }
}
