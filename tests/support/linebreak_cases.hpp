#pragma once
// Where lines break in Japanese text, for the desktop's and the browser's
// line breakers alike: the text, the width in units (every character one
// unit, ASCII half a unit) and the lines expected, joined by '|'.
#include <string>
#include <string_view>
#include <vector>

#include "platform/linebreak.hpp"

namespace kumori::test {

// Every character one unit wide, ASCII half a unit.
inline double units(std::string_view s) {
    double w = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80)
            w += 0.5;
        else if ((b & 0xC0) != 0x80)
            w += 1;
    }
    return w;
}

inline std::vector<std::string> wrap(const std::string& text, double width) {
    auto measure = [&](size_t b, size_t e) { return units(std::string_view(text).substr(b, e - b)); };
    std::vector<std::string> out;
    for (const auto& l : platform::linebreak::breakLines(text, width, measure))
        out.push_back(text.substr(l.begin, l.end - l.begin));
    return out;
}

inline std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += (s.empty() ? "" : "|") + l;
    return s;
}

struct LineBreakCase {
    const char* what;
    const char* text;
    double width;
    const char* lines;
};

inline constexpr LineBreakCase kLineBreakCases[] = {
    {"closing punctuation and small kana stay on the line before", "なんでもないってば。", 9, "なんでもないっ|てば。"},
    {"small kana never start a line", "ちょっとまってね", 4, "ちょっと|まってね"},
    {"opening bracket moves down", "あいう「えお」", 4, "あいう|「えお」"},
    {"katakana word kept with its particle", "ネガティブなあなた", 6, "ネガティブな|あなた"},
    {"Latin words stay whole", "今日はhello worldです", 6, "今日はhello|worldです"},
    {"numbers stay whole, with their counter", "あと1000冊です", 5, "あと|1000冊です"},
    {"hashtag stays whole", "シェアして#くもりのカノジョ", 10, "シェアして|#くもりのカノジョ"},
    {"phrase boundary preferred", "今日はちょっと寝不足なだけ。", 8, "今日はちょっと|寝不足なだけ。"},
    {"no two-character last line", "わたしのこと、きらいになった？", 14, "わたしのこと、|きらいになった？"},
    {"too long a run is cut", "AAAAAAAAAAAAAAAA", 3, "AAAAAA|AAAAAA|AAAA"},
    {"a word's end inside hiragana is weak", "ツイートして回復", 5, "ツイート|して回復"},
    {"fits on one line", "ちがう？", 10, "ちがう？"},
    {"no width gives one line", "ちがう？ほんとに", 0, "ちがう？ほんとに"},
    {"empty text", "", 5, ""},
    {"a particle ends the phrase before a verb", "わたしのどこがいいの？", 10, "わたしのどこが|いいの？"},
    {"te-form ends the phrase before a helper verb", "ずっとここにいてくれる？", 10, "ずっとここにいて|くれる？"},
    {"te-form ends the phrase before iku", "明るくなっていくらしい。", 10, "明るくなって|いくらしい。"},
    {"an ellipsis ends the phrase", "なんでもない。…なんでもないってば", 14, "なんでもない。…|なんでもないってば"},
    {"a word in hiragana stays whole", "悩みがない日が悩み…。あ、今ひとつ増えた。", 16,
     "悩みがない日が悩み…。あ、|今ひとつ増えた。"},
    {"an adjective stays whole before its helper", "あなたが優しすぎること", 8, "あなたが|優しすぎること"},
    {"a compound of katakana and kanji stays whole", "1日1回本アカツイートでチャージ回復のハートをGETできます", 13,
     "1日1回本アカツイートで|チャージ回復のハートを|GETできます"},
    {"a particle never starts a line", "女の子。頭の上には小さな雨雲が", 8, "女の子。頭の|上には小さな|雨雲が"},
    {"a verb stays whole", "ついてまわる。話しかけても返事は", 8, "ついてまわる。|話しかけても|返事は"},
    {"a look's description in lines of eight, broken only where phrases end",
     "前髪で目をかくして、いつも下ばかり見ている女の子。頭の上には小さな雨雲がついてまわる。話しかけても返事は「…べつに"
     "」。でも、本当はだれかを待っている。",
     8,
     "前髪で目を|かくして、いつも|下ばかり見て|いる女の子。|頭の上には|小さな雨雲が|ついてまわる。|話しかけても|"
     "返事は「…|べつに」。でも、|本当はだれかを|待っている。"},
};

}  // namespace kumori::test
