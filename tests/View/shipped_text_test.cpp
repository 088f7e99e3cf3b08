// Every text the game ships, laid out with the real font at the width it is
// shown in, breaks as readers of Japanese expect: no line starts with closing
// punctuation, small kana or a long vowel mark, none ends with an opening
// bracket, Latin words, numbers and hashtags stay whole, and no paragraph ends
// on a line of one or two characters.
#include <SDL2/SDL_image.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Widget/avatar.hpp"
#include "Module/globals.hpp"
#include "Module/sentence.hpp"
#include "View/chara_view.hpp"
#include "View/play_view.hpp"
#include "View/prologue_view.hpp"
#include "View/quotations_view.hpp"
#include "platform/media/alert_view.hpp"
#include "platform/linebreak.hpp"
#include "platform/media/fonts.hpp"
#include "platform/services/share_popup.hpp"
#include "support/platform_fixture.hpp"
#include "support/shipped_resources.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Turns UTF-8 into code points so that the checks compare characters, not bytes. The lead byte
// gives the length, and 0x7f >> len keeps its payload bits. For あ, bytes E3 81 82, the length is 3
// and the value grows 0x3, 0xC1, 0x3042. A sequence cut off by the end of the string stops there
// instead of reading past it.
std::u32string decode(const std::string& s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : 4;
        char32_t c = len == 1 ? b : b & (0x7f >> len);
        for (size_t k = 1; k < len && i + k < s.size(); ++k) c = (c << 6) | (s[i + k] & 0x3f);
        out.push_back(c);
        i += len;
    }
    return out;
}

// Covers ASCII letters and digits only. Full-width letters count as Japanese characters, between
// which a line may break.
bool latin(char32_t c) { return (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'); }

// What is wrong with one paragraph's lines, or "" when nothing is.
std::string fault(const std::vector<std::string>& lines) {
    static const std::u32string noStart =
        U"、。，．・：；？！ー…‥」』）］｝〉》】〕ぁぃぅぇぉっゃゅょゎァィゥェォッャュョヮヵヶ～,.!?)]}:;%";
    static const std::u32string noEnd = U"「『（［｛〈《【〔([{#＃";
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::u32string prev = decode(lines[i - 1]), next = decode(lines[i]);
        if (prev.empty() || next.empty()) return "an empty line";
        if (noStart.find(next.front()) != std::u32string::npos)
            return "line " + std::to_string(i + 1) + " starts badly";
        if (noEnd.find(prev.back()) != std::u32string::npos) return "line " + std::to_string(i) + " ends badly";
        if (latin(prev.back()) && latin(next.front())) return "a word split after line " + std::to_string(i);
        const size_t hash = prev.find_last_of(U"#＃");
        if (hash != std::u32string::npos && prev.find(U' ', hash) == std::u32string::npos)
            return "a hashtag split after line " + std::to_string(i);
    }
    if (lines.size() > 1 && decode(lines.back()).size() <= 2) return "a short last line";
    return "";
}

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += (s.empty() ? "" : " / ") + l;
    return s;
}

class ShippedTextTest : public PlatformTest {
protected:
    double W = 640;
    // Counts the paragraphs examined, so that a test can tell a pass from having found nothing to
    // check.
    int checked = 0;

    void SetUp() override {
        PlatformTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(useShippedResources());
        W = kumori::globals().W;
    }

    // A file that can't be opened records a failure and gives a null value, so the caller's own
    // check on the shape of the data stops the test instead of a parse error.
    static json load(const std::string& path) {
        std::ifstream in(path);
        EXPECT_TRUE(in.good()) << path;
        return in.good() ? json::parse(in) : json();
    }
    static json resource(const std::string& name) { return load(std::string(KUMORI_RESOURCE_DIR) + "/Json/" + name); }

    void expectGood(const std::string& where, const std::string& text, const std::vector<std::string>& lines) {
        ++checked;
        std::string f = fault(lines);
        if (f.empty()) f = insidePhrase(lines);
        EXPECT_EQ(f, "") << where << ": " << text << "\n  laid out as: " << joined(lines);
    }

    // Looking at the characters either side of a break is not enough: 「今ひと|つ」
    // 「チャージ|回復」「頭の上|には」「話|しかけても」 pass every such rule. A
    // paragraph's lines may break only where a phrase ends, as the segmenter
    // reads the paragraph (「頭の上には|小さな雨雲が」), unless a single phrase is
    // wider than the line.
    static std::string insidePhrase(const std::vector<std::string>& lines) {
        std::string para;
        for (const auto& l : lines) para += l;
        const auto opp = platform::linebreak::opportunities(para);
        size_t at = 0;
        for (size_t i = 0; i + 1 < lines.size(); ++i) {
            at += lines[i].size();
            if (opp[at] == platform::linebreak::Break::Phrase) continue;
            // A phrase longer than the line has to be broken somewhere.
            size_t begin = at, end = at;
            while (begin > 0 && opp[begin] != platform::linebreak::Break::Phrase) --begin;
            while (end < para.size() && opp[end] != platform::linebreak::Break::Phrase) ++end;
            if (decode(para.substr(begin, end - begin)).size() > decode(lines[i]).size()) continue;
            return "a phrase broken after line " + std::to_string(i + 1) + " (「" + para.substr(begin, at - begin) +
                   "|" + para.substr(at, end - at) + "」)";
        }
        return "";
    }

    // A text object's paragraphs as the renderer lays them out.
    void text(const std::string& where, const std::string& s, const std::string& font, double size, double width) {
        // Splits at line feeds first, because the rule about short last lines holds for each
        // paragraph. An empty string yields no paragraph and isn't counted.
        std::stringstream in(s);
        for (std::string para; std::getline(in, para);) {
            std::vector<std::string> lines;
            for (const auto& l : platform::media::layoutText(para, font, size, width).lines) {
                lines.push_back(l.text);
                // A single character can't be broken any further, so it may be wider than the
                // column; longer lines must fit.
                if (decode(l.text).size() > 1) {
                    EXPECT_LE(l.width, width) << where << ": " << l.text;
                }
            }
            expectGood(where, para, lines);
        }
    }

    // A typewriter sentence's paragraphs, read from where its characters sit.
    void sentence(const std::string& where, const std::string& s, const std::string& font, double size, double width) {
        kumori::sentence::SentenceOptions o;
        o.text = s;
        o.font = font;
        o.fontSize = size;
        o.width = width;
        auto typed = kumori::sentence::newSentence(o);
        std::vector<std::vector<std::string>> paras(1);
        double top = 0;
        bool first = true;
        // Rebuilds the lines from positions: a change of y starts a new line, and a line feed
        // character starts a new paragraph. With y values 0, 0, 40 the first two characters form
        // one line and the third begins another.
        for (const auto& ch : typed->characters()) {
            if (ch->text() == "\n") {
                paras.emplace_back();
                first = true;
                continue;
            }
            // first is needed as well as the y test: the opening character of a paragraph may sit
            // at the same y as the last one seen, and back() needs a line to append to.
            if (first || ch->y != top) paras.back().emplace_back();
            first = false;
            top = ch->y;
            paras.back().back() += ch->text();
        }
        for (const auto& p : paras) expectGood(where, s, p);
        typed->removeSelf();
    }

    // Every wrapped text under a group, as drawn.
    void wrappedUnder(const std::string& where, const platform::Group& g) {
        for (const auto& c : g.children()) {
            // Texts without a wrap width are skipped, since the layout never breaks them to fit a
            // column.
            if (auto* t = dynamic_cast<const platform::TextObject*>(c.get()); t && t->wrapWidth > 0)
                text(where, t->text(), t->font, t->fontSize, t->wrapWidth);
            if (auto* sub = dynamic_cast<const platform::Group*>(c.get())) wrappedUnder(where, *sub);
        }
    }
};

TEST_F(ShippedTextTest, StoryAndCatalogueTextsBreakWell) {
    const json story = resource("story.json");
    ASSERT_TRUE(story.is_array());
    for (const auto& e : story) {
        const std::string action = e.value("action", ""), response = e.value("response", "");
        text("reply panel", action, "bold", kumori::PlayView::kReplyFontSize, W - kumori::PlayView::kTextInset);
        text("failure caption", "『" + action + "』への\nネガティブな返し", "bold", kumori::PlayView::kCaptionFontSize,
             kumori::PlayView::kFailureTextWidth);
        for (double size : {kumori::PlayView::kResponseFontSize, kumori::PlayView::kResponseSmallFontSize})
            sentence("failure comeback", response, "bold", size, kumori::PlayView::kResponseWrap);
        for (const std::string& s : {e.value("res_title", ""), response})
            text("quotation", s, "bold", kumori::QuotationsView::kLineFontSize, W - kumori::QuotationsView::kLineInset);
    }

    const json catalogue = resource("avatar_catalogue.json");
    ASSERT_TRUE(catalogue.contains("looks") && catalogue.contains("comment"));
    for (const auto& look : catalogue["looks"])
        text("card detail", look.value("detail", ""), "regular", kumori::CharaView::kDetailFontSize,
             kumori::CharaView::kDetailWidth);
    for (const auto& remark : catalogue["comment"])
        text("remark", remark.get<std::string>(), "regular", kumori::Avatar::kBubbleTextSize,
             W - kumori::Avatar::kBubbleTextInset);
    text("remark", kumori::Avatar::kDefaultRemark, "regular", kumori::Avatar::kBubbleTextSize,
         W - kumori::Avatar::kBubbleTextInset);

    for (const char* name : {"prologue.json", "epilogue.json"}) {
        const json pages = resource(name);
        ASSERT_TRUE(pages.is_array()) << name;
        for (const auto& page : pages) {
            ASSERT_TRUE(page.is_array() && !page.empty() && page.back().is_string()) << name;
            sentence(name, page.back().get<std::string>(), "bold", kumori::StoryPageView::kFontSize,
                     W - kumori::StoryPageView::kTextMargin);
        }
    }
    EXPECT_GT(checked, 200);
}

// The note on the girlfriend card is ruled under the lines of her description:
// every rule lies in the gap between two lines of text, never through glyphs.
TEST_F(ShippedTextTest, TheCardsRulesRunUnderTheDescriptionsLines) {
    const std::string path = std::string(KUMORI_RESOURCE_DIR) + "/Images/album/avatar/chara_popup.png";
    SDL_Surface* loaded = IMG_Load(path.c_str());
    ASSERT_NE(loaded, nullptr) << path;
    SDL_Surface* pic = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0);
    SDL_FreeSurface(loaded);
    ASSERT_NE(pic, nullptr);
    // The description starts 200 below the card's top, in the note's column.
    constexpr int kTextTop = 200, kColumn = 460, kNoteBottom = 590;
    const int skip = platform::media::layoutText("あ", "regular", kumori::CharaView::kDetailFontSize, 0).lineSkip;
    ASSERT_GT(skip, 0);
    int rules = 0;
    for (int y = kTextTop; y < kNoteBottom; ++y) {
        const auto* px = static_cast<const uint8_t*>(pic->pixels) + y * pic->pitch + kColumn * 4;
        if (px[0] > 235 && px[1] > 235 && px[2] > 235) continue;  // the white of the note
        ++rules;
        const int inLine = (y - kTextTop) % skip;
        EXPECT_TRUE(inLine >= skip - 5 || inLine <= 1)
            << "a rule at " << y << " crosses line " << (y - kTextTop) / skip + 1;
    }
    EXPECT_GT(rules, 5);
    SDL_FreeSurface(pic);
}

// The Japanese string literals of the game's code, each shown as an alert's
// message: alerts, popups, captions and tutorial texts all come from there.
TEST_F(ShippedTextTest, TextsOfTheCodeBreakWellInAnAlert) {
    // Takes what lies between two quotes on one line; an escaped quote doesn't end the literal. It
    // works on plain text, so quoted words in comments are picked up too.
    const std::regex literal(R"re("((?:[^"\\\n]|\\.)*)")re");
    std::vector<std::string> texts;
    for (const auto& f : fs::recursive_directory_iterator(fs::path(KUMORI_SOURCE_DIR) / "src")) {
        if (f.path().extension() != ".cpp" && f.path().extension() != ".hpp") continue;
        std::ifstream in(f.path());
        std::stringstream all;
        all << in.rdbuf();
        const std::string code = all.str();
        for (std::sregex_iterator it(code.begin(), code.end(), literal), end; it != end; ++it) {
            std::string s = (*it)[1];
            bool japanese = false;
            // In UTF-8 any character outside ASCII has bytes of 0x80 and up, so this selects every
            // literal that isn't pure ASCII.
            for (unsigned char c : s) japanese = japanese || c >= 0x80;
            if (!japanese) continue;
            if (s.front() == '<') continue;  // page markup, laid out by the web view
            // The source spells a line feed as a backslash and an n. It has to become a real one,
            // or the text would be laid out as one long paragraph.
            for (size_t p; (p = s.find("\\n")) != std::string::npos;) s.replace(p, 2, "\n");
            texts.push_back(s);
        }
    }
    ASSERT_GT(texts.size(), 50u);
    for (const auto& s : texts) {
        platform::Alerts::get().show("", s, {"OK"});
        // Brings the overlay up to date with the alert so that its texts can be walked; the second
        // call, after the press, does the same before the next alert is shown.
        platform::media::syncAlertView();
        wrappedUnder("alert", *platform::Stage::get().overlayRoot());
        platform::Alerts::get().press(1);
        platform::media::syncAlertView();
    }
}

// The server's share texts, with every reply of the story filled in, as the
// share dialog shows them.
TEST_F(ShippedTextTest, ServerShareTextsBreakWellInTheShareDialog) {
    const json config = load(std::string(KUMORI_SOURCE_DIR) + "/server/config.json");
    ASSERT_TRUE(config.contains("ads") && config["ads"].contains("share"));
    const json story = resource("story.json");
    std::vector<std::string> comments;
    for (const auto& [kind, share] : config["ads"]["share"].items()) {
        const json& c = share["comment"];
        // A share comment is either one string or a list of alternatives, and every alternative is
        // tested.
        if (c.is_string()) comments.push_back(c.get<std::string>());
        if (c.is_array())
            for (const auto& one : c) comments.push_back(one.get<std::string>());
    }
    ASSERT_FALSE(comments.empty());
    // Replaces every occurrence and searches from the start each time, so the value must not
    // contain the key or the loop would never end.
    auto fill = [](std::string s, const std::string& key, const std::string& value) {
        for (size_t p; (p = s.find(key)) != std::string::npos;) s.replace(p, key.size(), value);
        return s;
    };
    auto& popup = platform::services::SharePopup::get();
    for (const auto& comment : comments) {
        for (const auto& e : story) {
            const std::string message =
                fill(fill(comment, "@action", e.value("res_title", "")), "@response", e.value("response", ""));
            platform::services::ShareRequest r;
            r.service = "twitter";
            r.message = message;
            ASSERT_TRUE(popup.show(r));
            wrappedUnder("share dialog", *platform::Stage::get().overlayRoot());
            // Closes the dialog, so that the next pass shows its own message and not this one.
            popup.press("cancelled");
            // Without a placeholder the message is the same for every reply, so one pass is
            // enough.
            if (comment.find('@') == std::string::npos) break;
        }
    }
}

}  // namespace
