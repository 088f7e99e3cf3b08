#include "platform/linebreak.hpp"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace platform::linebreak {

namespace {

struct Decoded {
    icu::UnicodeString text;
    std::vector<size_t> byteOf;    // byte offset of each UTF-16 unit, plus the end
    std::vector<char32_t> cps;     // code points
    std::vector<size_t> cpByte;    // byte offset of each code point, plus the end
};

// UTF-8 to UTF-16 keeping where each unit came from.
Decoded decode(std::string_view s) {
    Decoded d;
    for (const CodePoint& cp : codePoints(s)) {
        const int32_t before = d.text.length();
        d.text.append(static_cast<UChar32>(cp.c));
        for (int32_t u = before; u < d.text.length(); ++u) d.byteOf.push_back(cp.byte);
        d.cps.push_back(cp.c);
        d.cpByte.push_back(cp.byte);
    }
    d.byteOf.push_back(s.size());
    d.cpByte.push_back(s.size());
    return d;
}

enum class Kind { Line, Word, Phrase };

// One iterator of each kind for the whole run (one thread uses them).
icu::BreakIterator* iterator(Kind kind) {
    static std::unique_ptr<icu::BreakIterator> its[3];
    static bool tried[3] = {false, false, false};
    const auto k = static_cast<size_t>(kind);
    if (!tried[k]) {
        tried[k] = true;
        UErrorCode st = U_ZERO_ERROR;
        if (kind == Kind::Word)
            its[k].reset(icu::BreakIterator::createWordInstance(icu::Locale("ja"), st));
        else
            its[k].reset(icu::BreakIterator::createLineInstance(
                icu::Locale(kind == Kind::Phrase ? "ja@lb=strict;lw=phrase" : "ja@lb=strict"), st));
        if (U_FAILURE(st)) its[k].reset();
    }
    return its[k].get();
}

// Byte offsets of the boundaries an iterator finds inside the text.
std::vector<bool> boundaries(Kind kind, const Decoded& d, size_t bytes) {
    std::vector<bool> out(bytes + 1, false);
    icu::BreakIterator* it = iterator(kind);
    if (!it) return out;
    it->setText(d.text);
    for (int32_t p = it->first(); p != icu::BreakIterator::DONE; p = it->next())
        if (p > 0 && p < d.text.length()) out[d.byteOf[static_cast<size_t>(p)]] = true;
    return out;
}

bool hashtagChar(char32_t c) {
    if (c == U'_' || c == U'ー') return true;
    const int8_t t = u_charType(static_cast<UChar32>(c));
    return u_isalnum(static_cast<UChar32>(c)) || t == U_NON_SPACING_MARK || t == U_COMBINING_SPACING_MARK;
}

bool isSpace(char32_t c) { return c == U' ' || c == U'\t'; }

}  // namespace

std::vector<CodePoint> codePoints(std::string_view s) {
    std::vector<CodePoint> out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        char32_t c = 0xFFFD;
        if (len == 0 || i + len > s.size()) {
            len = 1;
        } else {
            c = len == 1 ? b : b & (0x7f >> len);
            for (size_t k = 1; k < len; ++k) {
                const auto cc = static_cast<unsigned char>(s[i + k]);
                if ((cc & 0xC0) != 0x80) {
                    c = 0xFFFD;
                    len = 1;
                    break;
                }
                c = (c << 6) | (cc & 0x3f);
            }
        }
        out.push_back({c, i});
        i += len;
    }
    return out;
}

std::vector<Break> opportunities(std::string_view paragraph) {
    std::vector<Break> out(paragraph.size() + 1, Break::None);
    if (paragraph.empty()) return out;
    const Decoded d = decode(paragraph);
    const auto rules = boundaries(Kind::Line, d, paragraph.size());
    const auto words = boundaries(Kind::Word, d, paragraph.size());
    const auto phrases = boundaries(Kind::Phrase, d, paragraph.size());
    for (size_t at = 0; at <= paragraph.size(); ++at)
        if (rules[at]) out[at] = !words[at] ? Break::Rule : phrases[at] ? Break::Phrase : Break::Word;
    // Inside a run of hiragana the dictionary's word ends are weak (「し|て」):
    // a word boundary counts there only where a phrase ends.
    auto hiragana = [](char32_t c) { return c >= 0x3041 && c <= 0x309F; };
    for (size_t k = 1; k < d.cps.size(); ++k) {
        Break& b = out[d.cpByte[k]];
        if (b == Break::Word && hiragana(d.cps[k - 1]) && hiragana(d.cps[k])) b = Break::Rule;
    }
    // A hashtag is one word: no break between its mark and its last character.
    for (size_t k = 0; k + 1 < d.cps.size(); ++k) {
        if ((d.cps[k] != U'#' && d.cps[k] != U'＃') || !hashtagChar(d.cps[k + 1])) continue;
        size_t e = k + 1;
        while (e < d.cps.size() && hashtagChar(d.cps[e])) ++e;
        for (size_t m = k + 1; m < e; ++m) out[d.cpByte[m]] = Break::None;
        k = e - 1;
    }
    return out;
}

std::vector<Line> breakLines(std::string_view paragraph, double width, const Measure& measure) {
    const Decoded d = decode(paragraph);
    const size_t m = d.cps.size();
    auto trimEnd = [&](size_t i) {   // code point index past the last non-space before i
        while (i > 0 && isSpace(d.cps[i - 1])) --i;
        return i;
    };
    auto skipSpaces = [&](size_t i, size_t limit) {
        while (i < limit && isSpace(d.cps[i])) ++i;
        return i;
    };
    if (m == 0) return {Line{}};
    if (width <= 0) return {Line{0, d.cpByte[trimEnd(m)], paragraph.size()}};

    const std::vector<Break> opp = opportunities(paragraph);
    // Costs: each line counts most, so there are never more lines than needed;
    // then a cut between characters, a short last line, a break inside a
    // phrase (less inside a word), and the room left at the end of a line.
    constexpr double kLine = 10, kCut = 1000, kShortLast = 2, kWord = 0.07, kRule = 0.15, kSlack = 0.5;
    constexpr double inf = std::numeric_limits<double>::infinity();
    std::vector<double> best(m + 1, inf);
    std::vector<size_t> from(m + 1, 0);
    best[0] = 0;
    for (size_t j = 1; j <= m; ++j) {
        const bool last = j == m;
        const Break at = last ? Break::Phrase : opp[d.cpByte[j]];
        if (!last && isSpace(d.cps[j - 1]) && at == Break::None) continue;   // never cut inside spaces
        for (size_t i = j; i-- > 0;) {
            if (best[i] == inf) continue;
            const size_t b = i == 0 ? 0 : skipSpaces(i, j), e = std::max(b, trimEnd(j));
            const double w = e > b ? measure(d.cpByte[b], d.cpByte[e]) : 0;
            const bool single = e <= b + 1;
            if (w > width && !single) break;   // longer lines only grow
            double cost = kLine;
            if (at == Break::None) cost += kCut;
            if (at == Break::Word) cost += kWord;
            if (at == Break::Rule) cost += kRule;
            if (last) {
                if (i > 0 && e - b <= 2) cost += kShortLast;
            } else {
                const double slack = w < width ? (width - w) / width : 0;
                cost += kSlack * slack * slack;
            }
            if (best[i] + cost < best[j]) {
                best[j] = best[i] + cost;
                from[j] = i;
            }
        }
    }
    std::vector<Line> lines;
    for (size_t j = m; j > 0; j = from[j]) {
        const size_t i = from[j];
        const size_t b = i == 0 ? 0 : skipSpaces(i, j);
        const size_t e = std::max(b, trimEnd(j));
        lines.insert(lines.begin(), Line{d.cpByte[b], d.cpByte[e], d.cpByte[j]});
    }
    return lines;
}

}  // namespace platform::linebreak
