#pragma once
// One HTML page laid out by litehtml and painted in memory: texts in our
// Noto Sans CJK JP through SDL_ttf (lines broken where ICU's Japanese line
// breaking allows), pictures through SDL_image, backgrounds and borders with
// rounded corners. The page is painted only when asked (on load, on a new
// picture, on a scroll), never per frame. No scripts run; <noscript> shows.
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
    int contentHeight() const;   // the laid-out page, at least 0

    // Pictures the page names that are neither loaded nor asked for yet:
    // absolute http(s) addresses. Each is handed out once.
    std::vector<std::string> takeWantedPictures();
    // A fetched picture (file bytes); lays the page out again. Bytes that are
    // no picture count as a failed one (drawn as nothing).
    void setPicture(const std::string& url, const std::string& bytes);

    // Paints the part of the page from `scrollY` down into `out`, resized to
    // the viewport times `scale` (output pixels per layout pixel, for sharp
    // text on large screens), over `background`.
    void paint(PixelImage& out, int scrollY, Color background, double scale = 1);

    // The absolute address of the link under a point of the viewport (page
    // scrolled by scrollY), if any.
    std::optional<std::string> linkAt(int x, int y, int scrollY);
    // The text shown between page rows y0 and y1: blocks on their own lines,
    // runs of white space as one space.
    std::string text(int y0, int y1) const;
    struct Link {
        std::string text, url;   // url absolute
        int x = 0, y = 0, width = 0, height = 0;   // page coordinates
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

}  // namespace platform::media
