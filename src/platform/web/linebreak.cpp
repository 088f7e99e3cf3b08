// Where lines may break, in the browser: the word boundaries of the browser's
// Japanese segmenter (Intl.Segmenter), under the strict kinsoku rules.
#include <emscripten.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/linebreak.hpp"

namespace platform::linebreak {

namespace {

// A zero-ended list of the UTF-16 offsets where the segmenter ends a word.
// clang-format off
EM_JS(int*, kumori_word_ends, (const char* text), {
    var s = UTF8ToString(text);
    var ends = [];
    if (typeof Intl == "object" && Intl.Segmenter) {
        var seg = new Intl.Segmenter("ja", {granularity: "word"});
        for (var part of seg.segment(s)) ends.push(part.index + part.segment.length);
    }
    var out = _malloc((ends.length + 1) * 4);
    for (var i = 0; i < ends.length; ++i) HEAP32[(out >> 2) + i] = ends[i];
    HEAP32[(out >> 2) + ends.length] = 0;
    return out;
});
// clang-format on

// Character sets as arrays: no line starts with kNoStart, none ends with kNoEnd.
constexpr char32_t kNoStart[] = {
    U'」', U'』', U'）', U')',  U'］', U']',  U'｝', U'}',  U'〉', U'》', U'】', U'〕', U'〙', U'〗',
    U'”',  U'’',  U',',  U'、', U'。', U'，', U'．', U'.',  U'：', U':',  U'；', U';',  U'！', U'!',
    U'？', U'?',  U'…',  U'‥',  U'ー', U'ぁ', U'ぃ', U'ぅ', U'ぇ', U'ぉ', U'っ', U'ゃ', U'ゅ', U'ょ',
    U'ゎ', U'ゕ', U'ゖ', U'ァ', U'ィ', U'ゥ', U'ェ', U'ォ', U'ッ', U'ャ', U'ュ', U'ョ', U'ヮ', U'ヵ',
    U'ヶ', U'・', U'々', U'ゝ', U'ゞ', U'ヽ', U'ヾ', U'〜', U'～', U'ㇰ', U'ㇱ', U'ㇲ', U'ㇳ', U'ㇴ',
    U'ㇵ', U'ㇶ', U'ㇷ', U'ㇸ', U'ㇹ', U'ㇺ', U'ㇻ', U'ㇼ', U'ㇽ', U'ㇾ', U'ㇿ',
};
constexpr char32_t kNoEnd[] = {
    U'「', U'『', U'（', U'(', U'［', U'[', U'｛', U'{', U'〈', U'《', U'【', U'〔', U'〘', U'〖', U'“', U'‘',
};
constexpr char32_t kPunctuation[] = {
    U'、', U'。', U'，', U'．', U'！', U'？', U'!', U'?', U',', U'.', U'…', U'‥', U'」', U'』', U'）', U')',
};
// Particles that end a phrase when a word ends after them (「目を|かくして」),
// unless what follows goes on with it (「して|た」「に|なる」「つも|り」).
constexpr char32_t kParticles[] = {
    U'て', U'が', U'は', U'に', U'と', U'も', U'を', U'で', U'へ', U'や',
};
constexpr char32_t kGoesOn[] = {
    U'た', U'て', U'で', U'も', U'る', U'な', U'は', U'ね', U'よ',
    U'ば', U'だ', U'の', U'が', U'さ', U'わ', U'り', U'ず', U'み',
};

template <size_t N>
bool in(char32_t c, const char32_t (&set)[N]) {
    for (char32_t s : set)
        if (s == c) return true;
    return false;
}

bool noStart(char32_t c) { return in(c, kNoStart) || c == U' ' || c == U'\t'; }
bool noEnd(char32_t c) { return in(c, kNoEnd); }

bool latin(char32_t c) {
    return (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') ||
           (c >= 0xFF10 && c <= 0xFF19) || (c >= 0xFF21 && c <= 0xFF3A) || (c >= 0xFF41 && c <= 0xFF5A) ||
           (c >= 0xC0 && c <= 0x24F);
}
bool hiragana(char32_t c) { return c >= 0x3041 && c <= 0x309F; }
bool punctuation(char32_t c) { return in(c, kPunctuation); }
bool hashtagChar(char32_t c) { return c == U'_' || c == U'ー' || latin(c) || c >= 0x3041; }

}  // namespace

std::vector<Break> opportunities(std::string_view paragraph) {
    std::vector<Break> out(paragraph.size() + 1, Break::None);
    if (paragraph.empty()) return out;
    std::vector<char32_t> cps;
    std::vector<size_t> cpByte;
    for (const CodePoint& cp : codePoints(paragraph)) {
        cps.push_back(cp.c);
        cpByte.push_back(cp.byte);
    }
    const size_t m = cps.size();

    // Word ends, mapped from UTF-16 offsets to code point indices.
    std::vector<bool> wordEnd(m + 1, false);
    int* ends = kumori_word_ends(std::string(paragraph).c_str());
    std::vector<size_t> cpAtUnit;
    for (size_t k = 0; k < m; ++k) {
        cpAtUnit.push_back(k);
        if (cps[k] >= 0x10000) cpAtUnit.push_back(k);
    }
    cpAtUnit.push_back(m);
    for (int* e = ends; *e; ++e)
        if (static_cast<size_t>(*e) < cpAtUnit.size()) wordEnd[cpAtUnit[static_cast<size_t>(*e)]] = true;
    std::free(ends);

    // A な after a word not in hiragana (「ネガティブな|あなた」「静かな|夜」).
    auto adnominal = [&](size_t k) { return cps[k - 1] == U'な' && k >= 2 && !hiragana(cps[k - 2]); };
    for (size_t k = 1; k < m; ++k) {
        const char32_t before = cps[k - 1], after = cps[k];
        if (noStart(after) || noEnd(before) || (latin(before) && latin(after))) continue;
        Break b = Break::Rule;
        if (wordEnd[k]) {
            // Inside a run of hiragana the word ends are weak (「し|て」).
            const bool phrase = punctuation(before) || before == U' ' || (hiragana(before) && !hiragana(after)) ||
                                ((in(before, kParticles) || adnominal(k)) && !in(after, kGoesOn));
            b = phrase ? Break::Phrase : hiragana(before) && hiragana(after) ? Break::Rule : Break::Word;
        }
        out[cpByte[k]] = b;
    }
    // A hashtag is one word: no break between its mark and its last character.
    for (size_t k = 0; k + 1 < m; ++k) {
        if ((cps[k] != U'#' && cps[k] != U'＃') || !hashtagChar(cps[k + 1])) continue;
        size_t e = k + 1;
        while (e < m && hashtagChar(cps[e])) ++e;
        for (size_t j = k + 1; j < e; ++j) out[cpByte[j]] = Break::None;
        k = e - 1;
    }
    return out;
}

}  // namespace platform::linebreak
