// Where lines may break: ICU's line, word and phrase boundaries.
#include "platform/linebreak.hpp"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string_view>

namespace platform::linebreak {

namespace {

struct Decoded {
    icu::UnicodeString text;
    std::vector<size_t> byteOf;  // byte offset of each UTF-16 unit, plus the end
    std::vector<char32_t> cps;   // code points
    std::vector<size_t> cpByte;  // byte offset of each code point, plus the end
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

}  // namespace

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
    // a word boundary counts there only where a phrase ends, and a phrase
    // ends there only after a particle (「いて|くれる」, not 「話し|かけても」).
    // Katakana next to kanji is one compound (「チャージ回復の」).
    auto hiragana = [](char32_t c) { return c >= 0x3041 && c <= 0x309F; };
    auto katakana = [](char32_t c) { return (c >= 0x30A1 && c <= 0x30FA) || c == U'ー'; };
    auto kanji = [](char32_t c) { return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || c == U'々'; };
    static constexpr std::u32string_view kParticles = U"てでがはをにへともやのねよかば";
    for (size_t k = 1; k < d.cps.size(); ++k) {
        Break& b = out[d.cpByte[k]];
        const char32_t before = d.cps[k - 1], after = d.cps[k];
        if (hiragana(before) && hiragana(after)) {
            if (b == Break::Word) b = Break::Rule;
            // A な after a word not in hiragana ends a phrase too (「ネガティブな|あなた」).
            const bool adnominal = before == U'な' && k >= 2 && !hiragana(d.cps[k - 2]);
            if (b == Break::Phrase && !adnominal && kParticles.find(before) == std::u32string_view::npos)
                b = Break::Rule;
        }
        if (b == Break::Phrase && ((katakana(before) && kanji(after)) || (kanji(before) && katakana(after))))
            b = Break::Word;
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

}  // namespace platform::linebreak
