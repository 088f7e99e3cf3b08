// Line breaking: the rules readers of Japanese expect, phrase boundaries
// preferred, no short last line, and every line within the width.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linebreak.hpp"

namespace {

namespace lb = platform::linebreak;

// Every character one unit wide, ASCII half a unit.
double units(std::string_view s) {
    double w = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) w += 0.5;
        else if ((b & 0xC0) != 0x80) w += 1;
    }
    return w;
}

std::vector<std::string> wrap(const std::string& text, double width) {
    auto measure = [&](size_t b, size_t e) { return units(std::string_view(text).substr(b, e - b)); };
    std::vector<std::string> out;
    for (const auto& l : lb::breakLines(text, width, measure)) out.push_back(text.substr(l.begin, l.end - l.begin));
    return out;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += (s.empty() ? "" : "|") + l;
    return s;
}

struct Case {
    const char* what;
    const char* text;
    double width;
    const char* lines;
};

TEST(LineBreak, BreaksWhereReadersExpect) {
    const Case cases[] = {
        {"closing punctuation and small kana stay on the line before", "なんでもないってば。", 9, "なんでもないっ|てば。"},
        {"small kana never start a line", "ちょっとまってね", 4, "ちょっと|まってね"},
        {"opening bracket moves down", "あいう「えお」", 4, "あいう|「えお」"},
        {"katakana word kept with its particle", "ネガティブなあなた", 6, "ネガティブな|あなた"},
        {"Latin words stay whole", "今日はhello worldです", 6, "今日はhello|worldです"},
        {"numbers stay whole", "あと1000冊です", 5, "あと1000|冊です"},
        {"hashtag stays whole", "シェアして#くもりのカノジョ", 10, "シェアして|#くもりのカノジョ"},
        {"phrase boundary preferred", "今日はちょっと寝不足なだけ。", 8, "今日はちょっと|寝不足なだけ。"},
        {"no two-character last line", "わたしのこと、きらいになった？", 14, "わたしのこと、|きらいになった？"},
        {"too long a run is cut", "AAAAAAAAAAAAAAAA", 3, "AAAAAA|AAAAAA|AAAA"},
        {"a word's end inside hiragana is weak", "ツイートして回復", 5, "ツイート|して回復"},
        {"fits on one line", "ちがう？", 10, "ちがう？"},
        {"no width gives one line", "ちがう？ほんとに", 0, "ちがう？ほんとに"},
        {"empty text", "", 5, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(joined(wrap(c.text, c.width)), c.lines) << c.what;
}

TEST(LineBreak, LinesStayWithinWidthAndKeepEveryCharacter) {
    const std::string text = "ねえ、今日も「くもり」なの？ わたしはね、雨のほうが好き。だって、誰にも会わなくていいから……。";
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
    const std::string text = "あい\xE3\x81う\xFF\xC3" "えお";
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
    EXPECT_EQ(opp[std::string("今日は").size()], lb::Break::Phrase);   // after the particle
    EXPECT_EQ(opp[std::string("今日はち").size()], lb::Break::None);   // before a small kana
    EXPECT_EQ(opp[1], lb::Break::None);                                 // inside a character
}

}  // namespace
