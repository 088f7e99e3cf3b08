#include "platform/media/fonts.hpp"

#include <SDL2/SDL_image.h>
#include <SDL2/SDL_ttf.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/display.hpp"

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
    f.looked = true;
    if (!FcInit()) return f;
    FcPattern* pat = FcPatternCreate();
    FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>("Noto Sans CJK JP"));
    FcPatternAddString(pat, FC_LANG, reinterpret_cast<const FcChar8*>("ja"));
    FcPatternAddInteger(pat, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult res = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pat, &res);
    if (match) {
        FcChar8* file = nullptr;
        int index = 0;
        if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) {
            f.path = reinterpret_cast<const char*>(file);
            if (FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch) f.index = index;
        }
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pat);
    return f;
}

bool isWordChar(char32_t c) { return c > 0x20 && c < 0x7f; }

// Characters that may not start a line: they hang on the line before.
bool noLineStart(char32_t c) {
    static const std::u32string set =
        U"、。，．・：；？！ー…‥」』）］｝〉》】〕ぁぃぅぇぉっゃゅょゎァィゥェォッャュョヮヵヶ～,.!?)]}:;%";
    return set.find(c) != std::u32string::npos;
}

// Characters that may not end a line: they move to the next.
bool noLineEnd(char32_t c) {
    static const std::u32string set = U"「『（［｛〈《【〔([{";
    return set.find(c) != std::u32string::npos;
}

struct Cp {
    char32_t c;
    size_t byte;   // offset of its first byte
};

std::vector<Cp> decode(const std::string& s) {
    std::vector<Cp> out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
        if (i + len > s.size()) len = 1;
        char32_t c = len == 1 ? b : b & (0x7f >> len);
        for (size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
        out.push_back({c, i});
        i += len;
    }
    return out;
}

int textWidth(TTF_Font* f, const std::string& s) {
    if (s.empty()) return 0;
    int w = 0, h = 0;
    if (TTF_SizeUTF8(f, s.c_str(), &w, &h) != 0) return 0;
    return w;
}

void wrapParagraph(TTF_Font* f, const std::string& para, int wrap, std::vector<TextLine>& out) {
    if (wrap <= 0 || para.empty()) {
        out.push_back({para, textWidth(f, para)});
        return;
    }
    const std::vector<Cp> cps = decode(para);
    const size_t n = cps.size();
    auto byteAt = [&](size_t i) { return i < n ? cps[i].byte : para.size(); };
    size_t start = 0;
    while (start < n) {
        int extent = 0, count = 0;
        const std::string rest = para.substr(byteAt(start));
        if (TTF_MeasureUTF8(f, rest.c_str(), wrap, &extent, &count) != 0) count = static_cast<int>(n - start);
        size_t end = start + static_cast<size_t>(std::max(count, 1));
        if (end < n) {
            // Keep a Latin word whole when it does not start the line.
            if (isWordChar(cps[end].c) && isWordChar(cps[end - 1].c)) {
                size_t ws = end - 1;
                while (ws > start && isWordChar(cps[ws - 1].c)) --ws;
                if (ws > start) end = ws;
            }
            // A line never starts with closing punctuation: the character before it
            // moves down with it, so every line stays inside the wrap width.
            while (end < n && end - 1 > start && noLineStart(cps[end].c)) --end;
            if (end < n && end - 1 > start && noLineEnd(cps[end - 1].c)) --end;
        }
        end = std::min(end, n);
        size_t lineEnd = end;
        while (lineEnd > start && cps[lineEnd - 1].c == U' ') --lineEnd;
        std::string line = para.substr(byteAt(start), byteAt(lineEnd) - byteAt(start));
        out.push_back({line, textWidth(f, line)});
        start = end;
        while (start < n && cps[start].c == U' ') ++start;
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
        f.tried = true;   // a failure is remembered too
        const FaceFile& ff = faceFile(bold);
        f.font = ff.path.empty() ? nullptr : TTF_OpenFontIndex(ff.path.c_str(), px, ff.index);
        f.px = px;
    }
    if (f.font && f.px != px && TTF_SetFontSize(f.font, px) == 0) f.px = px;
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
        if (auto s = readImageHeaderSize(absPath)) return s;
        SDL_Surface* surf = IMG_Load(absPath.c_str());
        if (!surf) return std::nullopt;
        std::pair<int, int> size{surf->w, surf->h};
        SDL_FreeSurface(surf);
        return size;
    };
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
