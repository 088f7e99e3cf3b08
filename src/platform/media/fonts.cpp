/*
 * Finds the regular and bold faces through fontconfig, opens each once and lays text out in lines
 * with them. layoutText splits at newlines and hands the paragraphs to wrapParagraph, which lets
 * platform/linebreak choose the breaks and then checks the real widths. File paths and open faces
 * live in function statics, and font() resizes the shared face in place. installMeasureHooks has
 * the display code measure with this same layout.
 */
#include "platform/media/fonts.hpp"

#include <SDL2/SDL_image.h>
#include <SDL2/SDL_ttf.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/display.hpp"
#include "platform/linebreak.hpp"

namespace platform::media {

namespace {

struct FaceFile {
    std::string path;
    int index = 0;
    bool looked = false;
};

FaceFile& faceFile(bool bold) {
    static FaceFile faces[2];
    FaceFile& f = faces[bold ? 1 : 0];
    if (f.looked) return f;
    // Set before the lookup, so a failed search is not repeated; the path then stays empty.
    f.looked = true;
    if (!FcInit()) return f;
    FcPattern* pat = FcPatternCreate();
    FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>("Noto Sans CJK JP"));
    FcPatternAddString(pat, FC_LANG, reinterpret_cast<const FcChar8*>("ja"));
    FcPatternAddInteger(pat, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    // Both substitutions have to run before FcFontMatch, which expects a completed pattern. The
    // match is the nearest installed font, so it may be of another family.
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult res = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pat, &res);
    if (match) {
        FcChar8* file = nullptr;
        int index = 0;
        if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) {
            // Copied because the string belongs to the match, which is destroyed below. The index
            // picks the face inside a collection file.
            f.path = reinterpret_cast<const char*>(file);
            if (FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch) f.index = index;
        }
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pat);
    return f;
}

int textWidth(TTF_Font* f, const std::string& s) {
    if (s.empty()) return 0;
    int w = 0, h = 0;
    if (TTF_SizeUTF8(f, s.c_str(), &w, &h) != 0) return 0;
    return w;
}

void wrapParagraph(TTF_Font* f, const std::string& para, int wrap, std::vector<TextLine>& out) {
    // Candidate lines are measured by their glyphs' advances (one lookup per
    // character); the lines picked are measured for real, and picked again a
    // little narrower should one come out wider than the wrap width.
    std::vector<double> at(para.size() + 1, 0);  // advance sum up to each byte
    double sum = 0;
    size_t next = 0;
    for (const linebreak::CodePoint& cp : linebreak::codePoints(para)) {
        // For 「aあ」 with advances 10 and 20 the table becomes 0, 10, 30, 30, 30: the offset where a
        // character starts holds the sum before it, so the difference of two entries is the width
        // between them.
        for (; next <= cp.byte; ++next) at[next] = sum;
        int advance = 0;
        if (TTF_GlyphMetrics32(f, cp.c, nullptr, nullptr, nullptr, nullptr, &advance) == 0) sum += advance;
    }
    for (; next <= para.size(); ++next) at[next] = sum;
    auto measure = [&](size_t begin, size_t end) { return at[end] - at[begin]; };

    double shrink = 0;
    for (int pass = 0;; ++pass) {
        std::vector<TextLine> lines;
        int over = 0;
        for (const linebreak::Line& l : linebreak::breakLines(para, wrap - shrink, measure)) {
            std::string line = para.substr(l.begin, l.end - l.begin);
            const int w = textWidth(f, line);
            // A line of one character cannot be made narrower, so it does not ask for another
            // pass.
            if (linebreak::codePoints(line).size() > 1) over = std::max(over, w - wrap);
            lines.push_back({std::move(line), w});
        }
        if (over <= 0 || pass == 2 || wrap <= 0) {
            out.insert(out.end(), lines.begin(), lines.end());
            return;
        }
        // A line of 306 in a width of 300 makes the next pass aim for 294. The third pass is
        // accepted as it comes; without a wrap width the first one is.
        shrink += over;
    }
}

}  // namespace

bool initFonts() {
    if (TTF_WasInit()) return true;
    return TTF_Init() == 0;
}

std::string fontFile(const std::string& style) { return faceFile(style == "bold").path; }

TTF_Font* font(const std::string& style, double size) {
    if (!initFonts()) return nullptr;
    const bool bold = style == "bold";
    const int px = std::max(1, static_cast<int>(std::lround(size)));
    // One open face a style, set to the size asked for: each face of a CJK
    // font holds megabytes of tables, so one a size would cost that per size.
    struct Face {
        TTF_Font* font = nullptr;
        int px = 0;
        bool tried = false;
    };
    static Face faces[2];
    Face& f = faces[bold ? 1 : 0];
    if (!f.tried) {
        f.tried = true;  // a failure is remembered too
        const FaceFile& ff = faceFile(bold);
        f.font = ff.path.empty() ? nullptr : TTF_OpenFontIndex(ff.path.c_str(), px, ff.index);
        f.px = px;
    }
    if (f.font && f.px != px && TTF_SetFontSize(f.font, px) == 0) f.px = px;
    // After a failed resize the face still has its former size, so nullptr is returned rather than
    // a face that would measure wrongly.
    return f.px == px ? f.font : nullptr;
}

TextLayout layoutText(const std::string& text, const std::string& style, double size, double wrapWidth) {
    TextLayout l;
    TTF_Font* f = font(style, size);
    if (!f) return l;
    l.lineSkip = TTF_FontLineSkip(f);
    const int wrap = wrapWidth > 0 ? static_cast<int>(std::floor(wrapWidth)) : 0;
    size_t pos = 0;
    while (true) {
        size_t nl = text.find('\n', pos);
        std::string para = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        if (!para.empty() && para.back() == '\r') para.pop_back();
        // An empty paragraph still adds a line, so a text ending in a newline is one line higher
        // and an empty text is one line high.
        wrapParagraph(f, para, wrap, l.lines);
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    for (const auto& line : l.lines) l.width = std::max(l.width, line.width);
    if (wrap > 0) l.width = wrap;
    l.height = static_cast<int>(l.lines.size()) * l.lineSkip;
    return l;
}

void installMeasureHooks() {
    MeasureHooks& h = measureHooks();
    h.imageSize = [](const std::string& absPath) -> std::optional<std::pair<int, int>> {
        // Reading the size from the header spares decoding the whole picture, which is the
        // fallback.
        if (auto s = readImageHeaderSize(absPath)) return s;
        SDL_Surface* surf = IMG_Load(absPath.c_str());
        if (!surf) return std::nullopt;
        std::pair<int, int> size{surf->w, surf->h};
        SDL_FreeSurface(surf);
        return size;
    };
    // The text hook is replaced only when both faces open; otherwise the one set before stays.
    if (font("regular", 24) && font("bold", 24)) {
        h.textSize = [](const TextObject& t) -> std::pair<double, double> {
            TextLayout l = layoutText(t.text(), t.font, t.fontSize, t.wrapWidth);
            double w = t.wrapWidth > 0 ? t.wrapWidth : l.width;
            double hgt = t.boxHeight > 0 ? t.boxHeight : l.height;
            return {w, hgt};
        };
    }
}

}  // namespace platform::media
