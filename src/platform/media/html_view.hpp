#pragma once
// One HTML page of a web view. On the desktop it is laid out by litehtml and
// painted in memory: texts in our Noto Sans CJK JP through SDL_ttf (lines
// broken where ICU's Japanese line breaking allows), pictures through
// SDL_image, backgrounds and borders with rounded corners, painted only when
// asked (on load, on a new picture, on a scroll), never per frame. In the
// browser the browser lays it out in a sandboxed frame over the canvas
// (web/html_view.cpp). No scripts run; <noscript> shows.
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/display.hpp"

namespace platform::media {

class HtmlView {
public:
    HtmlView();
    ~HtmlView();
    HtmlView(const HtmlView&) = delete;
    HtmlView& operator=(const HtmlView&) = delete;

    // Parses the page and lays it out `width` pixels wide for a viewport
    // `height` tall. `url` is the page's own address (relative links and
    // pictures are resolved against it, or against its <base>).
    void load(const std::string& html, const std::string& url, int width, int height);
    bool loaded() const;
    const std::string& url() const { return url_; }
    const std::string& title() const { return title_; }
    int contentHeight() const;  // the laid-out page, at least 0

    // Pictures the page names that are neither loaded nor asked for yet:
    // absolute http(s) addresses. Each is handed out once.
    std::vector<std::string> takeWantedPictures();
    // A fetched picture (file bytes); lays the page out again. Bytes that are
    // no picture count as a failed one (drawn as nothing).
    void setPicture(const std::string& url, const std::string& bytes);

    // Paints the part of the page from `scrollY` down into `out`, resized to
    // the viewport times `scale` (output pixels per layout pixel, for sharp
    // text on large screens), over `background`. A page the browser shows in
    // its own frame is scrolled there instead, and `out` stays empty.
    void paint(PixelImage& out, int scrollY, Color background, double scale = 1);

    // Where the viewport's top-left corner is on the content screen. Only a
    // page shown in a frame of its own needs it (it moves there).
    void place(double left, double top);
    // The page leaves the screen for good (a frame of its own is removed).
    void hide();

    // The absolute address of the link under a point of the viewport (page
    // scrolled by scrollY), if any.
    std::optional<std::string> linkAt(int x, int y, int scrollY);
    // The text shown between page rows y0 and y1: blocks on their own lines,
    // runs of white space as one space.
    std::string text(int y0, int y1) const;
    struct Link {
        std::string text, url;                    // url absolute
        int x = 0, y = 0, width = 0, height = 0;  // page coordinates
    };
    // The links with a part between page rows y0 and y1, in page order.
    std::vector<Link> links(int y0, int y1) const;
    // <meta http-equiv="refresh" content="N; url=...">: seconds and the
    // absolute address (the page itself when none is named).
    std::optional<std::pair<double, std::string>> refresh() const;
    // Top row of the element with that id, if any (fragment links).
    std::optional<int> anchorTop(const std::string& id) const;

    // Resolves an address against the page's base.
    std::string resolve(const std::string& ref) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    std::string url_, title_;
};

// A refresh pragma's content ("5; url=next.html"): the seconds and the
// address as written ("" when none is named), or nullopt when it names no
// usable time.
inline std::optional<std::pair<double, std::string>> parseRefresh(const std::string& content) {
    char* end = nullptr;
    const double seconds = std::strtod(content.c_str(), &end);
    if (end == content.c_str() || !std::isfinite(seconds) || seconds < 0) return std::nullopt;
    std::string low = content;
    for (char& c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string target;
    const size_t at = low.find("url=");
    if (at != std::string::npos) {
        target = content.substr(at + 4);
        auto trim = [](char c) { return c == ' ' || c == '\'' || c == '"'; };
        while (!target.empty() && trim(target.front())) target.erase(target.begin());
        while (!target.empty() && trim(target.back())) target.pop_back();
    }
    return std::make_pair(seconds, target);
}

}  // namespace platform::media
