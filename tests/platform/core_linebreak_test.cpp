// Line breaking: the rules readers of Japanese expect, phrase boundaries
// preferred, no short last line, and every line within the width.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linebreak.hpp"
#include "support/linebreak_cases.hpp"

namespace {

namespace lb = platform::linebreak;

using kumori::test::joined;
using kumori::test::units;
using kumori::test::wrap;

TEST(LineBreak, BreaksWhereReadersExpect) {
    for (const auto& c : kumori::test::kLineBreakCases) EXPECT_EQ(joined(wrap(c.text, c.width)), c.lines) << c.what;
}

TEST(LineBreak, LinesStayWithinWidthAndKeepEveryCharacter) {
    const std::string text =
        "ねえ、今日も「くもり」なの？ わたしはね、雨のほうが好き。だって、誰にも会わなくていいから……。";
    for (double width : {1.0, 2.0, 3.0, 5.0, 7.5, 12.0, 40.0}) {
        auto measure = [&](size_t b, size_t e) { return units(std::string_view(text).substr(b, e - b)); };
        const auto lines = lb::breakLines(text, width, measure);
        std::string all;
        size_t at = 0;
        for (const auto& l : lines) {
            EXPECT_EQ(l.begin, at) << width;
            const std::string line = text.substr(l.begin, l.end - l.begin);
            // A single character wider than the width still gets a line of its own.
            if (units(line) > width) {
                EXPECT_LE(line.size(), 4u) << width << " " << line;
            }
            all += text.substr(l.begin, l.next - l.begin);
            at = l.next;
        }
        EXPECT_EQ(all, text) << width;
    }
}

TEST(LineBreak, BrokenUtf8IsLaidOutWithoutLosingBytes) {
    const std::string text =
        "あい\xE3\x81う\xFF\xC3"
        "えお";
    auto measure = [&](size_t b, size_t e) { return static_cast<double>(e - b); };
    const auto lines = lb::breakLines(text, 4, measure);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().next, text.size());
}

TEST(LineBreak, OpportunitiesMarkPhrasesAmongRules) {
    const std::string text = "今日はちょっと";
    const auto opp = lb::opportunities(text);
    ASSERT_EQ(opp.size(), text.size() + 1);
    EXPECT_EQ(opp[0], lb::Break::None);
    EXPECT_EQ(opp[text.size()], lb::Break::None);
    EXPECT_EQ(opp[std::string("今日は").size()], lb::Break::Phrase);  // after the particle
    EXPECT_EQ(opp[std::string("今日はち").size()], lb::Break::None);  // before a small kana
    EXPECT_EQ(opp[1], lb::Break::None);                               // inside a character
}

}  // namespace
