/*
 * Lays out a page of HTML with litehtml and paints it into a PixelImage through an SDL software
 * renderer. Impl is the container litehtml calls back for fonts, text, pictures, boxes and clips;
 * HtmlView drives it. load parses and lays out, and load_image notes the pictures wanted;
 * takeWantedPictures hands out their addresses, and setPicture stores the bytes and lays out
 * again. Layout works in unscaled pixels, which the drawing callbacks scale for a renderer that
 * exists only while paint runs. Text, links, anchors and refresh are read from the laid-out
 * document.
 */
#include "platform/media/html_view.hpp"

#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>
#include <SDL2/SDL_ttf.h>
#include <litehtml/litehtml.h>
#include <litehtml/url.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <string_view>
#include <vector>

#include "platform/linebreak.hpp"
#include "platform/media/fonts.hpp"

namespace platform::media {

namespace {

// What a browser gives every page before its own styles.
constexpr const char* kBaseCss = R"CSS(
html, address, blockquote, body, dd, div, dl, dt, fieldset, form, frame, frameset, h1, h2, h3, h4, h5, h6,
noframes, ol, p, ul, center, dir, hr, menu, pre, section, header, footer, nav, article, aside, main, figure,
figcaption, noscript { display: block; }
head, style, script, title, meta, link, template, base { display: none; }
body { margin: 8px; }
li { display: list-item; }
h1 { font-size: 2em; margin: .67em 0; }
h2 { font-size: 1.5em; margin: .75em 0; }
h3 { font-size: 1.17em; margin: .83em 0; }
h4, p, blockquote, ul, ol, dl { margin: 1em 0; }
h5 { font-size: .83em; margin: 1.5em 0; }
h6 { font-size: .75em; margin: 1.67em 0; }
h1, h2, h3, h4, h5, h6, b, strong, th { font-weight: bold; }
i, em, cite, var, address { font-style: italic; }
small { font-size: smaller; }
big { font-size: larger; }
pre { white-space: pre; }
ul, ol { padding-left: 40px; }
ul { list-style-type: disc; }
ol { list-style-type: decimal; }
ul ul, ol ul { list-style-type: circle; }
center { text-align: center; }
a { color: #1a5fb4; text-decoration: underline; cursor: pointer; }
img { display: inline-block; }
hr { border: 1px solid #c0c0c0; margin: .5em 0; }
table { display: table; border-collapse: separate; border-spacing: 2px; }
thead { display: table-header-group; }
tbody { display: table-row-group; }
tfoot { display: table-footer-group; }
tr { display: table-row; }
td, th { display: table-cell; padding: 1px; }
th { text-align: center; }
caption { display: table-caption; text-align: center; }
)CSS";

// Reported to litehtml as the default family; create_font ignores the family it is given, so the
// face does not depend on it.
constexpr const char* kFontName = "Noto Sans CJK JP";

// What a litehtml font handle points to: create_font allocates it and delete_font frees it. It
// holds no TTF_Font, as the open face is shared between sizes.
struct Font {
    int size = 16;
    bool bold = false;
    unsigned decoration = 0;
};

// The face of a style is one open face set to the size last asked for, so it
// is asked for at each use: a face kept from when the font was made would be at
// the size of whichever font came after (「ほ し ぞ ら」 measured at one size and
// drawn at another).
TTF_Font* faceAt(const Font& f, double size) { return font(f.bold ? "bold" : "regular", size); }

SDL_Color sdlColor(const litehtml::web_color& c) { return {c.red, c.green, c.blue, c.alpha}; }

std::string lower(std::string s) {
    // tolower is undefined for negative values, and bytes of UTF-8 text can be negative as char,
    // hence the cast.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The picture in a data: address ("data:image/png;base64,...").
std::optional<std::string> dataBytes(const std::string& url) {
    if (lower(url.substr(0, 5)) != "data:") return std::nullopt;
    const size_t comma = url.find(',');
    if (comma == std::string::npos) return std::nullopt;
    // Only the part before the comma is lowered; the payload keeps its case, since base64 tells A
    // from a.
    const std::string meta = lower(url.substr(5, comma - 5));
    const std::string payload = url.substr(comma + 1);
    if (meta.size() < 7 || meta.compare(meta.size() - 7, 7, ";base64") != 0) return payload;
    std::string out;
    out.reserve(payload.size() * 3 / 4);
    // Each character adds six bits, and a byte is taken out as soon as eight are waiting. With
    // "TWE=", T and W make 12 bits, giving M and leaving 4; E makes 10, giving a and leaving 2;
    // the = is skipped and the last 2 bits are dropped.
    uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : payload) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+' || c == '-')
            v = 62;
        else if (c == '/' || c == '_')
            v = 63;
        else
            continue;  // padding and line breaks
        // Bits already written drift off the top of the unsigned value without effect, as no more
        // than the 12 lowest are still in use.
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xff);
        }
    }
    return out;
}

bool isWeb(const std::string& url) {
    const std::string l = lower(url.substr(0, 8));
    return l.rfind("http://", 0) == 0 || l.rfind("https://", 0) == 0;
}

// How far a row sits inside the box at a rounded corner of radii (rx, ry):
// dy is the row's distance from the corner's centre line, 0..ry.
double cornerInset(double rx, double ry, double dy) {
    if (rx <= 0 || ry <= 0 || dy <= 0) return 0;
    // With rx = ry = 10, a row 6 from the centre line is inset by 10 * (1 - 0.8) = 2, and one at
    // dy = 10 by the full 10.
    const double t = std::min(dy / ry, 1.0);
    return rx * (1 - std::sqrt(std::max(0.0, 1 - t * t)));
}

struct Span {
    double x0, x1;
};

// The horizontal extent of a rounded box on the pixel row whose centre is yc.
std::optional<Span> rowSpan(const litehtml::position& b, const litehtml::border_radiuses& r, double yc) {
    if (yc < b.y || yc >= b.y + b.height) return std::nullopt;
    double left = 0, right = 0;
    // Distances from the row's centre to the top and bottom edges. A corner counts only while its
    // distance is below its vertical radius, and where two corners of one side both count, the
    // larger inset wins.
    const double top = yc - b.y, bottom = b.y + b.height - yc;
    if (top < r.top_left_y) left = std::max(left, cornerInset(r.top_left_x, r.top_left_y, r.top_left_y - top));
    if (top < r.top_right_y) right = std::max(right, cornerInset(r.top_right_x, r.top_right_y, r.top_right_y - top));
    if (bottom < r.bottom_left_y)
        left = std::max(left, cornerInset(r.bottom_left_x, r.bottom_left_y, r.bottom_left_y - bottom));
    if (bottom < r.bottom_right_y)
        right = std::max(right, cornerInset(r.bottom_right_x, r.bottom_right_y, r.bottom_right_y - bottom));
    Span s{b.x + left, b.x + b.width - right};
    if (s.x1 <= s.x0) return std::nullopt;
    return s;
}

// Radii that fit the box (CSS scales them down together when they overlap).
litehtml::border_radiuses fitRadii(litehtml::border_radiuses r, const litehtml::position& b) {
    // One factor for all eight radii, the smallest that a side asks for, so the corners keep their
    // proportions. Two radii of 80 on a side of 100 give 100 / 160 = 0.625, hence 50 each.
    double f = 1;
    auto limit = [&f](double sum, double side) {
        if (sum > side && sum > 0) f = std::min(f, side / sum);
    };
    limit(r.top_left_x + r.top_right_x, b.width);
    limit(r.bottom_left_x + r.bottom_right_x, b.width);
    limit(r.top_left_y + r.bottom_left_y, b.height);
    limit(r.top_right_y + r.bottom_right_y, b.height);
    if (f < 1) {
        for (int* v : {&r.top_left_x, &r.top_left_y, &r.top_right_x, &r.top_right_y, &r.bottom_left_x, &r.bottom_left_y,
                       &r.bottom_right_x, &r.bottom_right_y})
            *v = static_cast<int>(*v * f);
    }
    return r;
}

bool hasRadius(const litehtml::border_radiuses& r) {
    return r.top_left_x > 0 || r.top_right_x > 0 || r.bottom_left_x > 0 || r.bottom_right_x > 0;
}

// Radii for the inner edge of a border: each is reduced by the width of the border on its side, so
// the ring follows the outer curve. A radius of 10 in a border of 3 leaves 7, and a border wider
// than the radius leaves a square inner corner.
litehtml::border_radiuses shrink(const litehtml::border_radiuses& r, int l, int t, int rt, int b) {
    litehtml::border_radiuses o = r;
    o.top_left_x = std::max(0, r.top_left_x - l);
    o.top_left_y = std::max(0, r.top_left_y - t);
    o.top_right_x = std::max(0, r.top_right_x - rt);
    o.top_right_y = std::max(0, r.top_right_y - t);
    o.bottom_left_x = std::max(0, r.bottom_left_x - l);
    o.bottom_left_y = std::max(0, r.bottom_left_y - b);
    o.bottom_right_x = std::max(0, r.bottom_right_x - rt);
    o.bottom_right_y = std::max(0, r.bottom_right_y - b);
    return o;
}

}  // namespace

// The document keeps a plain pointer to this container, so the container has to outlive doc.
struct HtmlView::Impl final : litehtml::document_container {
    HtmlView& owner;
    litehtml::context context;
    litehtml::document::ptr doc;
    std::string baseUrl;
    int width = 0, height = 0;

    struct Picture {
        SDL_Surface* surface = nullptr;  // nullptr while waiting or after a failure
        // Set once the address has been handed out by takeWantedPictures, or at once for a picture
        // that is not to be fetched.
        bool asked = false;
        bool done = false;
    };
    // Keyed by resolved address. load does not clear it, so a picture fetched for one page is at
    // hand for the next.
    std::map<std::string, Picture> pictures;

    // While painting: output pixels per layout pixel, and the picture's height.
    double scale = 1;
    int surfaceHeight = 0;
    // Set by paint for the length of one draw; the litehtml drawing callbacks return at once while
    // it is null.
    SDL_Renderer* r = nullptr;
    // A stack in output pixels. Each entry is already cut to the one below it, so the last alone
    // is the clip in force.
    std::vector<SDL_Rect> clips;
    std::map<std::string, SDL_Texture*> textures;  // pictures as textures of r

    explicit Impl(HtmlView& o) : owner(o) { context.load_master_stylesheet(kBaseCss); }

    ~Impl() {
        // The document gives its fonts back through delete_font as it is destroyed, so it has to
        // go while this container is still whole.
        doc.reset();
        for (auto& [url, p] : pictures)
            if (p.surface) SDL_FreeSurface(p.surface);
    }

    std::string resolve(const std::string& ref) const {
        // An empty reference means the base address itself; a data: address is complete and passes
        // through unchanged.
        if (ref.empty()) return baseUrl;
        if (lower(ref.substr(0, 5)) == "data:") return ref;
        return litehtml::resolve(litehtml::url(baseUrl), litehtml::url(ref)).string();
    }

    void layout() {
        if (doc) doc->render(std::max(width, 1));
    }

    // Layout pixels to output pixels; edges are rounded, so boxes side by side meet.
    int sx(int v) const { return static_cast<int>(std::floor(v * scale + 0.5)); }
    litehtml::position S(const litehtml::position& p) const {
        // The size is the difference of two rounded edges, not a rounded size. At scale 1.5 the
        // boxes 1..2 and 2..3 become 2..3 and 3..5, still sharing an edge.
        const int x = sx(p.x), y = sx(p.y);
        return litehtml::position(x, y, sx(p.x + p.width) - x, sx(p.y + p.height) - y);
    }
    litehtml::border_radiuses S(const litehtml::border_radiuses& r) const {
        litehtml::border_radiuses o = r;
        for (int* v : {&o.top_left_x, &o.top_left_y, &o.top_right_x, &o.top_right_y, &o.bottom_left_x, &o.bottom_left_y,
                       &o.bottom_right_x, &o.bottom_right_y})
            *v = sx(*v);
        return o;
    }
    // A border that exists keeps at least one pixel: at scale 0.25 a width of 1 rounds to 0 and
    // would vanish.
    int width1(int w) const { return w > 0 ? std::max(1, sx(w)) : 0; }
    // font() rounds the size, so 15 at scale 1.5 asks for 22.5 and gets 23; drawn text may differ
    // slightly in width from the scaled layout.
    TTF_Font* paintFace(const Font& f) const { return faceAt(f, scale == 1 ? f.size : f.size * scale); }

    // ---- fonts and text ----

    litehtml::uint_ptr create_font(const char*, int size, int weight, litehtml::font_style, unsigned int decoration,
                                   litehtml::font_metrics* fm) override {
        auto* f = new Font;
        f->size = std::max(size, 1);
        f->decoration = decoration;
        // Family and slant are not used, so weight alone picks the face: 600 and above is bold,
        // 500 still regular.
        f->bold = weight >= 600;
        TTF_Font* face = faceAt(*f, f->size);
        if (fm) {
            if (face) {
                fm->ascent = TTF_FontAscent(face);
                // SDL_ttf gives the descent as a negative number, litehtml wants it positive.
                fm->descent = -TTF_FontDescent(face);
                fm->height = TTF_FontHeight(face);
                int minx, maxx, miny, maxy, adv;
                // The top of the letter x above the baseline serves as the x-height, with half the
                // size as a fallback.
                fm->x_height = TTF_GlyphMetrics(face, 'x', &minx, &maxx, &miny, &maxy, &adv) == 0 ? maxy : size / 2;
            } else {
                // Rough metrics keep lines from collapsing when no font is found: size 16 gives 16
                // above the baseline, 4 below and a height of 20.
                fm->ascent = size;
                fm->descent = size / 4;
                fm->height = size + size / 4;
                fm->x_height = size / 2;
            }
            // Asks litehtml to pass the spaces of underlined text to draw_text too; otherwise the
            // line would have gaps between words.
            fm->draw_spaces = (decoration & litehtml::font_decoration_underline) != 0;
        }
        return reinterpret_cast<litehtml::uint_ptr>(f);
    }

    void delete_font(litehtml::uint_ptr h) override { delete reinterpret_cast<Font*>(h); }

    int text_width(const char* text, litehtml::uint_ptr h) override {
        const Font* f = reinterpret_cast<const Font*>(h);
        if (!f || !text || !*text) return 0;
        // Asks for the layout's size even during painting, so the shared face is left at that size
        // afterwards; draw_text has to ask for its own again.
        TTF_Font* face = faceAt(*f, f->size);
        int w = 0, hh = 0;
        if (!face || TTF_SizeUTF8(face, text, &w, &hh) != 0) return 0;
        return w;
    }

    void draw_text(litehtml::uint_ptr, const char* text, litehtml::uint_ptr h, litehtml::web_color color,
                   const litehtml::position& pos) override {
        const Font* f = reinterpret_cast<const Font*>(h);
        if (!r || !f || !text) return;
        TTF_Font* face = paintFace(*f);
        if (!face) return;
        const SDL_Color c = sdlColor(color);
        const int px = sx(pos.x), py = sx(pos.y);
        // White space has nothing to render, but it does not end the call, because an underline
        // beneath it is still drawn.
        bool blank = true;
        for (const char* p = text; *p; ++p)
            if (!std::isspace(static_cast<unsigned char>(*p))) blank = false;
        if (!blank) {
            // Rendered opaque; the colour's alpha goes on the texture instead, so that it is
            // applied once.
            SDL_Surface* s = TTF_RenderUTF8_Blended(face, text, SDL_Color{c.r, c.g, c.b, 255});
            if (s) {
                SDL_Texture* t = SDL_CreateTextureFromSurface(r, s);
                if (t) {
                    SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
                    SDL_SetTextureAlphaMod(t, c.a);
                    const SDL_Rect dst{px, py, s->w, s->h};
                    SDL_RenderCopy(r, t, nullptr, &dst);
                    SDL_DestroyTexture(t);
                }
                SDL_FreeSurface(s);
            }
        }
        if (f->decoration & (litehtml::font_decoration_underline | litehtml::font_decoration_linethrough)) {
            // A fourteenth of the font size: 16 gives 1 pixel, 28 gives 2.
            const int thick = std::max(1, sx(f->size) / 14);
            SDL_SetRenderDrawColor(r, c.r, c.g, c.b, c.a);
            // The layout's width scaled, not the width of the glyphs as drawn, so the line matches
            // the room litehtml gave the text.
            const int w = sx(text_width(text, h));
            face = paintFace(*f);  // measuring set the face to the layout's size
            if (!face) return;
            if (f->decoration & litehtml::font_decoration_underline) {
                const SDL_Rect line{px, py + TTF_FontAscent(face) + thick + 1, w, thick};
                SDL_RenderFillRect(r, &line);
            }
            if (f->decoration & litehtml::font_decoration_linethrough) {
                const SDL_Rect line{px, py + TTF_FontAscent(face) * 2 / 3, w, thick};
                SDL_RenderFillRect(r, &line);
            }
        }
    }

    // CSS sets 72 points equal to 96 pixels, so 12 points give 16.
    int pt_to_px(int pt) const override { return pt * 96 / 72; }
    int get_default_font_size() const override { return 16; }
    const char* get_default_font_name() const override { return kFontName; }

    // Words for litehtml's line filling: the stretches between two places a
    // line may begin (the platform's Japanese rules: never before closing
    // punctuation or small kana, Latin words, numbers and hashtags whole),
    // each white-space character on its own.
    void split_text(const char* text, const std::function<void(const char*)>& on_word,
                    const std::function<void(const char*)>& on_space) override {
        const std::string_view s(text);
        // One entry per byte offset. Offsets inside a character are None, so gathering single
        // bytes below cannot cut a character in two.
        const std::vector<linebreak::Break> may = linebreak::opportunities(s);
        std::string word;
        auto flush = [&] {
            // Two spaces in a row, or a space at the start, must not send an empty word.
            if (!word.empty()) on_word(word.c_str());
            word.clear();
        };
        for (size_t i = 0; i < s.size(); ++i) {
            const char c = s[i];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
                flush();
                const char sp[2] = {c, 0};
                on_space(sp);
                continue;
            }
            // A break at i means the line may begin with this byte, so the word so far is sent
            // before the byte is added.
            if (may[i] != linebreak::Break::None) flush();
            word += c;
        }
        flush();
    }

    void transform_text(std::string& text, litehtml::text_transform tt) override {
        // Works on single bytes; transforms other than upper and lower case leave the text as it
        // is.
        for (char& c : text) {
            const unsigned char u = static_cast<unsigned char>(c);
            if (tt == litehtml::text_transform_uppercase) c = static_cast<char>(std::toupper(u));
            if (tt == litehtml::text_transform_lowercase) c = static_cast<char>(std::tolower(u));
        }
    }

    // ---- pictures ----

    void load_image(const char* src, const char* base, bool) override {
        if (!src || !*src) return;
        // A base given by the caller may be relative itself, so it is resolved against the page's
        // first. picture() builds its key in the same way; were the two to differ, loaded pictures
        // would not be found.
        const std::string url =
            base && *base ? litehtml::resolve(litehtml::url(resolve(base)), litehtml::url(src)).string() : resolve(src);
        // An address already noted is not queued again, whether its picture arrived, failed or is
        // still awaited.
        if (pictures.count(url)) return;
        // A new entry with asked still false is what puts a picture on the list of
        // takeWantedPictures; both branches below keep theirs off it.
        Picture& p = pictures[url];
        if (auto bytes = dataBytes(url)) {
            p.asked = p.done = true;
            p.surface = decode(*bytes);
        } else if (!isWeb(url)) {
            p.asked = p.done = true;  // only the web's own schemes are fetched
        }
    }

    static SDL_Surface* decode(const std::string& bytes) {
        if (bytes.empty()) return nullptr;
        // The stream reads from bytes without copying, which is enough because decoding ends
        // before this returns. The 1 passed to IMG_Load_RW makes it close the stream, on failure
        // too.
        SDL_RWops* rw = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
        if (!rw) return nullptr;
        SDL_Surface* s = IMG_Load_RW(rw, 1);
        if (!s) return nullptr;
        SDL_Surface* argb = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_ARGB8888, 0);
        SDL_FreeSurface(s);
        return argb;
    }

    const Picture* picture(const char* src, const char* base) const {
        // A picture that was not noted gives nullptr; one noted but not yet delivered gives an
        // entry without a surface. Callers have to test for both.
        if (!src || !*src) return nullptr;
        const std::string url =
            base && *base ? litehtml::resolve(litehtml::url(resolve(base)), litehtml::url(src)).string() : resolve(src);
        auto it = pictures.find(url);
        return it == pictures.end() ? nullptr : &it->second;
    }

    void get_image_size(const char* src, const char* base, litehtml::size& sz) override {
        const Picture* p = picture(src, base);
        if (p && p->surface) {
            sz.width = p->surface->w;
            sz.height = p->surface->h;
        } else {
            // A picture still awaited has no size of its own; setPicture lays the page out again
            // when the bytes come.
            sz.width = sz.height = 0;
        }
    }

    SDL_Texture* texture(const char* src, const char* base) {
        const Picture* p = picture(src, base);
        if (!p || !p->surface || !r) return nullptr;
        // One texture serves all uses of a picture within a paint. A failed creation stays in the
        // map as nullptr and is not tried again until the next paint. The newline keeps base and
        // src apart in the key.
        auto [it, fresh] = textures.try_emplace(std::string(base ? base : "") + "\n" + src, nullptr);
        if (fresh) {
            it->second = SDL_CreateTextureFromSurface(r, p->surface);
            if (it->second) SDL_SetTextureBlendMode(it->second, SDL_BLENDMODE_BLEND);
        }
        return it->second;
    }

    // ---- boxes ----

    void fillRow(int y, double x0, double x1, SDL_Color c) {
        // Whole pixels at full strength, the two edge pixels by how much they cover.
        const int a = static_cast<int>(std::ceil(x0)), b = static_cast<int>(std::floor(x1));
        if (b > a) {
            SDL_SetRenderDrawColor(r, c.r, c.g, c.b, c.a);
            // SDL draws both end points of a line, hence b - 1.
            SDL_RenderDrawLine(r, a, y, b - 1, y);
        }
        auto edge = [&](int px, double cover) {
            if (cover <= 0.02) return;
            SDL_SetRenderDrawColor(r, c.r, c.g, c.b, static_cast<Uint8>(c.a * std::min(cover, 1.0)));
            SDL_RenderDrawPoint(r, px, y);
        };
        // Both ends lie inside one pixel: 2.2 to 2.7 gives a = 3 and b = 2, so pixel 2 is drawn
        // once with cover 0.5 instead of twice.
        if (b < a) {
            edge(b, x1 - x0);
            return;
        }
        edge(a - 1, a - x0);
        edge(b, x1 - b);
    }

    // A box, or with `hole` the ring between it and the hole.
    void fillRounded(const litehtml::position& box, const litehtml::border_radiuses& radii, SDL_Color c,
                     const litehtml::position* hole = nullptr, const litehtml::border_radiuses* holeRadii = nullptr) {
        if (c.a == 0 || box.width <= 0 || box.height <= 0) return;
        // A plain rectangle takes a single call; a ring needs the row work even with square
        // corners.
        if (!hasRadius(radii) && !hole) {
            SDL_SetRenderDrawColor(r, c.r, c.g, c.b, c.a);
            const SDL_Rect rect{box.x, box.y, box.width, box.height};
            SDL_RenderFillRect(r, &rect);
            return;
        }
        const litehtml::border_radiuses outer = fitRadii(radii, box);
        const litehtml::border_radiuses inner =
            hole && holeRadii ? fitRadii(*holeRadii, *hole) : litehtml::border_radiuses();
        int y0 = box.y, y1 = box.y + box.height;
        // Rows outside the clip or the picture would not show, so a box much taller than the view
        // costs no more than its visible rows.
        if (!clips.empty()) {
            y0 = std::max(y0, clips.back().y);
            y1 = std::min(y1, clips.back().y + clips.back().h);
        }
        y0 = std::max(y0, 0);
        y1 = std::min(y1, surfaceHeight);
        for (int y = y0; y < y1; ++y) {
            const auto o = rowSpan(box, outer, y + 0.5);
            if (!o) continue;
            // A hole that wide borders have shrunk to nothing counts as none, and the box is
            // filled solid. So are the rows above and below a hole.
            const auto in = hole && hole->width > 0 && hole->height > 0 ? rowSpan(*hole, inner, y + 0.5) : std::nullopt;
            if (!in) {
                fillRow(y, o->x0, o->x1, c);
                continue;
            }
            // A row through the hole has a piece on either side of it. The max and min keep both
            // pieces inside the box should the hole reach beyond it.
            fillRow(y, o->x0, std::max(o->x0, in->x0), c);
            fillRow(y, std::min(o->x1, in->x1), o->x1, c);
        }
    }

    void draw_background(litehtml::uint_ptr, const litehtml::background_paint& bg) override {
        if (!r) return;
        const litehtml::position clip = S(bg.clip_box);
        // Pushed here and popped at the end; a return added in between would leave the clip in
        // force for what is drawn next.
        pushClip(clip);
        fillRounded(S(bg.border_box), S(bg.border_radius), sdlColor(bg.color));
        if (!bg.image.empty()) {
            if (SDL_Texture* t = texture(bg.image.c_str(), bg.baseurl.c_str())) {
                const int w = sx(bg.image_size.width), h = sx(bg.image_size.height);
                // A tile of zero width or height would keep the loops below from ending.
                if (w > 0 && h > 0) {
                    const bool rx = bg.repeat == litehtml::background_repeat_repeat ||
                                    bg.repeat == litehtml::background_repeat_repeat_x;
                    const bool ry = bg.repeat == litehtml::background_repeat_repeat ||
                                    bg.repeat == litehtml::background_repeat_repeat_y;
                    int x0 = sx(bg.position_x), y0 = sx(bg.position_y);
                    // Steps back to the first tile that starts at or before the clip's edge: from
                    // 20 with a width of 16 and the clip at 0, x0 goes to 4 and then -12.
                    if (rx)
                        while (x0 > clip.x) x0 -= w;
                    if (ry)
                        while (y0 > clip.y) y0 -= h;
                    // Without repetition the limit is one past the start, and as the step is at
                    // least 1 the loop runs exactly once.
                    for (int y = y0; y < (ry ? clip.bottom() : y0 + 1); y += h) {
                        for (int x = x0; x < (rx ? clip.right() : x0 + 1); x += w) {
                            const SDL_Rect dst{x, y, w, h};
                            SDL_RenderCopy(r, t, nullptr, &dst);
                        }
                    }
                }
            }
        }
        popClip();
    }

    void draw_borders(litehtml::uint_ptr, const litehtml::borders& layoutBorders, const litehtml::position& layoutPos,
                      bool) override {
        if (!r) return;
        litehtml::borders b = layoutBorders;
        for (litehtml::border* e : {&b.left, &b.top, &b.right, &b.bottom}) e->width = width1(e->width);
        b.radius = S(layoutBorders.radius);
        const litehtml::position pos = S(layoutPos);
        auto visible = [](const litehtml::border& e) {
            return e.width > 0 && e.style != litehtml::border_style_none && e.style != litehtml::border_style_hidden &&
                   e.color.alpha > 0;
        };
        const bool all = visible(b.left) && visible(b.top) && visible(b.right) && visible(b.bottom);
        auto sameColor = [](const litehtml::web_color& x, const litehtml::web_color& y) {
            return x.red == y.red && x.green == y.green && x.blue == y.blue && x.alpha == y.alpha;
        };
        // Four visible sides alike in width and colour can be drawn as one rounded ring; other
        // borders are drawn below as up to four straight strips.
        const bool same = all && b.left.width == b.top.width && b.top.width == b.right.width &&
                          b.right.width == b.bottom.width && sameColor(b.left.color, b.top.color) &&
                          sameColor(b.top.color, b.right.color) && sameColor(b.right.color, b.bottom.color);
        if (same && hasRadius(b.radius)) {
            const int w = b.left.width;
            const litehtml::position hole(pos.x + w, pos.y + w, pos.width - 2 * w, pos.height - 2 * w);
            const litehtml::border_radiuses inner = shrink(b.radius, w, w, w, w);
            fillRounded(pos, b.radius, sdlColor(b.left.color), &hole, &inner);
            return;
        }
        auto side = [&](const litehtml::border& e, SDL_Rect rect) {
            if (!visible(e)) return;
            const SDL_Color c = sdlColor(e.color);
            SDL_SetRenderDrawColor(r, c.r, c.g, c.b, c.a);
            SDL_RenderFillRect(r, &rect);
        };
        side(b.top, {pos.x, pos.y, pos.width, b.top.width});
        side(b.bottom, {pos.x, pos.bottom() - b.bottom.width, pos.width, b.bottom.width});
        // The side strips run between the top and bottom ones, so no corner is painted twice,
        // which would show with a translucent colour.
        side(b.left, {pos.x, pos.y + b.top.width, b.left.width, pos.height - b.top.width - b.bottom.width});
        side(b.right, {pos.right() - b.right.width, pos.y + b.top.width, b.right.width,
                       pos.height - b.top.width - b.bottom.width});
    }

    void draw_list_marker(litehtml::uint_ptr, const litehtml::list_marker& marker) override {
        if (!r) return;
        litehtml::list_marker m = marker;
        m.pos = S(marker.pos);
        if (!m.image.empty()) {
            if (SDL_Texture* t = texture(m.image.c_str(), m.baseurl)) {
                const SDL_Rect dst{m.pos.x, m.pos.y, m.pos.width, m.pos.height};
                SDL_RenderCopy(r, t, nullptr, &dst);
                return;
            }
        }
        const SDL_Color c = sdlColor(m.color);
        // At least 2 pixels, so that the radius s / 2 does not drop to 0 and a small marker stays
        // visible.
        const int s = std::max(2, std::min(m.pos.width, m.pos.height));
        litehtml::position box(m.pos.x, m.pos.y, s, s);
        litehtml::border_radiuses round;
        if (m.marker_type != litehtml::list_style_type_square)
            round.top_left_x = round.top_left_y = round.top_right_x = round.top_right_y = round.bottom_left_x =
                round.bottom_left_y = round.bottom_right_x = round.bottom_right_y = s / 2;
        if (m.marker_type == litehtml::list_style_type_circle) {
            // At the smallest size, s = 2, the hole is 0 wide and fillRounded draws a solid dot.
            const litehtml::position hole(box.x + 1, box.y + 1, s - 2, s - 2);
            const litehtml::border_radiuses inner = shrink(round, 1, 1, 1, 1);
            fillRounded(box, round, c, &hole, &inner);
        } else if (m.marker_type != litehtml::list_style_type_none) {
            fillRounded(box, round, c);
        }
    }

    // ---- clips ----

    void pushClip(const litehtml::position& p) {
        SDL_Rect want{p.x, p.y, p.width, p.height};
        if (!clips.empty()) {
            SDL_Rect both{};
            // Without overlap an empty rectangle is still pushed: each popClip then removes the
            // entry of its own push, and clips nested in this one stay empty as well.
            if (!SDL_IntersectRect(&clips.back(), &want, &both)) both = SDL_Rect{0, 0, 0, 0};
            want = both;
        }
        clips.push_back(want);
        applyClip();
    }

    void popClip() {
        if (!clips.empty()) clips.pop_back();
        applyClip();
    }

    void applyClip() {
        if (!r) return;
        if (clips.empty()) {
            SDL_RenderSetClipRect(r, nullptr);
        } else if (clips.back().w <= 0 || clips.back().h <= 0) {
            const SDL_Rect none{-10, -10, 1, 1};  // an empty clip rectangle would mean none at all
            SDL_RenderSetClipRect(r, &none);
        } else {
            SDL_RenderSetClipRect(r, &clips.back());
        }
    }

    void set_clip(const litehtml::position& pos, const litehtml::border_radiuses&, bool, bool) override {
        pushClip(S(pos));
    }
    void del_clip() override { popClip(); }

    // ---- the rest of the container ----

    void set_caption(const char* caption) override { owner.title_ = caption ? caption : ""; }
    void set_base_url(const char* base) override {
        // A base address in the page may be relative, so it is resolved against the one in force.
        if (base && *base) baseUrl = resolve(base);
    }
    void link(const std::shared_ptr<litehtml::document>&, const litehtml::element::ptr&) override {}
    void on_anchor_click(const char* url, const litehtml::element::ptr&) override {
        // Only noted here; linkAt clears it before sending its mouse events and reads it after
        // them.
        if (url) clicked = resolve(url);
    }
    std::optional<std::string> clicked;
    void set_cursor(const char*) override {}
    // With the text emptied, linked and imported style sheets add no rules; styles written in the
    // page itself still apply.
    void import_css(std::string& text, const std::string&, std::string&) override { text.clear(); }
    void get_client_rect(litehtml::position& client) const override {
        client = litehtml::position(0, 0, width, height);
    }
    std::shared_ptr<litehtml::element> create_element(const char*, const litehtml::string_map&,
                                                      const std::shared_ptr<litehtml::document>&) override {
        // Returning nullptr leaves litehtml to make its own element for the tag.
        return nullptr;
    }
    void get_media_features(litehtml::media_features& media) const override {
        media.type = litehtml::media_type_screen;
        // The device is reported as large as the view, so media queries on either get the same
        // answer.
        media.width = media.device_width = width;
        media.height = media.device_height = height;
        media.color = 8;
        media.color_index = 256;
        media.monochrome = 0;
        media.resolution = 96;
    }
    void get_language(std::string& language, std::string& culture) const override {
        language = "ja";
        culture = "ja-JP";
    }
};

HtmlView::HtmlView() : impl_(std::make_unique<Impl>(*this)) {}
HtmlView::~HtmlView() = default;

void HtmlView::load(const std::string& html, const std::string& url, int width, int height) {
    initFonts();
    url_ = url;
    title_.clear();
    impl_->doc.reset();
    // Base address and size have to be set before parsing, because creating the document already
    // calls the container to resolve picture addresses and to answer media queries.
    impl_->baseUrl = url;
    impl_->width = std::max(width, 1);
    impl_->height = std::max(height, 1);
    impl_->doc = litehtml::document::createFromUTF8(html.c_str(), impl_.get(), &impl_->context);
    impl_->layout();
}

bool HtmlView::loaded() const { return impl_->doc != nullptr; }

int HtmlView::contentHeight() const { return impl_->doc ? std::max(impl_->doc->height(), 0) : 0; }

std::string HtmlView::resolve(const std::string& ref) const { return impl_->resolve(ref); }

std::vector<std::string> HtmlView::takeWantedPictures() {
    std::vector<std::string> out;
    for (auto& [url, p] : impl_->pictures) {
        if (p.asked) continue;
        // Marked while being handed out, so the next call returns just the pictures noted since.
        p.asked = true;
        out.push_back(url);
    }
    return out;
}

void HtmlView::setPicture(const std::string& url, const std::string& bytes) {
    auto it = impl_->pictures.find(url);
    // Bytes for an address that no page has asked for are dropped.
    if (it == impl_->pictures.end()) return;
    if (it->second.surface) SDL_FreeSurface(it->second.surface);
    // Bytes that do not decode leave nullptr here, and the picture goes on without a size of its
    // own.
    it->second.surface = Impl::decode(bytes);
    it->second.done = true;
    impl_->layout();
}

void HtmlView::paint(PixelImage& out, int scrollY, Color background, double scale) {
    Impl& m = *impl_;
    m.scale = std::clamp(scale, 0.25, 4.0);
    // Rounded up so that a partly covered last column or row gets a pixel: 333 at scale 1.5 is
    // 499.5 and gives 500.
    const int w = std::max(1, static_cast<int>(std::ceil(m.width * m.scale))),
              h = std::max(1, static_cast<int>(std::ceil(m.height * m.scale)));
    m.surfaceHeight = h;
    // A buffer of the right size is used again as it is; SDL_RenderClear below overwrites its old
    // content.
    if (out.width != w || out.height != h || out.argb.size() != static_cast<size_t>(w) * h) {
        out.width = w;
        out.height = h;
        out.argb.assign(static_cast<size_t>(w) * h, 0);
    }
    // The surface wraps out.argb without copying, so drawing lands straight in the result. The
    // vector must not be resized until the surface is freed.
    SDL_Surface* surf = SDL_CreateRGBSurfaceWithFormatFrom(out.argb.data(), w, h, 32, w * 4, SDL_PIXELFORMAT_ARGB8888);
    if (!surf) return;
    SDL_Renderer* r = SDL_CreateSoftwareRenderer(surf);
    if (r) {
        SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_NONE);
        SDL_SetRenderDrawColor(r, static_cast<Uint8>(background.r), static_cast<Uint8>(background.g),
                               static_cast<Uint8>(background.b), static_cast<Uint8>(background.a));
        SDL_RenderClear(r);
        SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_BLEND);
        m.r = r;
        m.clips.clear();
        if (m.doc) {
            const litehtml::position clip(0, 0, m.width, m.height);  // layout pixels
            // Moving the document up by scrollY brings that row to the top of the picture. Scroll
            // and clip are in layout pixels, since scaling happens in the callbacks.
            m.doc->draw(0, 0, -scrollY, &clip);
        }
        // The textures belong to this renderer, so they are destroyed before it and made afresh at
        // the next paint.
        for (auto& [key, t] : m.textures)
            if (t) SDL_DestroyTexture(t);
        m.textures.clear();
        m.clips.clear();
        m.r = nullptr;
        // SDL may queue draw calls; presenting carries them out while the renderer and its surface
        // still exist.
        SDL_RenderPresent(r);
        SDL_DestroyRenderer(r);
    }
    SDL_FreeSurface(surf);
    out.touch();
}

// A painted page is shown by its view's picture.
void HtmlView::place(double, double) {}
void HtmlView::hide() {}

std::optional<std::string> HtmlView::linkAt(int x, int y, int scrollY) {
    Impl& m = *impl_;
    if (!m.doc) return std::nullopt;
    // Cleared first, so that a point without a link does not return the one clicked before.
    m.clicked.reset();
    litehtml::position::vector redraw;
    // Plays a whole click, since litehtml reports a link through on_anchor_click when the button
    // goes up over it. The first pair of coordinates is in the document and includes the scroll,
    // the second is in the view. Leaving at the end takes the hover state off again.
    m.doc->on_mouse_over(x, y + scrollY, x, y, redraw);
    m.doc->on_lbutton_down(x, y + scrollY, x, y, redraw);
    m.doc->on_lbutton_up(x, y + scrollY, x, y, redraw);
    m.doc->on_mouse_leave(redraw);
    return m.clicked;
}

namespace {

// Displays that stand on a line of their own in the collected text. Table cells are not among
// them, so the plain cells of a row share a line.
bool isBlock(litehtml::style_display d) {
    switch (d) {
        case litehtml::display_block:
        case litehtml::display_list_item:
        case litehtml::display_table:
        case litehtml::display_table_row:
        case litehtml::display_table_caption:
            return true;
        default:
            return false;
    }
}

void collectText(const litehtml::element::ptr& el, int y0, int y1, std::string& out) {
    if (!el || el->get_display() == litehtml::display_none) return;
    const size_t n = el->get_children_count();
    const bool block = isBlock(el->get_display());
    if (block) out += '\n';
    if (n == 0) {
        const litehtml::position p = el->get_placement();
        // The range is tested on leaves, not on the blocks around them, so a tall block partly in
        // view gives just the text that is in it. A leaf ending at y0 or starting at y1 is left
        // out.
        if (p.bottom() > y0 && p.y < y1) {
            std::string t;
            el->get_text(t);
            out += t;
        }
    }
    for (size_t i = 0; i < n; ++i) collectText(el->get_child(static_cast<int>(i)), y0, y1, out);
    if (block) out += '\n';
}

}  // namespace

std::string HtmlView::text(int y0, int y1) const {
    if (!impl_->doc) return "";
    std::string raw;
    collectText(impl_->doc->root(), y0, y1, raw);
    // One space for each run of spaces, one line break between blocks.
    std::string out;
    bool space = false, line = false;
    for (char c : raw) {
        if (c == '\n') {
            line = true;
            space = false;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f') {
            space = true;
        } else {
            // A separator is written only when a visible character follows, so none is left at
            // either end. A line break outranks the spaces around it: "a", space, newline, space,
            // "b" gives two lines without a space.
            if (line && !out.empty())
                out += '\n';
            else if (space && !out.empty())
                out += ' ';
            line = space = false;
            out += c;
        }
    }
    return out;
}

std::optional<std::pair<double, std::string>> HtmlView::refresh() const {
    if (!impl_->doc) return std::nullopt;
    for (const auto& meta : impl_->doc->root()->select_all("meta")) {
        const char* equiv = meta->get_attr("http-equiv");
        const char* content = meta->get_attr("content");
        if (!equiv || !content || lower(equiv) != "refresh") continue;
        auto r = parseRefresh(content);
        // A refresh that does not parse is passed over, and the first one that does decides.
        if (!r) continue;
        // An empty target means this same page. resolve("") would give the base address instead,
        // which the page may have changed.
        return std::make_pair(r->first, r->second.empty() ? url_ : impl_->resolve(r->second));
    }
    return std::nullopt;
}

std::vector<HtmlView::Link> HtmlView::links(int y0, int y1) const {
    std::vector<Link> out;
    if (!impl_->doc) return out;
    for (const auto& a : impl_->doc->root()->select_all("a[href]")) {
        if (!a->is_visible()) continue;
        const litehtml::position p = a->get_placement();
        // An anchor without area, or one wholly outside y0..y1, is left out; one partly inside is
        // kept with its full box.
        if (p.bottom() <= y0 || p.y >= y1 || p.width <= 0 || p.height <= 0) continue;
        Link l;
        std::string t;
        a->get_text(t);
        for (char c : t) {
            const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r';
            // A run of white space becomes one space, and at the start none at all. One may remain
            // at the end, which the loop below removes.
            if (space && (l.text.empty() || l.text.back() == ' ')) continue;
            l.text += space ? ' ' : c;
        }
        while (!l.text.empty() && l.text.back() == ' ') l.text.pop_back();
        l.url = impl_->resolve(a->get_attr("href", ""));
        // Document coordinates: the scroll is not taken off, unlike the view coordinates linkAt is
        // given.
        l.x = p.x, l.y = p.y, l.width = p.width, l.height = p.height;
        out.push_back(std::move(l));
    }
    return out;
}

std::optional<int> HtmlView::anchorTop(const std::string& id) const {
    if (!impl_->doc || id.empty()) return std::nullopt;
    for (const auto& el : impl_->doc->root()->select_all("[id]")) {
        const char* v = el->get_attr("id");
        // The comparison is exact, case included, and the first match wins when an id occurs more
        // than once.
        if (v && id == v) return el->get_placement().y;
    }
    return std::nullopt;
}

}  // namespace platform::media
