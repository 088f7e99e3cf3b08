#include "Module/display.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Module/number.hpp"
#include "Module/sentence.hpp"
#include "platform/audio/audio.hpp"
#include "support/media_files.hpp"
#include "support/platform_fixture.hpp"

namespace {

namespace fs = std::filesystem;

class DisplayTest : public PlatformTest {
protected:
    // The group has no parent, and callers pass on only its raw pointer, so the test has to hold
    // the returned pointer for as long as the group is needed.
    platform::GroupPtr screen() { return platform::newGroup(nullptr); }
    // Counts requests that save to a file, answered ones included, because http->sent keeps its
    // entries until a test clears it. A cache hit therefore shows as an unchanged count.
    size_t downloads() const {
        size_t n = 0;
        for (const auto& r : http->sent)
            if (!r.downloadPath.empty()) ++n;
        return n;
    }
};

// --- image constructor -----------------------------------------------------

TEST_F(DisplayTest, LocalPictureSitsByItsTopLeftCorner) {
    writePng(resourceDir / "Images" / "a.png", 40, 30);
    auto s = screen();
    for (const std::string path : {"Images/a.png", "local://Images/a.png"}) {
        SCOPED_TRACE(path);
        auto pic = kumori::display::newImage(s.get(), path, 10, 20);
        ASSERT_TRUE(pic);
        auto b = pic->contentBounds();
        EXPECT_DOUBLE_EQ(b.xMin, 10);
        EXPECT_DOUBLE_EQ(b.yMin, 20);
        // The left edge 10 plus the picture's width of 40.
        EXPECT_DOUBLE_EQ(b.xMax, 50);
        EXPECT_EQ(pic->parent(), s.get());
    }
    // A local file that cannot be found gives a null result, unlike a remote picture, which gives
    // an empty group.
    EXPECT_FALSE(kumori::display::newImage(s.get(), "Images/missing.png"));
}

TEST_F(DisplayTest, OnCompleteComesOneMillisecondLater) {
    writePng(documentsDir / "b.png", 8, 8);
    int calls = 0;
    kumori::display::ImageOptions o;
    o.image = "b.png";
    o.dir = platform::BaseDir::Documents;
    o.onComplete = [&] { ++calls; };
    ASSERT_TRUE(kumori::display::newImage(o));
    // The callback must not run inside newImage, so a caller can still store the returned picture
    // before being told it is complete.
    EXPECT_EQ(calls, 0);
    // 17 ms is just over one frame at 60 frames a second, enough for the delayed callback to fire.
    advance(17);
    EXPECT_EQ(calls, 1);
    advance(1000);
    EXPECT_EQ(calls, 1);
}

TEST_F(DisplayTest, RemotePictureIsFetchedOnceThenDrawnFromTheCache) {
    auto s = screen();
    int completes = 0;
    kumori::display::ImageOptions o;
    o.image = "http://example.test/assets/review.jpg";
    o.group = s.get();
    o.x = 30;
    o.y = 40;
    o.onComplete = [&] { ++completes; };

    auto first = kumori::display::newImage(o);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->type, platform::NodeType::Group);
    // The cast is unchecked and relies on the node type tested just above; a cached picture would
    // be an Image, not a Group.
    auto placeholder = std::static_pointer_cast<platform::Group>(first);
    EXPECT_EQ(placeholder->numChildren(), 0u);
    ASSERT_EQ(downloads(), 1u);
    EXPECT_EQ(http->sent[0].url, o.image);

    ASSERT_TRUE(http->respond(200, pngBytes(60, 50)));
    ASSERT_EQ(placeholder->numChildren(), 1u);
    // The picture is a child of the placeholder, yet its bounds come out at the requested x and y,
    // so the offset is applied once and not by both nodes.
    auto b = placeholder->children()[0]->contentBounds();
    EXPECT_DOUBLE_EQ(b.xMin, 30);
    EXPECT_DOUBLE_EQ(b.yMin, 40);
    // The delay before onComplete also holds for a download: it starts when the picture is drawn,
    // not when the request is sent.
    EXPECT_EQ(completes, 0);
    advance(17);
    EXPECT_EQ(completes, 1);

    // A second address with the same file name shares the cache file.
    o.image = "http://other.test/elsewhere/review.jpg";
    // With the file in the cache there is nothing to wait for, so the result is the picture itself
    // with no group around it, and onComplete still follows a moment later.
    auto second = kumori::display::newImage(o);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->type, platform::NodeType::Image);
    EXPECT_EQ(downloads(), 1u);
    EXPECT_DOUBLE_EQ(second->contentBounds().xMin, 30);
    advance(17);
    EXPECT_EQ(completes, 2);
}

TEST_F(DisplayTest, HttpsPictureIsFetchedAndDrawnLikeAnHttpOne) {
    // An https game server's review picture.
    auto s = screen();
    auto made = kumori::display::newImage(s.get(), "https://example.test/side/velmora/assets/review.jpg",
                                          platform::BaseDir::Resource, 5, 6);
    ASSERT_TRUE(made);
    ASSERT_EQ(made->type, platform::NodeType::Group);
    ASSERT_EQ(downloads(), 1u);
    EXPECT_EQ(http->sent[0].url, "https://example.test/side/velmora/assets/review.jpg");
    ASSERT_TRUE(http->respond(200, pngBytes(60, 50)));
    auto placeholder = std::static_pointer_cast<platform::Group>(made);
    ASSERT_EQ(placeholder->numChildren(), 1u);
    EXPECT_DOUBLE_EQ(placeholder->children()[0]->contentBounds().xMin, 5);

    // The position is left out here, since only the node type and the unchanged download count
    // matter for the cache check.
    auto again = kumori::display::newImage(s.get(), "https://example.test/side/velmora/assets/review.jpg");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->type, platform::NodeType::Image) << "drawn from the cache";
    EXPECT_EQ(downloads(), 1u);
}

TEST_F(DisplayTest, MovedPlaceholderCentresThePicture) {
    struct Case {
        double moveX, moveY;
        double wantX, wantY;
    };
    const Case cases[] = {
        {0, 0, 0, 0},      // left where it was made: top-left at the origin
        {100, 0, -30, 0},  // moved sideways: shifted by half the width
        {0, 100, 0, -25},
        {100, 100, -30, -25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.moveX) + "," + std::to_string(c.moveY));
        fs::remove(temporaryDir / "pic.png");
        auto s = screen();
        auto ph = std::static_pointer_cast<platform::Group>(
            kumori::display::newImage(s.get(), "http://example.test/pic.png", platform::BaseDir::Resource, 5, 6));
        ph->x += c.moveX;
        ph->y += c.moveY;
        ASSERT_TRUE(http->respond(200, pngBytes(60, 50)));
        ASSERT_EQ(ph->numChildren(), 1u);
        EXPECT_DOUBLE_EQ(ph->children()[0]->x, c.wantX);
        EXPECT_DOUBLE_EQ(ph->children()[0]->y, c.wantY);
    }
}

TEST_F(DisplayTest, RemovedPlaceholderIsNotDrawnButTheFileIsKept) {
    auto s = screen();
    int completes = 0;
    kumori::display::ImageOptions o;
    o.image = "http://example.test/late.png";
    o.group = s.get();
    o.onComplete = [&] { ++completes; };
    auto ph = std::static_pointer_cast<platform::Group>(kumori::display::newImage(o));
    // Removes the parent while the download is still open. The test's own pointer keeps the
    // placeholder alive, so its child count can still be read afterwards.
    s->removeSelf();
    ASSERT_TRUE(http->respond(200, pngBytes(10, 10)));
    advance(50);
    EXPECT_EQ(ph->numChildren(), 0u);
    EXPECT_EQ(completes, 0);
    // The finished file is still worth keeping, as the next request for this name can use it.
    EXPECT_TRUE(fs::exists(temporaryDir / "late.png"));
}

TEST_F(DisplayTest, FailedDownloadLeavesAnEmptyPlaceholderAndTriesAgainLater) {
    // 404 is an answer with an error status, -1 stands for no answer at all; both must end the
    // same way.
    for (int status : {404, -1}) {
        SCOPED_TRACE(status);
        // Drops the requests of the previous round, otherwise the count of 2 below would be too
        // high the second time.
        http->sent.clear();
        auto s = screen();
        auto ph = std::static_pointer_cast<platform::Group>(
            kumori::display::newImage(s.get(), "http://example.test/gone.png"));
        ASSERT_TRUE(http->respond(status, "not a picture"));
        advance(50);
        EXPECT_EQ(ph->numChildren(), 0u);
        // The body of an error answer must not remain under the cache name, or later calls would
        // try to draw it as a picture.
        EXPECT_FALSE(fs::exists(temporaryDir / "gone.png"));
        kumori::display::newImage(s.get(), "http://example.test/gone.png");
        EXPECT_EQ(downloads(), 2u);
        // Answers the retry so that no request stays open into the next round.
        http->respond(404);
    }
}

TEST_F(DisplayTest, AddressWithoutAFileNameIsNeverFetched) {
    auto s = screen();
    // Neither an empty last part nor .. can name a cache file. The caller still gets a group, so
    // it needs no special case for such an address.
    for (const std::string url : {"http://example.test/", "http://example.test/.."}) {
        SCOPED_TRACE(url);
        auto ph = kumori::display::newImage(s.get(), url);
        ASSERT_TRUE(ph);
        EXPECT_EQ(ph->type, platform::NodeType::Group);
    }
    EXPECT_EQ(downloads(), 0u);
}

// --- digit pictures ---------------------------------------------------------

TEST_F(DisplayTest, DigitsSitSideBySideCentredOnThePoint) {
    // The widths differ on purpose, so the expected positions hold only if each digit's own width
    // is used.
    writePng(resourceDir / "Images" / "number" / "1.png", 20, 30);
    writePng(resourceDir / "Images" / "number" / "0.png", 24, 30);
    writePng(resourceDir / "Images" / "number" / "5.png", 22, 30);
    writePng(resourceDir / "Images" / "number" / "7.png", 18, 30);
    auto s = screen();
    auto n = kumori::number::newImage(s.get(), 105, "Images/number", 100, 200);
    ASSERT_EQ(n->numChildren(), 3u);
    const auto& kids = n->children();
    EXPECT_EQ(std::static_pointer_cast<platform::ImageObject>(kids[0])->path, "Images/number/1.png");
    EXPECT_EQ(std::static_pointer_cast<platform::ImageObject>(kids[2])->path, "Images/number/5.png");
    // 20 + 2 + 24 + 2 + 22 = 70 wide, centred on (100, 200).
    EXPECT_DOUBLE_EQ(kids[0]->contentBounds().xMin, 65);
    // The first digit starts at 100 - 70 / 2 = 65. The second is 20 + 2 further on, the third
    // another 24 + 2, and the top is 200 - 30 / 2 = 185.
    EXPECT_DOUBLE_EQ(kids[1]->contentBounds().xMin, 65 + 22);
    EXPECT_DOUBLE_EQ(kids[2]->contentBounds().xMin, 65 + 48);
    EXPECT_DOUBLE_EQ(kids[2]->contentBounds().xMax, 135);
    EXPECT_DOUBLE_EQ(kids[0]->contentBounds().yMin, 185);

    // A new number replaces the old digits and is centred again on the original point: 100 - 18 /
    // 2 = 91.
    n->text(7);
    ASSERT_EQ(n->numChildren(), 1u);
    EXPECT_DOUBLE_EQ(n->children()[0]->contentBounds().xMin, 91);
    EXPECT_EQ(kumori::number::numberText(30), "30");
    EXPECT_EQ(kumori::number::numberText(2.5), "2.5");
    // Whole numbers must come out without an exponent or a decimal point, since each character of
    // the text picks a picture. 9007199254740992 is 2 to the 53rd, the end of the range where a
    // double holds every whole number.
    EXPECT_EQ(kumori::number::numberText(1e15), "1000000000000000");
    EXPECT_EQ(kumori::number::numberText(9007199254740992.0), "9007199254740992");
}

// --- typewriter sentence ----------------------------------------------------

TEST(Utf8Split, CharactersByTheirFirstByte) {
    using kumori::sentence::splitUtf8;
    struct Case {
        std::string text;
        std::vector<std::string> chars;
    };
    const Case cases[] = {
        {"", {}},
        {"ab", {"a", "b"}},
        {"あい", {"あ", "い"}},
        {"é!", {"é", "!"}},
        {"\xF0\x9F\x98\x80x", {"\xF0\x9F\x98\x80", "x"}},
        {"\x80z", {"\x80", "z"}},  // a stray continuation byte stands alone
        {"\xF8y", {"\xF8", "y"}},
        {"a\xE3\x81", {"a", "\xE3\x81"}},  // cut off by the end
        {"a\nb", {"a", "\n", "b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(splitUtf8(c.text), c.chars) << c.text;
}

class SentenceTest : public DisplayTest {
protected:
    void SetUp() override {
        DisplayTest::SetUp();
        // Every character 20 wide and 30 tall.
        platform::measureHooks().textSize = [](const platform::TextObject&) { return std::pair{20.0, 30.0}; };
    }
    std::vector<std::pair<double, double>> positions(const kumori::sentence::Sentence& s) {
        std::vector<std::pair<double, double>> out;
        for (const auto& c : s.characters()) out.emplace_back(c->x, c->y);
        return out;
    }
};

TEST_F(SentenceTest, WrapsBeforeACharacterThatWouldStartBeyondTheWidth) {
    struct Case {
        double width;
        std::vector<std::pair<double, double>> at;
    };
    const Case cases[] = {
        {50, {{0, 0}, {20, 0}, {40, 0}, {0, 35}, {20, 35}, {40, 35}}},  // the third ends beyond 50
        {40, {{0, 0}, {20, 0}, {40, 0}, {0, 35}, {20, 35}, {40, 35}}},  // starting right at the width is fine
        {39, {{0, 0}, {20, 0}, {0, 35}, {20, 35}, {0, 70}, {20, 70}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        kumori::sentence::SentenceOptions o;
        o.text = "あいうえおか";
        o.width = c.width;
        auto s = kumori::sentence::newSentence(o);
        EXPECT_EQ(positions(*s), c.at);
    }
}

// The typed text sits in the lines the line breaker gives, so it reads the
// same while typing and when done: nothing starts a line that may not, and
// the last line keeps more than two characters.
TEST_F(SentenceTest, TypesIntoTheLinesOfTheLineBreaker) {
    struct Case {
        std::string text;
        double width;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"なんでもないってば。", 160, {"なんでもないっ", "てば。"}},
        {"わたしのこと、きらいになった？", 260, {"わたしのこと、", "きらいになった？"}},
        {"ねえ、\nちがうの？", 60, {"ねえ、", "\nちが", "うの？"}},  // after a newline its line goes on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        kumori::sentence::SentenceOptions o;
        o.text = c.text;
        o.width = c.width;
        auto s = kumori::sentence::newSentence(o);
        std::vector<std::string> lines;
        double top = -1;
        for (const auto& ch : s->characters()) {
            if (ch->text() == "\n" || ch->y != top) lines.emplace_back();
            if (ch->text() == "\n" || ch->y != top) top = ch->y;
            lines.back() += ch->text();
        }
        EXPECT_EQ(lines, c.lines);
    }
}

TEST_F(SentenceTest, NewlineStartsALineBelowThePreviousCentre) {
    struct Case {
        std::string platformName;
        double lineTop;
    };
    // centre 15 + a tenth (Android) or a quarter of 30 + 5
    const Case cases[] = {{"Android", 23}, {"iPhone OS", 27.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.platformName);
        platform::systemInfo().platformName = c.platformName;
        kumori::sentence::SentenceOptions o;
        o.text = "ab\ncd";
        auto s = kumori::sentence::newSentence(o);
        std::vector<std::pair<double, double>> want{{0, 0}, {20, 0}, {0, c.lineTop}, {20, c.lineTop}, {40, c.lineTop}};
        EXPECT_EQ(positions(*s), want);
    }
}

TEST_F(SentenceTest, TwelveCharactersTakeOnePointTwoSeconds) {
    int calls = 0;
    kumori::sentence::SentenceOptions o;
    o.text = "きょうもくもりでさみしい";
    o.x = 50;
    o.y = 60;
    o.listener = [&] { ++calls; };
    auto s = kumori::sentence::newSentence(o);
    ASSERT_EQ(s->characters().size(), 12u);
    // The characters exist and have their places from the start; typing only raises their alpha.
    for (const auto& c : s->characters()) EXPECT_EQ(c->alpha, 0);

    // Characters start 100 ms apart, so at 550 ms the fourth is fully shown, the seventh is not,
    // and the twelfth, due at 1100, is untouched. Stopping between two steps keeps the checks
    // clear of rounding.
    advance(550);
    EXPECT_EQ(s->characters()[3]->alpha, 1);
    EXPECT_LT(s->characters()[6]->alpha, 1);
    EXPECT_EQ(s->characters()[11]->alpha, 0);
    advance(1150 - 550);
    EXPECT_EQ(calls, 0);
    EXPECT_LT(s->characters()[11]->alpha, 1);
    // Goes to 1200 ms plus two frames of 60 a second, since steps and fades take effect on frames
    // and may finish slightly late.
    advance(1200 + 2 * 1000.0 / 60 - 1150);
    EXPECT_EQ(calls, 1);
    for (const auto& c : s->characters()) EXPECT_EQ(c->alpha, 1);
    advance(1000);
    EXPECT_EQ(calls, 1);
}

TEST_F(SentenceTest, ShowFinishesAtOnceAndCallsTheListenerOnce) {
    int calls = 0;
    kumori::sentence::SentenceOptions o;
    o.text = "きょうもくもりでさみしい";
    o.listener = [&] { ++calls; };
    auto s = kumori::sentence::newSentence(o);
    advance(600);
    s->show();
    EXPECT_EQ(calls, 1);
    for (const auto& c : s->characters()) EXPECT_EQ(c->alpha, 1);
    // Enough time for the whole sentence to have typed itself. A step or fade that show() left
    // running would call the listener again or still count as active.
    advance(2000);
    s->show();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(platform::Transitions::get().active(), 0u);
}

TEST_F(SentenceTest, EmptyTextCallsTheListenerAtOnce) {
    int calls = 0;
    kumori::sentence::SentenceOptions o;
    o.text = "";
    o.listener = [&] { ++calls; };
    // The listener runs before newSentence returns: no time passes here and the result is not even
    // kept.
    kumori::sentence::newSentence(o);
    EXPECT_EQ(calls, 1);
}

TEST_F(SentenceTest, MissingTextIsAProgrammingError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // the mixer may run a thread
    EXPECT_DEATH(kumori::sentence::newSentence({}), "Error: options.text not found!");
}

TEST_F(SentenceTest, RemovedSentenceStopsRevealing) {
    int calls = 0;
    kumori::sentence::SentenceOptions o;
    o.text = "さみしい";
    o.listener = [&] { ++calls; };
    auto s = kumori::sentence::newSentence(o);
    advance(150);
    s->removeSelf();
    // Four characters would be done well within this time, so a listener still at 0 means the
    // removal cancelled the remaining steps.
    advance(1000);
    EXPECT_EQ(calls, 0);
}

TEST_F(SentenceTest, EachCharacterPlaysItsSoundAsItAppears) {
    using platform::audio::Audio;
    writeMp3(resourceDir / "Audio" / "type.mp3");
    Audio::get().open(true);
    Audio::get().reset();
    kumori::sentence::SentenceOptions o;
    o.text = "くもりぞら";
    o.audioPath = "Audio/type.mp3";
    auto s = kumori::sentence::newSentence(o);
    EXPECT_EQ(Audio::get().history().size(), 1u);
    advance(250);
    EXPECT_EQ(Audio::get().history().size(), 3u);
    s->show();  // stops what still sounds
    EXPECT_TRUE(Audio::get().playing().empty());
    advance(1000);
    EXPECT_EQ(Audio::get().history().size(), 3u);
    Audio::get().reset();
}

TEST_F(SentenceTest, FillColourReachesEveryCharacter) {
    kumori::sentence::SentenceOptions o;
    o.text = "くもり";
    auto s = kumori::sentence::newSentence(o);
    s->setFillColor({10, 20, 30, 255});
    for (const auto& c : s->characters()) {
        // Red and blue are given different values, so exchanged channels would be noticed.
        EXPECT_EQ(c->fill.r, 10);
        EXPECT_EQ(c->fill.b, 30);
    }
}

}  // namespace
