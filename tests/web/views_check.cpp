// Web views and captures in the browser, on the browser's own set-up (the
// platform as the game's page makes it), against the real kumori-server that
// serves this page. Driven by views_check.js in headless chromium: the page
// asks for real clicks (Module.kvCheck.want) and for screenshots
// (Module.kvCheck.shot); each case prints one line, "ok ..." or "FAIL ...",
// and Module.kvCheck.done ends the run.
#include <emscripten.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/alert.hpp"
#include "platform/content.hpp"
#include "platform/display.hpp"
#include "platform/driver/app.hpp"
#include "platform/files.hpp"
#include "platform/http.hpp"
#include "platform/media/capture.hpp"
#include "platform/runtime.hpp"
#include "platform/services/share_popup.hpp"
#include "platform/services/web_view.hpp"

namespace {

using platform::services::WebRequest;
using platform::services::WebView;
using platform::services::WebViewPtr;
using platform::services::WebViews;

// clang-format off
EM_JS(void, vc_init, (), { Module.kvCheck = {lines : [], done : false, failed : 0, want : null, shot : null}; });
// clang-format on

// clang-format off
EM_JS(void, vc_line, (int ok, const char* text), {
    const line = (ok ? "ok " : "FAIL ") + UTF8ToString(text);
    console.log(line);
    Module.kvCheck.lines.push(line);
    if (!ok) Module.kvCheck.failed++;
});
// clang-format on

// clang-format off
EM_JS(void, vc_done, (), { Module.kvCheck.done = true; });
// clang-format on

// A real click at canvas pixel (x, y), made by the driving script.
// clang-format off
EM_JS(void, vc_want_click, (double x, double y), {
    const c = document.getElementById("canvas");
    const r = c.getBoundingClientRect();
    Module.kvCheck.want = {x : r.left + x * r.width / c.width, y : r.top + y * r.height / c.height};
});
// clang-format on

// clang-format off
EM_JS(int, vc_click_pending, (), { return Module.kvCheck.want ? 1 : 0; });
// clang-format on

// clang-format off
EM_JS(void, vc_want_shot, (const char* name), { Module.kvCheck.shot = UTF8ToString(name); });
// clang-format on

// A file of the program's (a screenshot it wrote) to be kept beside the screenshots.
// clang-format off
EM_JS(void, vc_want_file, (const char* path, const char* name), {
    Module.kvCheck.file = {path : UTF8ToString(path), name : UTF8ToString(name)};
});
// clang-format on

// The window resized by the driving script (w x h CSS pixels).
// clang-format off
EM_JS(void, vc_want_window, (int w, int h), { Module.kvCheck.window = {width : w, height : h}; });
// clang-format on

// clang-format off
EM_JS(int, vc_window_pending, (), { return Module.kvCheck.window ? 1 : 0; });
// clang-format on

// clang-format off
EM_JS(int, vc_shot_pending, (), { return Module.kvCheck.shot ? 1 : 0; });
// clang-format on

// clang-format off
EM_JS(char*, vc_base, (), { return allocateUTF8(location.origin + "/side/velmora/"); });
// clang-format on

// clang-format off
EM_JS(int, vc_frames, (), {
    const layer = document.getElementById("kumori-views");
    return layer ? layer.querySelectorAll("iframe").length : 0;
});
// clang-format on

// How far (window pixels) the last frame is from the canvas pixels
// (x0, y0)-(x1, y1).
// clang-format off
EM_JS(double, vc_frame_offset, (double x0, double y0, double x1, double y1), {
    const layer = document.getElementById("kumori-views");
    const frames = layer ? layer.querySelectorAll("iframe") : [];
    if (!frames.length) return 1e9;
    const f = frames[frames.length - 1].getBoundingClientRect();
    const c = document.getElementById("canvas");
    const r = c.getBoundingClientRect();
    const sx = r.width / c.width, sy = r.height / c.height;
    return Math.max(Math.abs(f.left - (r.left + x0 * sx)), Math.abs(f.top - (r.top + y0 * sy)),
                    Math.abs(f.right - (r.left + x1 * sx)), Math.abs(f.bottom - (r.top + y1 * sy)));
});
// clang-format on

// The opacity (0..255) of what is drawn over the web views' frames at canvas
// pixel (x, y); -1 when nothing lies over the last frame.
// clang-format off
EM_JS(int, vc_over_frames, (int x, int y), {
    const layer = document.getElementById("kumori-views");
    if (!layer || !layer.lastElementChild) return -1;
    const top = layer.lastElementChild;
    if (top.localName !== "canvas" || !top.previousElementSibling) return -1;
    return top.getContext("2d").getImageData(x, y, 1, 1).data[3];
});
// clang-format on

// clang-format off
EM_JS(double, vc_frame_scroll, (), {
    const layer = document.getElementById("kumori-views");
    const frames = layer ? layer.querySelectorAll("iframe") : [];
    const d = frames.length ? frames[frames.length - 1].contentDocument : null;
    return d && d.defaultView ? d.defaultView.scrollY : -1;
});
// clang-format on

// The colour at canvas pixel (x, y) of a PNG file, read by the browser
// (asynchronously: vc_pixel gives -1 until it is known, then 0xRRGGBB).
// clang-format off
EM_JS(void, vc_read_pixel, (const char* path, int x, int y), {
    Module.kvCheck.pixel = -1;
    const bytes = FS.readFile(UTF8ToString(path));
    createImageBitmap(new Blob([bytes], {type : "image/png"})).then(function(b) {
        // A bitmap's pixels cannot be read directly, so it is drawn onto a canvas of its own size
        // first.
        const c = document.createElement("canvas");
        c.width = b.width;
        c.height = b.height;
        const ctx = c.getContext("2d");
        ctx.drawImage(b, 0, 0);
        const d = ctx.getImageData(x, y, 1, 1).data;
        // Packs red, green and blue and leaves out alpha: 10, 200, 30 becomes 0x0AC81E.
        Module.kvCheck.pixel = d[0] << 16 | d[1] << 8 | d[2];
    }, function() { Module.kvCheck.pixel = -2; });
});
// clang-format on

// Module.kumoriPagesPictured: 1 once it resolved true, 2 false, 0 before.
// clang-format off
EM_JS(void, vc_await_pictured, (), {
    Module.kvCheck.pictured = 0;
    Module.kumoriPagesPictured(3000).then(function(ok) { Module.kvCheck.pictured = ok ? 1 : 2; });
});
// clang-format on

// clang-format off
EM_JS(int, vc_pictured, (), { return Module.kvCheck.pictured | 0; });
// clang-format on

// clang-format off
EM_JS(int, vc_pixel, (), { return Module.kvCheck.pixel === undefined ? -1 : Module.kvCheck.pixel; });
// clang-format on

// What a page's scripts would have left behind.
// clang-format off
EM_JS(int, vc_scripts_ran, (), { return window.kvPwned !== undefined ? 1 : 0; });
// clang-format on

// clang-format off
EM_JS(char*, vc_frame_title, (), {
    const layer = document.getElementById("kumori-views");
    const frames = layer ? layer.querySelectorAll("iframe") : [];
    const d = frames.length ? frames[frames.length - 1].contentDocument : null;
    return allocateUTF8(d ? d.title : "");
});
// clang-format on

std::string take(char* s) {
    std::string out = s ? s : "";
    std::free(s);
    return out;
}

void check(bool ok, const std::string& what) { vc_line(ok ? 1 : 0, what.c_str()); }

// Canvas pixel of a content point.
void contentToCanvas(double x, double y, double& px, double& py) {
    const platform::Content& c = platform::Content::get();
    // Scale first, then the offset of the content area inside the canvas. With a scale of 0.5 and
    // an offset of 20, content x 100 lands on canvas pixel 70.
    px = x * c.scale() + c.offsetX();
    py = y * c.scale() + c.offsetY();
}

// How far the last frame is from where the canvas shows the content
// rectangle (x0, y0)-(x1, y1).
double frameOffset(double x0, double y0, double x1, double y1) {
    // Goes from content to canvas here and from canvas to window pixels in vc_frame_offset. The
    // result is the largest error among the four edges.
    double px0 = 0, py0 = 0, px1 = 0, py1 = 0;
    contentToCanvas(x0, y0, px0, py0);
    contentToCanvas(x1, y1, px1, py1);
    return vc_frame_offset(px0, py0, px1, py1);
}

// The cases, one after another, each stepped once a frame until it is done
// or its frames run out.
struct Step {
    std::string name;
    int frames;                 // budget
    std::function<bool()> run;  // true: done (its checks are reported)
};

// State the steps share. They run in different frames, long after addSteps has returned, so what
// one step leaves for the next is kept here.
struct Run {
    std::vector<Step> steps;
    // Index of the step being run; equal to the number of steps when all are done.
    size_t at = 0;
    // Frames the current step has used, set back to 0 for the next one.
    int used = 0;
    std::string base;
    WebViewPtr view;
    // Requests the listener has heard, oldest first. Steps clear it before an action so that the
    // first entry belongs to that action.
    std::vector<WebRequest> seen;
    // The listener's answer to link requests, read at the time of the request, so a step can
    // change it without opening a new view.
    bool allowLinks = false;
    // Visible text kept by an earlier step, to tell whether the page stayed, changed or scrolled.
    std::string shownText;
    // Set by the scripts case and used again by the picture cases after it, which answer their
    // requests through it.
    std::shared_ptr<platform::FakeHttpTransport> fake;
};

Run g_run;

// Opens a view by its centre and size and records what it asks for. The old record is cleared
// first, so the new view's first request is entry 0.
WebViewPtr openRecorded(double cx, double cy, double w, double h) {
    Run& r = g_run;
    r.seen.clear();
    auto v = WebViews::get().open(cx, cy, w, h);
    v->setListener([](WebView&, const WebRequest& q) {
        g_run.seen.push_back(q);
        // Loads that are not links pass, or the page itself could not open; links depend on
        // allowLinks.
        return q.type != "link" || g_run.allowLinks;
    });
    return v;
}

// Done loading, one way or the other.
bool settled(const WebViewPtr& v) { return v && (v->status() == "loaded" || v->status() == "failed"); }

// Waits for a real click at the content point to be made.
std::function<bool()> clickAt(double x, double y) {
    // Shared between copies of the returned function, so copying the step does not ask for a
    // second click.
    auto asked = std::make_shared<bool>(false);
    return [asked, x, y]() {
        if (!*asked) {
            double px = 0, py = 0;
            // Worked out when the click is asked for, not when the step is built, because the
            // window may have been resized in between.
            contentToCanvas(x, y, px, py);
            vc_want_click(px, py);
            *asked = true;
            return false;
        }
        // Done once the driving script has cleared the request. Whether the page reacted is for a
        // later step to check.
        return !vc_click_pending();
    };
}

std::function<bool()> shot(const std::string& name) {
    auto asked = std::make_shared<bool>(false);
    return [asked, name]() {
        if (!*asked) {
            vc_want_shot(name.c_str());
            *asked = true;
            // Returning here leaves the canvas as it is for at least one frame, and the script
            // time to see the request.
            return false;
        }
        return !vc_shot_pending();
    };
}

// Done after that many frames (time for the page to do what it would).
std::function<bool()> pause(int frames) {
    auto left = std::make_shared<int>(frames);
    // The calling frame counts too: pause(2) is done on its second call, which fits its budget of
    // 3 frames.
    return [left]() { return --*left <= 0; };
}

void addSteps() {
    Run& r = g_run;
    auto& s = r.steps;
    const platform::Content& c = platform::Content::get();
    const double W = c.W(), H = c.H();

    // The review page in a full-screen opaque view, as the browser view shows it.
    s.push_back({"review page", 1, [] {
                     g_run.view = WebViews::get().openBrowser(g_run.base + "sc.php");
                     return true;
                 }});
    s.push_back({"review page loads", 300, [] {
                     auto& v = g_run.view;
                     if (!settled(v)) return false;
                     check(v->status() == "loaded", "the review page loads from the server: " + v->status());
                     check(!v->title().empty(), "the review page has its title: " + v->title());
                     check(!v->visibleText().empty(), "the review page's text is read from the frame");
                     check(vc_frames() == 1, "one frame over the canvas");
                     return true;
                 }});
    s.push_back({"review page shot", 300, shot("review")});
    // What a phone shows over its web views (a native alert, the share sheet)
    // is drawn over the frames, and leaves them uncovered when it closes.
    auto alert = std::make_shared<platform::AlertId>(0);
    struct Over {
        const char* name;
        std::function<void()> open, close;
    };
    const Over overs[] = {
        {"an alert", [alert] { *alert = platform::Alerts::get().show("確認", "ページの上に出ます", {"OK"}, nullptr); },
         [alert] { platform::Alerts::get().cancel(*alert); }},
        {"the share sheet",
         [] {
             platform::services::ShareRequest r;
             r.service = "twitter";
             r.message = "くもりのカノジョ";
             platform::services::SharePopup::get().show(r);
         },
         [] { platform::services::SharePopup::get().press("cancelled"); }},
    };
    for (const Over& o : overs) {
        const std::string name = o.name;
        auto centre = [name](int expected, const std::string& what) {
            return [name, expected, what] {
                const platform::Content& ct = platform::Content::get();
                check(vc_over_frames(ct.screenWidth() / 2, ct.screenHeight() / 2) == expected, name + " " + what);
                return true;
            };
        };
        s.push_back({name, 1, [open = o.open] {
                         open();
                         return true;
                     }});
        s.push_back({name + " drawn", 3, pause(2)});
        s.push_back({name + " over the page", 1, centre(255, "is drawn over the web view's frame")});
        s.push_back({name + " shot", 300, shot(name == "an alert" ? "alert" : "share")});
        s.push_back({name + " closed", 1, [close = o.close] {
                         close();
                         return true;
                     }});
        s.push_back({name + " gone", 3, pause(2)});
        s.push_back({name + " gone checked", 1, centre(0, "leaves the page uncovered when it closes")});
    }
    s.push_back({"review page placed", 1, [W, H] {
                     const double off = frameOffset(0, 0, W, H);
                     check(off < 1.5,
                           "the browser view's frame covers the content area (off by " + std::to_string(off) + " px)");
                     WebViews::get().closeBrowser();
                     check(vc_frames() == 0, "closing the view removes its frame");
                     return true;
                 }});

    // A footer banner from the server's ad page: a real click on its link goes
    // to the listener, which refuses it, and the page stays.
    s.push_back({"banner", 1, [W, H] {
                     g_run.allowLinks = false;
                     g_run.view = openRecorded(W / 2, H - 50, W, 100);
                     g_run.view->request(g_run.base + "ads.php?slot=footer");
                     return true;
                 }});
    s.push_back({"banner loads", 300, [W, H] {
                     auto& v = g_run.view;
                     if (!settled(v)) return false;
                     check(v->status() == "loaded", "the banner loads: " + v->status());
                     check(!g_run.seen.empty() && g_run.seen[0].type == "other" &&
                               g_run.seen[0].url == g_run.base + "ads.php?slot=footer",
                           "the first load went to the listener first");
                     check(!v->visibleLinks().empty(), "the banner's links are read from the frame");
                     const double off = frameOffset(0, H - 100, W, H);
                     check(off < 1.5,
                           "the banner's frame sits over its rectangle (off by " + std::to_string(off) + " px)");
                     g_run.shownText = v->visibleText();
                     return true;
                 }});
    s.push_back({"banner shot", 300, shot("banner")});
    // The frames follow the canvas when the window changes shape (bands at its sides).
    auto window = [](int w, int h) {
        auto asked = std::make_shared<bool>(false);
        return [asked, w, h]() {
            if (!*asked) {
                vc_want_window(w, h);
                *asked = true;
                return false;
            }
            return !vc_window_pending();
        };
    };
    struct Shape {
        const char* name;
        int width, height;
        const char* shot;  // "" for none
    };
    const Shape shapes[] = {
        {"a wide window", 640, 480, "banner-wide"},
        {"a wider window (the same scale, wider bands)", 800, 480, ""},
    };
    for (const Shape& shape : shapes) {
        const std::string name = shape.name;
        s.push_back({name, 300, window(shape.width, shape.height)});
        s.push_back({name + " laid out", 10, pause(5)});
        s.push_back({name + " checked", 1, [W, H, name] {
                         const double off = frameOffset(0, H - 100, W, H);
                         check(off < 1.5, "in " + name + " the banner's frame sits over its rectangle (off by " +
                                              std::to_string(off) + " px)");
                         return true;
                     }});
        if (*shape.shot) s.push_back({name + " shot", 300, shot(shape.shot)});
    }
    s.push_back({"phone window", 300, window(360, 640)});
    s.push_back({"phone window laid out", 10, pause(5)});
    s.push_back({"banner screenshot", 40, pause(20)});
    s.push_back({"banner screenshot file", 1, [] {
                     const std::string path =
                         platform::Files::get().directory(platform::BaseDir::Temporary) + "/banner-screen.png";
                     if (platform::media::screenshotPng(path)) vc_want_file(path.c_str(), "banner-screenshot");
                     return true;
                 }});
    auto linkClick = std::make_shared<std::function<bool()>>();
    s.push_back({"banner link", 1, [linkClick] {
                     auto links = g_run.view->visibleLinks();
                     if (links.empty()) {
                         *linkClick = [] { return true; };
                         return true;
                     }
                     *linkClick = clickAt(links[0]["x"].get<double>(), links[0]["y"].get<double>());
                     g_run.seen.clear();
                     return true;
                 }});
    s.push_back({"banner click", 300, [linkClick] { return (*linkClick)(); }});
    s.push_back({"banner click seen", 120, [] {
                     if (g_run.seen.empty()) return false;
                     auto& v = g_run.view;
                     check(g_run.seen[0].type == "link" && g_run.seen[0].url == g_run.base + "store.php",
                           "a click on the banner's link goes to the listener: " + g_run.seen[0].url);
                     check(v->url() == g_run.base + "ads.php?slot=footer" && v->status() == "loaded" &&
                               v->visibleText() == g_run.shownText,
                           "the refused link keeps the page");
                     return true;
                 }});
    s.push_back({"banner allowed", 1, [] {
                     g_run.allowLinks = true;
                     auto links = g_run.view->visibleLinks();
                     g_run.seen.clear();
                     if (!links.empty()) g_run.view->tapAt(links[0]["x"].get<double>(), links[0]["y"].get<double>());
                     return true;
                 }});
    s.push_back({"banner follows", 300, [] {
                     auto& v = g_run.view;
                     if (v->status() == "loading" || v->url() != g_run.base + "store.php") {
                         if (v->url() != g_run.base + "store.php") {
                             check(false, "an allowed link is followed: " + v->url());
                             return true;
                         }
                         return false;
                     }
                     check(v->status() == "loaded" && v->visibleText() != g_run.shownText,
                           "an allowed link loads the next page in the frame");
                     return true;
                 }});
    // A page that cannot be reached: the error page in the frame, never the address.
    s.push_back({"unreachable", 1, [W, H] {
                     WebViews::get().closeAll();
                     g_run.view = openRecorded(W / 2, H / 2, W, 300);
                     g_run.view->request("http://127.0.0.1:9/side/velmora/sc.php");
                     return true;
                 }});
    s.push_back({"unreachable fails", 600, [] {
                     auto& v = g_run.view;
                     if (v->status() != "failed") return false;
                     check(take(vc_frame_title()) == v->title() && !v->title().empty() &&
                               v->visibleText().find("127.0.0.1") == std::string::npos,
                           "an unreachable page shows the error page in the frame: " + v->title());
                     check(!g_run.seen.empty() && g_run.seen.back().errorCode != 0,
                           "the listener hears of the failure");
                     return true;
                 }});
    s.push_back({"store page", 1, [] {
                     WebViews::get().closeAll();
                     g_run.view = WebViews::get().openBrowser(g_run.base + "store.php");
                     return true;
                 }});
    s.push_back({"store page loads", 300, [] {
                     if (!settled(g_run.view)) return false;
                     check(g_run.view->status() == "loaded", "the page of other apps loads");
                     return true;
                 }});
    s.push_back({"store page shot", 300, shot("store")});

    // A drag scrolls the page in its frame.
    s.push_back({"scroll", 1, [W] {
                     WebViews::get().closeAll();
                     g_run.view = openRecorded(W / 2, 300, W, 160);
                     g_run.allowLinks = true;
                     g_run.view->request(g_run.base + "store.php");
                     return true;
                 }});
    s.push_back({"scroll loads", 300, [] { return settled(g_run.view); }});
    s.push_back({"scroll drag", 1, [W] {
                     g_run.shownText = g_run.view->visibleText();
                     platform::Stage& stage = platform::Stage::get();
                     stage.touch(platform::TouchPhase::Began, W / 2, 360);
                     stage.touch(platform::TouchPhase::Moved, W / 2, 300);
                     stage.touch(platform::TouchPhase::Moved, W / 2, 240);
                     stage.touch(platform::TouchPhase::Ended, W / 2, 240);
                     return true;
                 }});
    s.push_back({"scroll checked", 1, [] {
                     auto& v = g_run.view;
                     check(v->scrollY() == 120 && vc_frame_scroll() == 120,
                           "a drag scrolls the page in its frame: view " + std::to_string(v->scrollY()) + ", frame " +
                               std::to_string(vc_frame_scroll()));
                     check(v->visibleText() != g_run.shownText, "the visible text follows the scroll");
                     return true;
                 }});

    // The share picture: a group captured to a JPEG of the screen's size.
    s.push_back({"capture", 1, [W, H] {
                     auto g = platform::newGroup(platform::Stage::get().root().get());
                     auto rect = platform::newRect(g.get(), W / 2, H / 2, W, H);
                     rect->fill = {200, 120, 160, 255};
                     const std::string path =
                         platform::Files::get().directory(platform::BaseDir::Documents) + "/share.jpg";
                     const bool wrote = platform::media::captureGroupToJpeg(*g, path, 90);
                     g->removeSelf();
                     const auto bytes = platform::readFile(path);
                     check(wrote && bytes && bytes->size() > 4 && static_cast<unsigned char>((*bytes)[0]) == 0xFF &&
                               static_cast<unsigned char>((*bytes)[1]) == 0xD8,
                           "the capture writes a JPEG file");
                     // The frame header gives the picture's size.
                     int w = 0, h = 0;
                     for (size_t i = 2; bytes && i + 9 < bytes->size();) {
                         const auto b = [&](size_t k) { return static_cast<unsigned char>((*bytes)[k]); };
                         if (b(i) != 0xFF) break;
                         const int marker = b(i + 1), len = b(i + 2) << 8 | b(i + 3);
                         if (marker >= 0xC0 && marker <= 0xC2) {
                             h = b(i + 5) << 8 | b(i + 6);
                             w = b(i + 7) << 8 | b(i + 8);
                             break;
                         }
                         i += 2 + static_cast<size_t>(len);
                     }
                     check(w == std::lround(W) && h == std::lround(H),
                           "the capture is " + std::to_string(w) + "x" + std::to_string(h));
                     const std::string shotPath =
                         platform::Files::get().directory(platform::BaseDir::Temporary) + "/frame.png";
                     const bool shotWrote = platform::media::screenshotPng(shotPath);
                     const auto png = platform::readFile(shotPath);
                     int pw = 0, ph = 0;
                     if (png && png->size() > 24 && png->compare(1, 3, "PNG") == 0) {
                         const auto b = [&](size_t k) { return static_cast<unsigned char>((*png)[k]); };
                         pw = b(16) << 24 | b(17) << 16 | b(18) << 8 | b(19);
                         ph = b(20) << 24 | b(21) << 16 | b(22) << 8 | b(23);
                     }
                     const platform::Content& ct = platform::Content::get();
                     check(shotWrote && pw == ct.screenWidth() && ph == ct.screenHeight(),
                           "the screenshot is a PNG of the screen, " + std::to_string(pw) + "x" + std::to_string(ph));
                     return true;
                 }});
    // A page of our own with scripts and a refresh: nothing of it runs in the
    // game's origin, and the refresh asks the listener. (Last: the views keep
    // the stand-in transport.)
    s.push_back({"scripts", 1, [W, H] {
                     WebViews::get().closeAll();
                     g_run.fake = std::make_shared<platform::FakeHttpTransport>();
                     WebViews::get().setTransport(g_run.fake);
                     g_run.allowLinks = false;
                     g_run.view = openRecorded(W / 2, H / 2, W, 400);
                     g_run.view->setListener([](WebView&, const WebRequest& q) {
                         g_run.seen.push_back(q);
                         return g_run.seen.size() == 1;  // the page itself, not what it asks for next
                     });
                     g_run.view->request(g_run.base + "own.html");
                     g_run.fake->respond(200,
                                         "<!DOCTYPE html><html><head><title>own</title>"
                                         "<meta http-equiv=\"refresh\" content=\"0; url=next.html\">"
                                         "<script>parent.kvPwned = 1;</script></head>"
                                         "<body onload=\"parent.kvPwned = 2\"><p>own page</p>"
                                         "<img src=\"data:,\" onerror=\"parent.kvPwned = 3\">"
                                         "<iframe srcdoc=\"<script>parent.parent.kvPwned = 4</script>\"></iframe>"
                                         "</body></html>");
                     return true;
                 }});
    s.push_back({"scripts wait", 40, pause(30)});
    s.push_back({"scripts checked", 1, [] {
                     auto& v = g_run.view;
                     check(v->status() == "loaded" && v->title() == "own", "a page of our own shows: " + v->title());
                     check(!vc_scripts_ran(), "the page's scripts and handlers did not run");
                     check(g_run.seen.size() >= 2 && g_run.seen[1].url == g_run.base + "next.html",
                           "the page's refresh went to the listener");
                     check(take(vc_frame_title()) == "own" && v->url() == g_run.base + "own.html",
                           "the refused refresh keeps the page in the frame");
                     WebViews::get().closeAll();
                     return true;
                 }});

    // The driver's screenshot has the pages of the web views in it.
    // The driver's screenshot has the pages of the web views in it, over
    // what the canvas shows beneath a transparent view, on white for an
    // opaque one.
    struct Pictured {
        const char* name;
        const char* html;
        bool opaque;
        int rgb;
    };
    const Pictured pictured[] = {
        {"a page's own background", "<!DOCTYPE html><html style=\"background:rgb(10,200,30)\"><body></body></html>",
         false, 0x0AC81E},
        {"a transparent view over the game", "<!DOCTYPE html><html><body><p>x</p></body></html>", false, 0xC81E28},
        {"an opaque view", "<!DOCTYPE html><html><body><p>x</p></body></html>", true, 0xFFFFFF},
    };
    auto under = std::make_shared<std::shared_ptr<platform::RectObject>>();
    for (const Pictured& c : pictured) {
        const std::string name = c.name, html = c.html;
        const bool opaque = c.opaque;
        const int want = c.rgb;
        s.push_back({name, 1, [W, H, html, opaque, under] {
                         *under = platform::newRect(platform::Stage::get().root().get(), W / 2, H / 2, 300, 300);
                         (*under)->fill = {200, 30, 40, 255};
                         g_run.view = WebViews::get().open(W / 2, H / 2, 200, 100);
                         g_run.view->setBackground(opaque);
                         g_run.view->request(g_run.base + "pictured.html");
                         g_run.fake->respond(200, html);
                         vc_await_pictured();
                         return true;
                     }});
        s.push_back({name + " pictured", 300, [name] {
                         if (!vc_pictured()) return false;
                         check(vc_pictured() == 1, name + ": the pages' pictures are reported current");
                         return true;
                     }});
        s.push_back({name + " screenshot", 1, [W, H] {
                         const std::string path =
                             platform::Files::get().directory(platform::BaseDir::Temporary) + "/with-page.png";
                         check(platform::media::screenshotPng(path), "the screenshot with a page is written");
                         double px = 0, py = 0;
                         contentToCanvas(W / 2 + 80, H / 2 + 40, px, py);  // inside the view, off its text
                         vc_read_pixel(path.c_str(), static_cast<int>(px), static_cast<int>(py));
                         return true;
                     }});
        s.push_back({name + " read", 120, [name, want, under] {
                         const int rgb = vc_pixel();
                         if (rgb == -1) return false;
                         const int r = rgb >> 16 & 255, g = rgb >> 8 & 255, b = rgb & 255;
                         check(std::abs(r - (want >> 16 & 255)) <= 2 && std::abs(g - (want >> 8 & 255)) <= 2 &&
                                   std::abs(b - (want & 255)) <= 2,
                               "the screenshot shows " + name + ": rgb " + std::to_string(r) + "," + std::to_string(g) +
                                   "," + std::to_string(b));
                         WebViews::get().closeAll();
                         (*under)->removeSelf();
                         return true;
                     }});
    }
}

// Runs the current step once a frame. A step that is done, or has used up its frames, makes way
// for the next, so a stuck case is reported without holding up the rest.
void step(const platform::FrameEvent&) {
    Run& r = g_run;
    if (r.at >= r.steps.size()) return;
    Step& s = r.steps[r.at];
    // Counted before the run, so a budget of 1 means exactly one call: a step that returns false
    // on it has failed.
    ++r.used;
    const bool done = s.run();
    if (!done && r.used < s.frames) return;
    if (!done) check(false, s.name + ": not done in " + std::to_string(s.frames) + " frames");
    r.used = 0;
    // The index stays at the end from here on and the test at the top returns early, so the end is
    // announced once.
    if (++r.at == r.steps.size()) vc_done();
}

}  // namespace

int main(int argc, char** argv) {
    // Comes before the app starts, because the steps report through the object it creates.
    vc_init();
    return platform::driver::runApp(argc, argv, [] {
        g_run.base = take(vc_base());
        // Reads the content size, so it is called from the app's start-up function and not before
        // runApp.
        addSteps();
        // Ties the steps to the app's own frames: step() is called in the physics phase, with the
        // rest of the app running as usual around it.
        platform::Runtime::get().addPhaseHook(platform::FramePhase::Physics, step);
    });
}
