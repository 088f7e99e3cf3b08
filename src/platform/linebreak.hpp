#pragma once
// Line breaking for Japanese (and mixed Latin) text, measured by the caller.
//
// Where a line may break comes from ICU's line break iterator in strict mode
// (no line starts with closing brackets, small kana, 。、！？…ー and the like,
// none ends with an opening bracket, Latin words and numbers stay whole);
// hashtags stay whole too. Among those, the boundaries that ICU's word
// segmentation and its phrase mode agree on are phrase boundaries (after
// particles and punctuation), preferred; then word boundaries. Inside a run
// of hiragana a phrase ends only after a particle, and katakana next to kanji
// is one compound. The lines are chosen together: broken where phrases end,
// even at the cost of one more line (a break inside a phrase costs more than
// a line, one inside a word more still), then as few lines as the width
// allows, filled well, and without a last line of one or two characters when
// another choice fits. A run that cannot fit any other way is cut between
// characters.
#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

namespace platform::linebreak {

// The extent of the bytes [begin, end) of the paragraph set as one line, in the
// caller's units; it must grow as the range grows at either end.
using Measure = std::function<double(size_t begin, size_t end)>;

struct Line {
    size_t begin = 0;  // first byte
    size_t end = 0;    // one past the last byte, trailing spaces left out
    size_t next = 0;   // where the next line begins (after those spaces)
};

// One paragraph (no newline inside) broken into lines of at most `width`.
// A width <= 0 gives one line. An empty paragraph gives one empty line.
std::vector<Line> breakLines(std::string_view paragraph, double width, const Measure& measure);

// The code points of UTF-8 text with the byte offset each starts at; a byte
// that starts no valid character stands for itself as U+FFFD.
struct CodePoint {
    char32_t c = 0;
    size_t byte = 0;
};
std::vector<CodePoint> codePoints(std::string_view text);

enum class Break { None, Rule, Word, Phrase };

// For each byte offset 0..size of the paragraph, whether a line may begin
// there: Phrase at a phrase boundary, Word at another word boundary, Rule
// where only the rules allow it.
// Offset 0 and the end are None; so is every offset inside a character.
std::vector<Break> opportunities(std::string_view paragraph);

}  // namespace platform::linebreak
