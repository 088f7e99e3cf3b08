#include "platform/linebreak.hpp"

#include <algorithm>
#include <limits>

namespace platform::linebreak {

namespace {

struct Decoded {
    std::vector<char32_t> cps;   // code points
    std::vector<size_t> cpByte;  // byte offset of each code point, plus the end
};

Decoded decode(std::string_view s) {
    Decoded d;
    for (const CodePoint& cp : codePoints(s)) {
        d.cps.push_back(cp.c);
        d.cpByte.push_back(cp.byte);
    }
    d.cpByte.push_back(s.size());
    return d;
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

std::vector<Line> breakLines(std::string_view paragraph, double width, const Measure& measure) {
    const Decoded d = decode(paragraph);
    const size_t m = d.cps.size();
    auto trimEnd = [&](size_t i) {  // code point index past the last non-space before i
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
    // Costs: a cut between characters; a break inside a word, and one inside
    // a phrase, each more than a line, so that a phrase moves down whole
    // (「頭の上|には」 becomes 「頭の上には」 on the next line); each line; a short
    // last line; and the room left at the end of a line.
    constexpr double kLine = 10, kCut = 1000, kShortLast = 2, kWord = 11, kRule = 12, kSlack = 0.5;
    constexpr double inf = std::numeric_limits<double>::infinity();
    std::vector<double> best(m + 1, inf);
    std::vector<size_t> from(m + 1, 0);
    best[0] = 0;
    for (size_t j = 1; j <= m; ++j) {
        const bool last = j == m;
        const Break at = last ? Break::Phrase : opp[d.cpByte[j]];
        if (!last && isSpace(d.cps[j - 1]) && at == Break::None) continue;  // never cut inside spaces
        for (size_t i = j; i-- > 0;) {
            if (best[i] == inf) continue;
            const size_t b = i == 0 ? 0 : skipSpaces(i, j), e = std::max(b, trimEnd(j));
            const double w = e > b ? measure(d.cpByte[b], d.cpByte[e]) : 0;
            const bool single = e <= b + 1;
            if (w > width && !single) break;  // longer lines only grow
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
