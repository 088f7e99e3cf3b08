// A web view's page in the browser: a frame over the canvas that the browser
// lays out and draws. The frame is sandboxed without scripts (the pages come
// from the game's own origin, so a script there would act as the game) and
// takes no pointer: touches reach the canvas, and the view asks the frame's
// document where its links are. The page's refresh pragma is taken out of it,
// so the view's listener decides about the next page, as on the desktop.
// Pictures are fetched by the frame itself. For screenshots (the canvas cannot
// draw a frame) each page is also pictured as an image after it changes.
#include <emscripten.h>

#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "platform/content.hpp"
#include "platform/media/html_view.hpp"
#include "platform/web/canvas.hpp"

namespace platform::media {

namespace {

// A new frame in the layer over the canvas (canvas.cpp); returns its page's id.
// clang-format off
EM_JS(int, kv_new, (), {
    if (!Module.kv) {
        const kv = Module.kv = {next : 1, pages : new Map()};
        // The words of a piece of the page as the desktop's views give them:
        // blocks on lines of their own, each run of white space one space.
        // (Character codes: this code is kept as text, where escapes do not survive.)
        kv.nl = String.fromCharCode(10);
        kv.collapse = function(raw) {
            let out = "", space = false, line = false;
            for (const ch of raw) {
                const code = ch.charCodeAt(0);
                if (code === 10) {
                    line = true;
                    space = false;
                } else if (code === 32 || code === 9 || code === 13 || code === 12) {
                    space = true;
                } else {
                    if (line && out.length) out += kv.nl;
                    else if (space && out.length) out += " ";
                    line = space = false;
                    out += ch;
                }
            }
            return out;
        };
        kv.doc = function(id) {
            const p = kv.pages.get(id);
            return p && p.loaded ? p.frame.contentDocument : null;
        };
        // A picture of each page as shown, for screenshots (the canvas cannot
        // draw a frame): the frame's document as an SVG image, its pictures
        // inlined, taken again when the page, its scroll or its loaded
        // pictures change. A picture costs a copy of the page and a decode, so
        // none is taken until a screenshot first asks for them.
        // What the picture depends on ("" when there is nothing to picture).
        kv.sig = function(p) {
            const d = p.loaded ? p.frame.contentDocument : null;
            if (!d || !d.documentElement || !d.defaultView) return "";
            return p.version + "|" + d.defaultView.scrollY + "|" + p.w + "x" + p.h + "|" +
                   Array.from(d.images).filter(function(i) { return i.complete; }).length;
        };
        kv.snap = function(p) {
            if (!kv.picturing || !p.loaded || p.snapping) return;
            try {
                const sig = kv.sig(p);
                if (!sig || sig === p.snapSig) return;
                const d = p.frame.contentDocument;
                const sy = d.defaultView.scrollY;
                const images = Array.from(d.images);
                const clone = d.documentElement.cloneNode(true);
                const copies = clone.querySelectorAll("img");
                images.forEach(function(im, i) {
                    const c = copies[i];
                    if (!c) return;
                    c.removeAttribute("srcset");
                    if (im.complete && im.naturalWidth > 0) {
                        const cache = kv.inlined || (kv.inlined = new Map());
                        let url = cache.get(im.currentSrc);
                        if (!url) {
                            const cv = document.createElement("canvas");
                            cv.width = im.naturalWidth;
                            cv.height = im.naturalHeight;
                            cv.getContext("2d").drawImage(im, 0, 0);
                            try { url = cv.toDataURL(); } catch (e) { url = "data:,"; }   // another origin's
                            if (cache.size > 64) cache.clear();
                            cache.set(im.currentSrc, url);
                        }
                        c.setAttribute("src", url);
                    } else {
                        c.removeAttribute("src");
                    }
                });
                clone.style.transform = "translateY(" + (-sy) + "px)";
                // The root's background fills the frame (in a picture the root is an element like any other).
                const win = d.defaultView;
                let bg = win.getComputedStyle(d.documentElement).backgroundColor;
                if ((bg === "rgba(0, 0, 0, 0)" || bg === "transparent") && d.body)
                    bg = win.getComputedStyle(d.body).backgroundColor;
                const svg = "<svg xmlns='http://www.w3.org/2000/svg' width='" + p.w + "' height='" + p.h + "'>" +
                            "<foreignObject width='100%' height='100%'>" +
                            "<div xmlns='http://www.w3.org/1999/xhtml' style='width:" + p.w + "px;height:" + p.h +
                            "px;overflow:hidden;background-color:" + bg + "'>" + new XMLSerializer().serializeToString(clone) +
                            "</div></foreignObject></svg>";
                const img = new Image();
                img.src = "data:image/svg+xml;charset=utf-8," + encodeURIComponent(svg);
                p.snapping = true;
                img.decode().then(function() {
                    p.snap = img;
                    p.snapSig = sig;
                }, function() {}).then(function() { p.snapping = false; });
            } catch (e) {
                p.snapping = false;
            }
        };
        // For scripts that take screenshots: resolves (true) once every page's
        // picture is current, or (false) after `ms`.
        Module.kumoriPagesPictured = function(ms) {
            if (!kv.picturing) kv.picturing = setInterval(function() { kv.pages.forEach(kv.snap); }, 250);
            const until = Date.now() + (ms || 2000);
            return new Promise(function(resolve) {
                const poll = function() {
                    let current = true;
                    kv.pages.forEach(function(p) {
                        const sig = kv.sig(p);
                        if (sig && sig !== p.snapSig) {
                            current = false;
                            kv.snap(p);
                        }
                    });
                    if (current || Date.now() > until) resolve(current);
                    else setTimeout(poll, 20);
                };
                poll();
            });
        };
        Module.kc.drawFrames = function(ctx) {
            kv.pages.forEach(function(p) {
                if (!p.loaded || !p.snap || !p.scale) return;
                ctx.setTransform(1, 0, 0, 1, 0, 0);
                ctx.globalAlpha = 1;
                ctx.drawImage(p.snap, p.x, p.y, p.w * p.scale, p.h * p.scale);
            });
        };
    }
    const kv = Module.kv;
    const f = document.createElement("iframe");
    // Same origin so the view can read the page; no scripts, forms, popups or navigation of the game.
    f.setAttribute("sandbox", "allow-same-origin");
    f.setAttribute("tabindex", "-1");
    f.inert = true;   // no focus, no keys, no find-in-page: the game alone handles input
    f.setAttribute("scrolling", "no");
    f.style.cssText = "position:absolute;left:0;top:0;width:1px;height:1px;border:0;margin:0;padding:0;" +
                      "background:transparent;transform-origin:0 0;pointer-events:none;color-scheme:light";
    Module.kc.addFrame(f);
    const id = kv.next++;
    kv.pages.set(id, {frame : f, loaded : false, refresh : null, version : 0, w : 1, h : 1, x : 0, y : 0, scale : 0});
    return id;
});
// clang-format on

// clang-format off
EM_JS(void, kv_drop, (int id), {
    const kv = Module.kv;
    const p = kv && kv.pages.get(id);
    if (!p) return;
    p.frame.remove();
    kv.pages.delete(id);
});
// clang-format on

// Writes the page into the frame: its address as the base of its links, our
// font under its own styles, no refresh pragma (kept for kv_refresh). (Each
// of these calls catches what the page's document throws: an exception would
// stop the program.)
// clang-format off
EM_JS(int, kv_load, (int id, const char* html, const char* url, int w, int h), {
    try {
        const kv = Module.kv;
        const p = kv && kv.pages.get(id);
        if (!p) return 0;
        const d = p.frame.contentDocument;
        if (!d) return 0;
        const pageUrl = UTF8ToString(url);
        const src = new DOMParser().parseFromString(UTF8ToString(html), "text/html");
        p.refresh = null;
        for (const m of Array.from(src.querySelectorAll("meta[http-equiv]"))) {
            if (m.getAttribute("http-equiv").trim().toLowerCase() !== "refresh") continue;
            if (p.refresh === null) p.refresh = m.getAttribute("content") || "";
            m.remove();
        }
        let head = src.head;
        if (!head) head = src.documentElement.insertBefore(src.createElement("head"), src.documentElement.firstChild);
        let hasBase = false;
        for (const b of Array.from(src.querySelectorAll("base[href]"))) {
            try { b.setAttribute("href", new URL(b.getAttribute("href"), pageUrl).href); } catch (e) { b.remove(); continue; }
            hasBase = true;
        }
        const style = src.createElement("style");
        style.textContent = "html{font-family:'Noto Sans CJK JP',sans-serif;scrollbar-width:none}" +
                            "html::-webkit-scrollbar{display:none}";
        head.insertBefore(style, head.firstChild);
        if (!hasBase) {
            const base = src.createElement("base");
            base.setAttribute("href", pageUrl);
            head.insertBefore(base, head.firstChild);
        }
        const text = (src.doctype ? "<!DOCTYPE " + src.doctype.name + ">" : "") + src.documentElement.outerHTML;
        p.frame.style.width = w + "px";
        p.frame.style.height = h + "px";
        d.open();
        d.write(text);
        d.close();
        p.loaded = true;
        p.pageUrl = pageUrl;
        p.version++;
        p.w = w;
        p.h = h;
        p.snap = null;
        kv.snap(p);
        return 1;
    } catch (e) {
        const p = Module.kv && Module.kv.pages.get(id);
        if (p) p.loaded = false;
        return 0;
    }
});
// clang-format on

// clang-format off
EM_JS(char*, kv_title, (int id), {
    try {
        const d = Module.kv.doc(id);
        return allocateUTF8(d ? d.title : "");
    } catch (e) {
        return allocateUTF8("");
    }
});
// clang-format on

// clang-format off
EM_JS(int, kv_height, (int id), {
    try {
        const d = Module.kv.doc(id);
        if (!d || !d.documentElement) return 0;
        return Math.max(d.documentElement.scrollHeight, d.body ? d.body.scrollHeight : 0) | 0;
    } catch (e) {
        return 0;
    }
});
// clang-format on

// clang-format off
EM_JS(void, kv_show, (int id, int scrollY, double x, double y, double scale), {
    try {
        const kv = Module.kv;
        const p = kv && kv.pages.get(id);
        if (!p) return;
        p.x = x;
        p.y = y;
        p.scale = scale;
        p.frame.style.left = x + "px";
        p.frame.style.top = y + "px";
        p.frame.style.transform = "scale(" + scale + ")";
        const d = kv.doc(id);
        if (d && d.defaultView) d.defaultView.scrollTo(0, scrollY);
    } catch (e) {
    }
});
// clang-format on

// clang-format off
EM_JS(char*, kv_link_at, (int id, int x, int y, int scrollY), {
    try {
        const d = Module.kv.doc(id);
        if (!d || !d.defaultView) return 0;
        d.defaultView.scrollTo(0, scrollY);
        let e = d.elementFromPoint(x, y);
        while (e && !(e.localName === "a" && e.hasAttribute("href"))) e = e.parentElement;
        if (!e) return 0;
        let href = e.getAttribute("href");
        try { href = new URL(href, d.baseURI).href; } catch (err) {}
        return allocateUTF8(href);
    } catch (e) {
        return 0;
    }
});
// clang-format on

// The text of the page between rows y0 and y1: each text with a line box
// there, blocks on their own lines.
// clang-format off
EM_JS(char*, kv_text, (int id, int y0, int y1), {
    try {
        const kv = Module.kv;
        const d = kv.doc(id);
        if (!d || !d.documentElement) return allocateUTF8("");
        const win = d.defaultView, sy = win.scrollY, range = d.createRange();
        const parts = [];
        const walk = function(node) {
            if (node.nodeType === 3) {
                range.selectNodeContents(node);
                for (const r of range.getClientRects()) {
                    if (r.bottom + sy > y0 && r.top + sy < y1) {
                        parts.push(node.data);
                        break;
                    }
                }
                return;
            }
            if (node.nodeType !== 1) return;
            const display = win.getComputedStyle(node).display;
            if (display === "none") return;
            const block = /^(block|list-item|table|table-row|table-caption|flex|grid|flow-root)$/.test(display);
            if (block) parts.push(kv.nl);
            for (let c = node.firstChild; c; c = c.nextSibling) walk(c);
            if (block) parts.push(kv.nl);
        };
        walk(d.documentElement);
        return allocateUTF8(kv.collapse(parts.join("")));
    } catch (e) {
        return allocateUTF8("");
    }
});
// clang-format on

// The links with a part between rows y0 and y1 as JSON, page coordinates.
// clang-format off
EM_JS(char*, kv_links, (int id, int y0, int y1), {
    try {
        const kv = Module.kv;
        const d = kv.doc(id);
        const out = [];
        if (d) {
            const sy = d.defaultView.scrollY, sx = d.defaultView.scrollX;
            for (const a of Array.from(d.querySelectorAll("a[href]"))) {
                const r = a.getBoundingClientRect();
                if (r.width <= 0 || r.height <= 0) continue;
                const top = Math.round(r.top + sy), bottom = Math.round(r.bottom + sy);
                if (bottom <= y0 || top >= y1) continue;
                let url = a.getAttribute("href");
                try { url = new URL(url, d.baseURI).href; } catch (err) {}
                out.push({text : kv.collapse(a.textContent).split(kv.nl).join(" ").trim(), url : url,
                          x : Math.round(r.left + sx), y : top, width : Math.round(r.width), height : bottom - top});
            }
        }
        return allocateUTF8(JSON.stringify(out));
    } catch (e) {
        return allocateUTF8("[]");
    }
});
// clang-format on

// clang-format off
EM_JS(char*, kv_refresh, (int id), {
    const p = Module.kv && Module.kv.pages.get(id);
    return allocateUTF8(p && p.loaded && p.refresh !== null ? p.refresh : "");
});
// clang-format on

// clang-format off
EM_JS(int, kv_has_refresh, (int id), {
    const p = Module.kv && Module.kv.pages.get(id);
    return p && p.loaded && p.refresh !== null ? 1 : 0;
});
// clang-format on

// clang-format off
EM_JS(double, kv_anchor_top, (int id, const char* name), {
    try {
        const d = Module.kv.doc(id);
        const e = d && d.getElementById(UTF8ToString(name));
        if (!e) return NaN;
        return Math.round(e.getBoundingClientRect().top + d.defaultView.scrollY);
    } catch (e) {
        return NaN;
    }
});
// clang-format on

// clang-format off
EM_JS(char*, kv_resolve, (const char* base, const char* ref), {
    try {
        return allocateUTF8(new URL(UTF8ToString(ref), UTF8ToString(base)).href);
    } catch (e) {
        return allocateUTF8(UTF8ToString(ref));
    }
});
// clang-format on

std::string take(char* s) {
    std::string out = s ? s : "";
    std::free(s);
    return out;
}

}  // namespace

struct HtmlView::Impl {
    int id = 0;
    bool loaded = false;
    double left = 0, top = 0;

    // The frame over its place on the screen, its page scrolled by scrollY.
    void show(int scrollY) const {
        if (!id) return;
        const Content& c = Content::get();
        const double s = c.scale();
        kv_show(id, scrollY, left * s + c.offsetX(), top * s + c.offsetY(), s);
    }
};

HtmlView::HtmlView() : impl_(std::make_unique<Impl>()) {
    web::ensureCanvas();
    impl_->id = kv_new();
}

HtmlView::~HtmlView() { hide(); }

void HtmlView::load(const std::string& html, const std::string& url, int width, int height) {
    url_ = url;
    title_.clear();
    impl_->loaded =
        impl_->id != 0 && kv_load(impl_->id, html.c_str(), url.c_str(), std::max(width, 1), std::max(height, 1)) != 0;
    if (impl_->loaded) title_ = take(kv_title(impl_->id));
}

bool HtmlView::loaded() const { return impl_->loaded; }

int HtmlView::contentHeight() const { return impl_->loaded ? kv_height(impl_->id) : 0; }

std::string HtmlView::resolve(const std::string& ref) const { return take(kv_resolve(url_.c_str(), ref.c_str())); }

std::vector<std::string> HtmlView::takeWantedPictures() { return {}; }

void HtmlView::setPicture(const std::string&, const std::string&) {}

void HtmlView::paint(PixelImage&, int scrollY, Color, double) { impl_->show(scrollY); }

void HtmlView::place(double left, double top) {
    impl_->left = left;
    impl_->top = top;
    impl_->show(0);
}

void HtmlView::hide() {
    if (impl_->id) kv_drop(impl_->id);
    impl_->id = 0;
    impl_->loaded = false;
}

std::optional<std::string> HtmlView::linkAt(int x, int y, int scrollY) {
    if (!impl_->loaded) return std::nullopt;
    char* s = kv_link_at(impl_->id, x, y, scrollY);
    if (!s) return std::nullopt;
    return take(s);
}

std::string HtmlView::text(int y0, int y1) const { return impl_->loaded ? take(kv_text(impl_->id, y0, y1)) : ""; }

std::vector<HtmlView::Link> HtmlView::links(int y0, int y1) const {
    std::vector<Link> out;
    if (!impl_->loaded) return out;
    const auto list = nlohmann::json::parse(take(kv_links(impl_->id, y0, y1)), nullptr, false);
    if (!list.is_array()) return out;
    for (const auto& l : list) {
        Link link;
        link.text = l.value("text", "");
        link.url = l.value("url", "");
        link.x = l.value("x", 0);
        link.y = l.value("y", 0);
        link.width = l.value("width", 0);
        link.height = l.value("height", 0);
        out.push_back(std::move(link));
    }
    return out;
}

std::optional<std::pair<double, std::string>> HtmlView::refresh() const {
    if (!impl_->loaded || !kv_has_refresh(impl_->id)) return std::nullopt;
    auto r = parseRefresh(take(kv_refresh(impl_->id)));
    if (!r) return std::nullopt;
    return std::make_pair(r->first, r->second.empty() ? url_ : resolve(r->second));
}

std::optional<int> HtmlView::anchorTop(const std::string& id) const {
    if (!impl_->loaded || id.empty()) return std::nullopt;
    const double top = kv_anchor_top(impl_->id, id.c_str());
    if (std::isnan(top)) return std::nullopt;
    return static_cast<int>(top);
}

}  // namespace platform::media
