// Web views with real pages: a fixture page's pixels show its text, picture
// and link; every request goes to the listener; failures show the error page.
#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <optional>

#include "platform/media/fonts.hpp"
#include "platform/services/web_view.hpp"
#include "support/platform_fixture.hpp"

using namespace platform;
using namespace platform::services;

namespace {

// A PNG of one colour.
std::string solidPng(int w, int h, Uint8 r, Uint8 g, Uint8 b) {
    // IMG_SavePNG writes to a path, so the picture goes through a file; the process id in its name
    // keeps test processes running at once apart. Alpha is 255, so the colour stays opaque and can
    // be matched exactly.
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
    SDL_FillRect(s, nullptr, SDL_MapRGBA(s->format, r, g, b, 255));
    const auto path = std::filesystem::temp_directory_path() / ("webview_test_" + std::to_string(::getpid()) + ".png");
    IMG_SavePNG(s, path.c_str());
    SDL_FreeSurface(s);
    std::ifstream in(path, std::ios::binary);
    std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    return out;
}

HttpResponse page(const std::string& html, int status = 200) {
    HttpResponse r;
    r.status = status;
    r.body = html;
    r.contentType = "text/html; charset=utf-8";
    return r;
}

// Starts inside out, so the first matching pixel replaces all four corners: a lone hit at (7, 9)
// gives x0 = x1 = 7 and y0 = y1 = 9. Both ends are inclusive. With count 0 the corners and centre
// mean nothing, so check count first.
struct Box {
    int count = 0, x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    double cx() const { return (x0 + x1) / 2.0; }
    double cy() const { return (y0 + y1) / 2.0; }
};

// Pixels of the shown page that pass the test, and where they lie.
template <class Fn>
Box find(const WebView& v, Fn&& match) {
    Box b;
    auto px = v.pixels();
    if (!px) return b;
    for (int y = 0; y < px->height; ++y)
        for (int x = 0; x < px->width; ++x) {
            // y is widened before the multiplication, so the index is not computed as an int.
            // Colours are packed as ARGB: 0xFF00C800 splits into a = 255, r = 0, g = 200, bl = 0.
            const uint32_t p = px->argb[static_cast<size_t>(y) * px->width + x];
            const int a = p >> 24, r = (p >> 16) & 255, g = (p >> 8) & 255, bl = p & 255;
            if (!match(a, r, g, bl)) continue;
            ++b.count;
            b.x0 = std::min(b.x0, x), b.y0 = std::min(b.y0, y);
            b.x1 = std::max(b.x1, x), b.y1 = std::max(b.y1, y);
        }
    return b;
}

// Black text, a picture and a red link lie one below the other, so colour alone tells them apart.
// The link has no underline, so its red box is that of its glyphs. Both pic.png and next.html are
// relative, to check that they are resolved against the page's folder.
constexpr const char* kFixture =
    "<html><head><title>見本のページ</title></head>"
    "<body style=\"margin:0;background:#ffffff\">"
    "<p style=\"margin:0;font-size:28px;color:#000000\">こんにちは、くもりの世界</p>"
    "<p style=\"margin:0\"><img src=\"pic.png\" width=\"60\" height=\"40\"></p>"
    "<p style=\"margin:0;font-size:28px\"><a href=\"next.html\" "
    "style=\"color:#ff0000;text-decoration:none\">つぎへ</a></p>"
    "</body></html>";

class WebViewTest : public PlatformTest {
protected:
    // The base class goes first, since http has to be ready before it is handed to the views.
    // SDL_Init(0) starts no subsystem: surfaces and PNG files need no window.
    void SetUp() override {
        PlatformTest::SetUp();
        SDL_Init(0);
        IMG_Init(IMG_INIT_PNG);
        ASSERT_TRUE(media::initFonts());
        WebViews::get().setTransport(http);
    }
    void TearDown() override {
        WebViews::get().setTransport(nullptr);
        PlatformTest::TearDown();
    }

    // A 400 x 300 view (top-left corner at 20, 40) on the fixture page, its
    // picture loaded; every request it heard in `told`.
    WebViewPtr openFixture(std::function<bool(const WebRequest&)> allow = nullptr) {
        // open() takes the centre: 220 - 400 / 2 = 20 and 190 - 300 / 2 = 40 give the corner.
        auto v = WebViews::get().open(220, 190, 400, 300);
        // Set before request(), which asks the listener before loading. The entry is added before
        // allow is called, so refused requests are in told as well.
        v->setListener([this, allow = std::move(allow)](WebView&, const WebRequest& r) {
            told.push_back(r.type + " " + r.url + (r.errorCode ? " error" : ""));
            return allow ? allow(r) : true;
        });
        v->request("http://pages.example/dir/fixture.html");
        EXPECT_EQ(http->pending().size(), 1u);
        // ASSERT macros can't be used in a function that returns a value, and EXPECT goes on after
        // a failure, so these checks keep front() off an empty list.
        if (http->pending().empty()) return v;
        EXPECT_EQ(http->pending().front().req.method, "GET");
        // The view has to receive a 302 itself; if the transport followed it, the listener would
        // not be asked.
        EXPECT_FALSE(http->pending().front().req.followRedirects);
        EXPECT_EQ(http->pending().front().req.timeoutMs, kRequestTimeoutMs);
        http->respondWith(page(kFixture));
        // The picture, relative to the page.
        EXPECT_EQ(http->pending().size(), 1u);
        if (!http->pending().empty()) {
            EXPECT_EQ(http->pending().front().req.url, "http://pages.example/dir/pic.png");
            // The same 60 x 40 as in the img tag, so the picture is drawn unscaled and its pixels
            // can be counted.
            http->respond(200, solidPng(60, 40, 0, 200, 0));
        }
        return v;
    }
    std::vector<std::string> told;
};

}  // namespace

TEST_F(WebViewTest, AFixturePageShowsItsTextPictureAndLinkInItsPixels) {
    auto v = openFixture();
    EXPECT_EQ(v->status(), "loaded");
    EXPECT_EQ(v->title(), "見本のページ");
    EXPECT_EQ(v->visibleText(), "こんにちは、くもりの世界\nつぎへ");

    // Glyph edges are blended with the background, so text is matched by a range near its colour;
    // the picture is one flat colour and is matched exactly.
    const Box ink = find(*v, [](int a, int r, int g, int b) { return a == 255 && r < 60 && g < 60 && b < 60; });
    const Box picture = find(*v, [](int a, int r, int g, int b) { return a == 255 && r == 0 && g == 200 && b == 0; });
    const Box link = find(*v, [](int a, int r, int g, int b) { return a == 255 && r > 200 && g < 80 && b < 80; });
    EXPECT_GT(ink.count, 300);  // glyphs of the first line
    EXPECT_LT(ink.y1, 45);
    EXPECT_EQ(picture.count, 60 * 40);  // the whole picture, at its size
    EXPECT_EQ(picture.x0, 0);
    EXPECT_GT(picture.y0, ink.y1);
    EXPECT_GT(link.count, 100);
    EXPECT_GT(link.y0, picture.y1);
    // The page is white where nothing is drawn.
    EXPECT_GT(find(*v, [](int a, int r, int g, int b) { return a == 255 && r == 255 && g == 255 && b == 255; }).count,
              400 * 300 / 2);

    // A tap on the link, as the driver's tap does it, asks for the next page.
    const double left = 20, top = 40;
    // Box centres are in view pixels, here one to a content unit, so adding the view's corner
    // gives the point on the stage.
    Stage::get().tap(left + link.cx(), top + link.cy());
    // Entry 0 is the page load from openFixture; the picture's fetch added none, so the link comes
    // second.
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[1], "link http://pages.example/dir/next.html");
    ASSERT_EQ(http->pending().size(), 1u);
    EXPECT_EQ(http->pending().front().req.url, "http://pages.example/dir/next.html");
    // A tap beside every link asks for nothing.
    Stage::get().tap(left + 390, top + 290);
    // The tap fell at (410, 330), still inside the view, ten units from its right and lower edges.
    EXPECT_EQ(told.size(), 2u);
}

TEST_F(WebViewTest, ARefusedLinkLeavesThePageAsItWas) {
    auto v = openFixture([](const WebRequest& r) { return r.type != "link"; });
    const Box link = find(*v, [](int a, int r, int g, int b) { return a == 255 && r > 200 && g < 80 && b < 80; });
    ASSERT_GT(link.count, 0);
    // Taken once the picture is in, so an equal revision at the end means that the refused link
    // caused no repaint.
    const uint64_t painted = v->pixels()->revision();
    EXPECT_TRUE(v->tapAt(20 + link.cx(), 40 + link.cy()));
    EXPECT_EQ(told.back(), "link http://pages.example/dir/next.html");
    EXPECT_TRUE(http->pending().empty());
    EXPECT_EQ(v->url(), "http://pages.example/dir/fixture.html");
    EXPECT_EQ(v->status(), "loaded");
    EXPECT_EQ(v->title(), "見本のページ");
    EXPECT_EQ(v->pixels()->revision(), painted);
}

TEST_F(WebViewTest, ARedirectGoesToTheListenerAndARefusedOneKeepsThePage) {
    auto v = openFixture([](const WebRequest& r) { return r.url.find("blocked") == std::string::npos; });
    HttpResponse moved;
    moved.status = 302;
    moved.location = "http://pages.example/dir/other.html";
    // go.php itself is allowed; its 302 is then put to the listener as a request of its own. Once
    // that is allowed too, the view sends it, and the second respondWith() answers it.
    v->request("http://pages.example/dir/go.php");
    ASSERT_TRUE(http->respondWith(moved));
    EXPECT_EQ(told.back(), "other http://pages.example/dir/other.html");
    ASSERT_TRUE(http->respondWith(page("<title>ほか</title><p>ほかのページ</p>")));
    EXPECT_EQ(v->title(), "ほか");
    EXPECT_EQ(v->url(), "http://pages.example/dir/other.html");

    moved.location = "kumori://blocked?x=1";
    v->request("http://pages.example/dir/go.php");
    // The request for go.php was allowed and sent, yet after the refused redirect the url, status
    // and title are those of the last page shown.
    ASSERT_TRUE(http->respondWith(moved));
    EXPECT_EQ(told.back(), "other kumori://blocked?x=1");
    EXPECT_EQ(v->url(), "http://pages.example/dir/other.html");
    EXPECT_EQ(v->status(), "loaded");
    EXPECT_EQ(v->title(), "ほか");
}

TEST_F(WebViewTest, ALoadThatFailsShowsTheErrorPageNeverTheAddress) {
    struct Case {
        const char* name;
        std::string url;
        std::optional<HttpResponse> answer;  // none: no request may be sent; nullopt + timeout below
        bool timeout = false;
        bool endless = false;  // a page past any page's size
    };
    // This row gets no HTTP status at all, while the 404 below is a real answer whose body is
    // JSON. Both have to end on the same error page.
    HttpResponse refused;
    refused.status = -1;
    refused.errorMessage = "connection refused";
    HttpResponse notFound;
    notFound.status = 404;
    notFound.contentType = "application/json";
    notFound.body = R"({"result":"failure"})";
    const Case cases[] = {
        {"no answer", "http://down.example/page.html", refused},
        {"not a page", "http://pages.example/missing.php", notFound},
        {"not the web", "ftp://files.example/page.html", std::nullopt},
        {"no answer in time", "http://slow.example/page.html", std::nullopt, true},
        {"a page without end", "http://huge.example/page.html", std::nullopt, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        told.clear();
        auto v = WebViews::get().open(320, 568, 300, 200);
        v->setListener([this](WebView&, const WebRequest& r) {
            told.push_back(r.type + " " + r.url + (r.errorCode ? " error" : ""));
            return true;
        });
        // True even for the ftp address: the listener allowed it, and the failure shows in status
        // and in a second call to the listener.
        EXPECT_TRUE(v->request(c.url));
        if (c.answer) {
            ASSERT_EQ(http->pending().size(), 1u);
            http->respondWith(*c.answer);
        } else if (c.endless) {
            ASSERT_EQ(http->pending().size(), 1u);
            // The opening tags add 12 bytes, so the body is 12 bytes longer than kMaxPageBytes.
            http->respond(200, "<html><body>" + std::string(kMaxPageBytes, 'x'));
        } else if (c.timeout) {
            ASSERT_EQ(http->pending().size(), 1u);
            // 100 ms before the limit the view still waits; the next 200 ms take the clock 100 ms
            // past it.
            Runtime::get().advance(kRequestTimeoutMs - 100);
            EXPECT_EQ(v->status(), "loading");
            Runtime::get().advance(200);
            EXPECT_TRUE(http->pending().empty());  // given up
        } else {
            EXPECT_TRUE(http->pending().empty());
        }
        EXPECT_EQ(v->status(), "failed");
        EXPECT_EQ(v->title(), "ページを表示できません");
        EXPECT_NE(v->visibleText().find("ページを表示できませんでした"), std::string::npos);
        EXPECT_EQ(v->visibleText().find("example"), std::string::npos);
        // The listener is asked before the load and told again, with an error code, when it fails.
        // Both calls carry the address asked for.
        EXPECT_EQ(told, (std::vector<std::string>{"other " + c.url, "other " + c.url + " error"}));
        EXPECT_GT(find(*v, [](int a, int, int, int) { return a == 255; }).count, 300 * 200 / 2);
        v->close();
    }
}

TEST_F(WebViewTest, DraggingScrollsThePageInsideTheRectangle) {
    // The view spans y 100 to 200 and the page is 12 * 50 = 600 high, so two rows show at a time
    // and scrolling ends at 600 - 100 = 500.
    auto v = WebViews::get().open(320, 150, 640, 100);
    v->request("http://pages.example/long.html");
    std::string html = "<body style=\"margin:0\">";
    for (int i = 1; i <= 12; ++i) html += "<p style=\"margin:0;height:50px\">行" + std::to_string(i) + "</p>";
    http->respondWith(page(html + "</body>"));
    EXPECT_EQ(v->visibleText(), "行1\n行2");
    Stage::get().touch(TouchPhase::Began, 320, 190);
    // The finger moves up 100 units, so rows 1 and 2 leave. At y = 90 it is already above the
    // view's top edge, and the drag still counts.
    Stage::get().touch(TouchPhase::Moved, 320, 90);
    EXPECT_EQ(v->scrollY(), 100);
    EXPECT_EQ(v->visibleText(), "行3\n行4");
    Stage::get().touch(TouchPhase::Moved, 320, -2000);  // no further than the page's end
    Stage::get().touch(TouchPhase::Ended, 320, -2000);
    EXPECT_EQ(v->scrollY(), 500);
    EXPECT_EQ(v->visibleText(), "行11\n行12");
    auto s = WebViews::get().state();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0]["text"], "行11\n行12");
    EXPECT_EQ(s[0]["scrollY"], 500);
    EXPECT_EQ(s[0]["url"], "http://pages.example/long.html");  // the earlier members stay
}

TEST_F(WebViewTest, ARefreshAsksTheListenerForItsPageWhenItsTimeComes) {
    auto v = openFixture([](const WebRequest& r) { return r.url.find("done") == std::string::npos; });
    v->request("http://pages.example/video.php");
    http->respondWith(page("<meta http-equiv=\"refresh\" content=\"3; url=done.php?s=1\"><p>あと3秒</p>"));
    // Counted after the page has loaded, so earlier entries do not matter. The refresh is due at
    // 3000 ms: nothing at 2900, one request at 3100.
    const size_t before = told.size();
    Runtime::get().advance(2900);
    EXPECT_EQ(told.size(), before);
    Runtime::get().advance(200);
    ASSERT_EQ(told.size(), before + 1);
    EXPECT_EQ(told.back(), "other http://pages.example/done.php?s=1");
    EXPECT_EQ(v->visibleText(), "あと3秒");  // refused: still there
}

TEST_F(WebViewTest, JapaneseTextBreaksIntoLinesInsideTheView) {
    auto v = WebViews::get().open(100, 100, 200, 200);
    v->request("http://pages.example/jp.html");
    http->respondWith(
        page("<body style=\"margin:0;font-size:20px\"><p id=\"t\" style=\"margin:0\">"
             "くもりのカノジョは、今日もすこしだけ笑ってくれました。</p></body>"));
    // 27 characters of about 20 px make some 540 px, which needs about three lines in a view 200
    // wide.
    const Box ink = find(*v, [](int a, int r, int g, int b) { return a == 255 && r < 90 && g < 90 && b < 90; });
    EXPECT_LE(ink.x1, 200);
    EXPECT_GT(ink.y1 - ink.y0, 40);  // more than one line
}

// Lines of a page break where the game's texts do: a hashtag, a Latin word
// or a number that does not fit after the text before it goes whole to the
// next line.
TEST_F(WebViewTest, PageLinesBreakByTheJapaneseRules) {
    struct Case {
        const char* what;
        const char* before;  // black
        const char* marked;  // red: stays on one line
    };
    // The hashtag row in numbers: four characters of 20 px take 80 of the 200 px and leave 120.
    // The tag has eight such characters after its #, over 160 px, so it does not fit there but
    // does fit a line of its own.
    const Case cases[] = {
        {"hashtag", "きょうは", "#くもりのカノジョ"},
        {"Latin word", "きょうは", "Kumoriworlds"},
        {"number", "きょうは", "1234567890123"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto v = WebViews::get().open(100, 100, 200, 200);
        v->request("http://pages.example/tag.html");
        http->respondWith(
            page(std::string("<body style=\"margin:0;font-size:20px;color:#000000\"><p style=\"margin:0\">") +
                 c.before + "<span style=\"color:#ff0000\">" + c.marked + "</span>。</p></body>"));
        const Box red = find(*v, [](int a, int r, int g, int b) { return a == 255 && r > 200 && g < 80 && b < 80; });
        const Box black = find(*v, [](int a, int r, int g, int b) { return a == 255 && r < 90 && g < 90 && b < 90; });
        ASSERT_GT(red.count, 0);
        // A mark split over two lines would have red ink in both and reach well past 28 rows.
        EXPECT_LT(red.y1 - red.y0, 28);  // one line of 20 px text
        EXPECT_GT(red.y0, black.y1);     // the whole of it on the next line
        EXPECT_LE(red.x1, 200);
        WebViews::get().reset();
    }
}

TEST_F(WebViewTest, ARefusedFirstLoadLoadsNothing) {
    auto v = WebViews::get().open(320, 568, 300, 200);
    v->setListener([](WebView&, const WebRequest&) { return false; });
    EXPECT_FALSE(v->request("http://pages.example/wall.html"));
    // The listener is asked before the transport is used, so a refusal sends nothing and the view
    // stays blank.
    EXPECT_TRUE(http->sent.empty());
    EXPECT_EQ(v->status(), "blank");
    EXPECT_EQ(v->url(), "");
    EXPECT_EQ(v->pixels()->argb.size(), 0u);  // nothing painted
}

TEST_F(WebViewTest, PagesArePaintedAtTheScreensPixelSize) {
    Content::get().configure(1280, 2272, "Android");  // two pixels a content unit
    auto v = openFixture();
    // The view is still 400 x 300 content units; at 1280 / 640 = 2 pixels a unit the 60 x 40
    // picture covers 120 * 80 = 9600 pixels.
    ASSERT_EQ(v->pixels()->width, 800);
    ASSERT_EQ(v->pixels()->height, 600);
    const Box picture = find(*v, [](int a, int r, int g, int b) { return a == 255 && r == 0 && g == 200 && b == 0; });
    EXPECT_EQ(picture.count, 120 * 80);
    // Taps still find the link in content units.
    const Box link = find(*v, [](int a, int r, int g, int b) { return a == 255 && r > 200 && g < 80 && b < 80; });
    ASSERT_GT(link.count, 0);
    // The link's box is in painted pixels, so its centre is halved before the view's corner,
    // already in content units, is added.
    EXPECT_TRUE(v->tapAt(20 + link.cx() / 2, 40 + link.cy() / 2));
    EXPECT_EQ(told.back(), "link http://pages.example/dir/next.html");

    // A screen of another size: painted again at its size on the next frame.
    Content::get().configure(640, 1136, "Android");
    Runtime::get().step();
    EXPECT_EQ(v->pixels()->width, 400);
}
