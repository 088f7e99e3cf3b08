// The built content: every asset of the table is in the resource folder with
// the right format and size, the family names follow their rules, and the
// shipped texts have the forms and lengths the screens are laid out for.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Module/assets.hpp"

namespace {

namespace assets = kumori::assets;
using nlohmann::json;

// KUMORI_CONTENT_DIR is a macro set by the build. It names the folder that holds Images, Audio and
// Json, and the table's paths are appended to it after a slash.
const std::string ResourceDir = KUMORI_CONTENT_DIR;

// Binary mode keeps the byte offsets and sizes exact for the parsers below. Only a file that
// cannot be opened gives nullopt; an empty one gives an empty string, which the parsers then
// refuse.
std::optional<std::string> slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The cast matters where char is signed: a raw 0xFF would widen to 0xFFFFFFFF and never equal the
// marker bytes tested below. There is no range check, so callers compare with the length first.
unsigned byteAt(const std::string& d, size_t i) { return static_cast<unsigned char>(d[i]); }
// Big-endian, as PNG and JPEG store their numbers: the bytes 04 70 give 0x0470 = 1136.
unsigned be16(const std::string& d, size_t i) { return byteAt(d, i) << 8 | byteAt(d, i + 1); }
unsigned be32(const std::string& d, size_t i) { return be16(d, i) << 16 | be16(d, i + 2); }

struct Size {
    int w = -1, h = -1;
};

// A PNG begins with 8 signature bytes and then the IHDR chunk: its length at 8, its type at 12,
// width at 16, height at 20. The 33 bytes asked for are the signature plus that whole chunk (4 + 4
// + 13 + 4). Checksums are not verified.
std::optional<Size> pngSize(const std::string& d) {
    static const std::string sig("\x89PNG\r\n\x1a\n", 8);
    if (d.size() < 33 || d.compare(0, 8, sig) != 0 || d.compare(12, 4, "IHDR") != 0) return std::nullopt;
    return Size{static_cast<int>(be32(d, 16)), static_cast<int>(be32(d, 20))};
}

// Hops from segment to segment after the two start bytes until a frame header gives the size.
// Anything other than 0xFF where a marker must stand, or an end without a frame, gives nullopt.
std::optional<Size> jpegSize(const std::string& d) {
    if (d.size() < 4 || byteAt(d, 0) != 0xFF || byteAt(d, 1) != 0xD8) return std::nullopt;
    size_t i = 2;
    while (i + 9 < d.size()) {
        if (byteAt(d, i) != 0xFF) return std::nullopt;
        const unsigned marker = byteAt(d, i + 1);
        // The frame markers lie in C0 to CF, but C4 (Huffman tables), C8 (reserved) and CC
        // (arithmetic conditioning) share that range and carry no size.
        const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        // After the marker, the length and one precision byte, the height comes at 5 and the width
        // at 7, so the order is the reverse of PNG's.
        if (sof) return Size{static_cast<int>(be16(d, i + 7)), static_cast<int>(be16(d, i + 5))};
        // The stored length counts its own two bytes but not the marker: a length of 16 moves on
        // by 18. Even a length of 0 advances by 2, so the loop ends.
        i += 2 + be16(d, i + 2);
    }
    return std::nullopt;
}

// Walks the MPEG audio layer III frames of the whole file; nullopt when the
// file is not a clean sequence of frames. Gives the duration in seconds.
std::optional<double> mp3Seconds(const std::string& d) {
    size_t i = 0;
    // Skips a leading ID3v2 tag. Its size is held in four bytes of 7 bits each and leaves out the
    // 10-byte tag header: 00 00 02 01 is 2 * 128 + 1 = 257, so the first frame is at 267.
    if (d.size() >= 10 && d.compare(0, 3, "ID3") == 0)
        i = 10 + ((byteAt(d, 6) & 0x7F) << 21 | (byteAt(d, 7) & 0x7F) << 14 | (byteAt(d, 8) & 0x7F) << 7 |
                  (byteAt(d, 9) & 0x7F));
    // Layer III bit rates in kbit/s by header index, for MPEG-1 and then for MPEG-2 and 2.5. The
    // rows of freqs are MPEG-1, 2 and 2.5. Index 0 is only a placeholder, since such frames are
    // refused below.
    static const int rates1[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static const int rates2[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    static const int freqs[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
    long samples = 0;
    int rate = 0, frames = 0;
    while (i + 4 <= d.size()) {
        // An ID3v1 tag is exactly the last 128 bytes. This has to come before the sync test, which
        // would take the tag for a broken frame.
        if (d.size() - i == 128 && d.compare(i, 3, "TAG") == 0) break;
        const unsigned b1 = byteAt(d, i + 1), b2 = byteAt(d, i + 2);
        if (byteAt(d, i) != 0xFF || (b1 & 0xE0) != 0xE0) return std::nullopt;
        const unsigned version = (b1 >> 3) & 3, layer = (b1 >> 1) & 3;
        const unsigned bi = b2 >> 4, fi = (b2 >> 2) & 3, pad = (b2 >> 1) & 1;
        // Refuses the reserved version, the other layers, the free bit rate (its frame length
        // can't be computed), the invalid rate 15 and the reserved frequency. It also keeps the
        // table indexes below in range.
        if (version == 1 || layer != 1 || bi == 0 || bi == 15 || fi == 3) return std::nullopt;
        const bool mpeg1 = version == 3;
        const int kbps = mpeg1 ? rates1[bi] : rates2[bi];
        rate = freqs[mpeg1 ? 0 : version == 2 ? 1 : 2][fi];
        // Frame length in bytes, rounded down, plus the padding byte: MPEG-1 at 128 kbit/s and
        // 44100 Hz gives 144000 * 128 / 44100 = 417, or 418 when padded.
        const size_t len = (mpeg1 ? 144000 : 72000) * kbps / rate + pad;
        if (i + len > d.size()) return std::nullopt;
        samples += mpeg1 ? 1152 : 576;
        ++frames;
        i += len;
    }
    // Two frames in a row are asked for because a single header could match by chance. It also
    // means rate is set before the division, where the last frame's rate stands for the whole
    // file.
    if (frames < 2) return std::nullopt;
    return static_cast<double>(samples) / rate;
}

// Characters of a UTF-8 text (what the player counts on screen).
size_t chars(const std::string& s) {
    size_t n = 0;
    // Bytes of the form 10xxxxxx continue a character, so the three bytes E3 81 82 count once.
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Returns a value, so it cannot use ASSERT. It records the failure and hands back a null or
// discarded value, which the callers' is_array or is_object check then stops on.
json loadJson(const std::string& name) {
    const auto text = slurp(ResourceDir + "/Json/" + name);
    if (!text) {
        ADD_FAILURE() << "missing " << name;
        return json();
    }
    // The false turns exceptions off: a syntax error gives a discarded value instead.
    json v = json::parse(*text, nullptr, false);
    EXPECT_FALSE(v.is_discarded()) << name << " does not parse";
    return v;
}

// ---------------------------------------------------------------- the table

TEST(AssetTable, PathsAreUniqueAndInTheirFolders) {
    std::set<std::string> seen;
    for (const auto& a : assets::all()) {
        EXPECT_TRUE(seen.insert(a.path).second) << "twice: " << a.path;
        const bool sound = a.format == assets::Format::Mp3;
        EXPECT_TRUE(a.path.starts_with(sound ? assets::AudioDir : assets::ImagesDir)) << a.path;
        // Ties format and use both ways: an MP3 must not be listed as a picture, nor a PNG or JPEG
        // as a sound.
        EXPECT_EQ(sound, a.use != assets::Use::Picture) << a.path;
    }
    EXPECT_EQ(assets::paths().size(), assets::all().size());
    EXPECT_EQ(assets::find("Images/avatar/negative_18.png")->width, 440);
    EXPECT_EQ(assets::find("Images/avatar/negative_19.png"), nullptr);
}

TEST(AssetTable, EveryPictureIsBuiltWithItsSize) {
    int checked = 0;
    for (const auto& a : assets::all()) {
        if (a.use != assets::Use::Picture) continue;
        SCOPED_TRACE(a.path);
        const auto data = slurp(ResourceDir + "/" + a.path);
        ASSERT_TRUE(data) << "not built";
        // The bytes are read as the format the table states, so a JPEG stored under a PNG entry
        // fails here.
        const auto size = a.format == assets::Format::Png ? pngSize(*data) : jpegSize(*data);
        ASSERT_TRUE(size) << "not a " << (a.format == assets::Format::Png ? "PNG" : "JPEG");
        EXPECT_EQ(size->w, a.width);
        EXPECT_EQ(size->h, a.height);
        // An empty canvas compresses to about 90 bytes plus one per 200 pixels.
        EXPECT_GT(data->size(), 100u + static_cast<size_t>(a.width) * a.height / 200) << "looks empty";
        ++checked;
    }
    // Without this, a table with no pictures would pass.
    EXPECT_GT(checked, 0);
}

TEST(AssetTable, FullScreenPicturesCoverTheCanvas) {
    for (const char* p : {"Images/bg.jpg", "Images/play/bg.jpg", "Images/story/bg.jpg", "Images/story/epilogue/13.jpg",
                          "Images/emitter/bg1.png", "Images/Default-568h@2x.png"}) {
        const auto* a = assets::find(p);
        ASSERT_NE(a, nullptr) << p;
        EXPECT_GE(a->width, 640) << p;
        EXPECT_GE(a->height, 1136) << p;
    }
    // This one is for the shorter 960-pixel screen, so it is kept out of the list above.
    EXPECT_EQ(assets::find("Images/Default@2x.png")->height, 960);
}

TEST(AssetTable, EverySoundIsAnMp3OfItsLength) {
    struct Range {
        double lo, hi;
    };
    // Shortest and longest allowed length in seconds. Picture has no entry and at() would throw
    // for it, so the loop skips pictures first.
    const std::map<assets::Use, Range> ranges = {
        {assets::Use::Music, {20.0, 60.0}}, {assets::Use::Effect, {0.1, 8.0}}, {assets::Use::Voice, {0.3, 4.0}}};
    int voices = 0;
    for (const auto& a : assets::all()) {
        if (a.use == assets::Use::Picture) continue;
        SCOPED_TRACE(a.path);
        const auto data = slurp(ResourceDir + "/" + a.path);
        ASSERT_TRUE(data) << "not built";
        const auto seconds = mp3Seconds(*data);
        ASSERT_TRUE(seconds) << "not a clean MP3 stream";
        const Range r = ranges.at(a.use);
        EXPECT_GE(*seconds, r.lo);
        EXPECT_LE(*seconds, r.hi);
        voices += a.use == assets::Use::Voice;
    }
    EXPECT_EQ(voices, assets::VoiceCount);
}

// Checks the checker: if mp3Seconds accepted everything, the test above would prove little. The
// uncut clip must pass first, so that the cut one fails because of the cut.
TEST(AssetTable, Mp3WalkRejectsBrokenStreams) {
    const auto good = slurp(ResourceDir + "/Audio/push.mp3");
    ASSERT_TRUE(good);
    ASSERT_TRUE(mp3Seconds(*good));
    EXPECT_FALSE(mp3Seconds(good->substr(0, good->size() - 7))) << "cut in the middle of a frame";
    EXPECT_FALSE(mp3Seconds("RIFF....WAVEfmt "));
    EXPECT_FALSE(mp3Seconds(""));
}

// ---------------------------------------------------------------- families

TEST(AssetFamilies, NamesFollowTheirRules) {
    struct Case {
        std::string got, want;
    };
    // Besides plain names, these pin what happens out of range: look 25 falls back to 18, epilogue
    // 3 to 13 and dislike 20 to 13.
    const Case cases[] = {
        {assets::avatarImage(1), "avatar/negative_01.png"},
        {assets::avatarImage(0), "avatar/negative_01.png"},  // below 1 counts as 1
        {assets::avatarImage(12), "avatar/negative_12.png"},
        {assets::avatarImage(25), "avatar/negative_18.png"},
        {assets::avatarPlainImage(7), "avatar/7.png"},
        {assets::albumUnlockImage(18), "album/avatar/unlock/18.png"},
        {assets::shareBannerImage(14), "share/banner/14.jpg"},
        {assets::epilogueImage(15), "story/epilogue/15.jpg"},
        {assets::epilogueImage(3), "story/epilogue/13.jpg"},  // only final looks have one
        {assets::dislikeImage(13), "director/dislike/13.png"},
        {assets::dislikeImage(20), "director/dislike/13.png"},  // the meter stops at the top
        {assets::chargeObjectImage(15), "charge/obje/15.png"},
        {assets::tutorialPageImage(4), "tutorial/bg4.png"},
        {assets::digitImage("number", '7'), "number/7.png"},
        {assets::digitImage("badge", '-'), "badge/-.png"},
        {assets::voiceClip(38), "Kiriya/38.mp3"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(AssetFamilies, LockPicturesAreSharedByRange) {
    // Looks within a range share the picture numbered after its first look: 5 and 7 both use 4,
    // while 8 has its own.
    const std::pair<int, int> cases[] = {{1, 1}, {2, 1}, {3, 1},  {4, 4},   {5, 4},   {7, 4},
                                         {8, 8}, {9, 9}, {12, 9}, {13, 13}, {16, 16}, {18, 18}};
    for (auto [look, pic] : cases)
        EXPECT_EQ(assets::albumLockImage(look), "album/avatar/lock/" + std::to_string(pic) + ".png") << look;
}

TEST(AssetFamilies, EveryFamilyMemberIsInTheTable) {
    // The naming functions leave out the top folder but the table's paths include it, so the two
    // are joined before the lookup.
    auto has = [](std::string_view dir, const std::string& name) {
        return assets::find(std::string(dir) + name) != nullptr;
    };
    for (int l = 1; l <= assets::LookCount; ++l) {
        EXPECT_TRUE(has(assets::ImagesDir, assets::avatarImage(l))) << l;
        EXPECT_TRUE(has(assets::ImagesDir, assets::avatarPlainImage(l))) << l;
        EXPECT_TRUE(has(assets::ImagesDir, assets::albumUnlockImage(l))) << l;
        EXPECT_TRUE(has(assets::ImagesDir, assets::albumLockImage(l))) << l;
        EXPECT_TRUE(has(assets::ImagesDir, assets::shareBannerImage(l))) << l;
    }
    for (int n = 1; n <= assets::DislikeCount; ++n) EXPECT_TRUE(has(assets::ImagesDir, assets::dislikeImage(n)));
    for (int n = 1; n <= assets::ChargeObjectCount; ++n)
        EXPECT_TRUE(has(assets::ImagesDir, assets::chargeObjectImage(n)));
    for (char c : std::string("0123456789-")) {
        EXPECT_TRUE(has(assets::ImagesDir, assets::digitImage("number", c))) << c;
        EXPECT_TRUE(has(assets::ImagesDir, assets::digitImage("badge", c))) << c;
    }
    for (int n = 1; n <= assets::VoiceCount; ++n) EXPECT_TRUE(has(assets::AudioDir, assets::voiceClip(n)));
}

// ---------------------------------------------------------------- texts

TEST(StoryText, RepliesHaveTheEntryForm) {
    const json list = loadJson("story.json");
    ASSERT_TRUE(list.is_array());
    EXPECT_GE(list.size(), 60u);
    std::set<std::string> actions, titles;
    for (size_t i = 0; i < list.size(); ++i) {
        const json& e = list[i];
        SCOPED_TRACE("entry " + std::to_string(i + 1));
        ASSERT_TRUE(e.is_object());
        EXPECT_EQ(e.value("id", -1), static_cast<int>(i + 1)) << "id is the position";
        for (const char* key : {"action", "response", "res_title"}) {
            // Stops the test before get<std::string>(), which throws when the value is not a
            // string.
            ASSERT_TRUE(e.contains(key) && e[key].is_string()) << key;
            EXPECT_GT(chars(e[key].get<std::string>()), 0u) << key;
        }
        ASSERT_TRUE(e.contains("is_check"));
        EXPECT_EQ(e["is_check"], 0) << "nothing is collected before play";
        if (e.contains("is_")) {
            EXPECT_TRUE(e["is_"] == 0 || e["is_"] == 1);
        }
        // Two lines on the reply panel; one line on an album row.
        EXPECT_LE(chars(e["action"]), 38u);
        EXPECT_LE(chars(e["res_title"]), 15u);
        EXPECT_LE(chars(e["response"]), 34u);  // two lines on the failure popup
        EXPECT_TRUE(actions.insert(e["action"]).second) << "same reply twice";
        EXPECT_TRUE(titles.insert(e["res_title"]).second) << "same title twice";
    }
}

// Rows of at least four elements with a text as the fourth.
void expectRows(const json& rows) {
    // An ASSERT in a helper leaves only the helper, so the calling test goes on after a failure
    // here.
    ASSERT_TRUE(rows.is_array());
    for (const json& r : rows) {
        ASSERT_TRUE(r.is_array() && r.size() >= 4) << r.dump();
        ASSERT_TRUE(r[3].is_string()) << r.dump();
        EXPECT_GT(chars(r[3].get<std::string>()), 0u) << r.dump();
    }
}

TEST(StoryText, PrologueHasItsPages) {
    const json rows = loadJson("prologue.json");
    expectRows(rows);
    EXPECT_GE(rows.size(), 8u);
}

TEST(StoryText, EveryFinalLookHasItsEnding) {
    const json rows = loadJson("epilogue.json");
    expectRows(rows);
    std::map<int, int> pages;
    for (const json& r : rows) {
        ASSERT_TRUE(r[2].is_number_integer()) << r.dump();
        const int look = r[2];
        EXPECT_TRUE(look >= 13 && look <= 18) << r.dump();
        ++pages[look];
    }
    // A look without any page reads as 0 from the map, so a missing ending is reported as well as
    // a short one.
    for (int look = 13; look <= 18; ++look) EXPECT_GE(pages[look], 6) << "look " << look;
}

TEST(StoryText, CatalogueNamesDescriptionsAndRemarks) {
    const json cat = loadJson("avatar_catalogue.json");
    ASSERT_TRUE(cat.is_object());
    ASSERT_TRUE(cat["looks"].is_array());
    // Fatal, because the loop below indexes all 18 entries.
    ASSERT_EQ(cat["looks"].size(), 18u);
    std::set<std::string> names;
    for (size_t i = 0; i < 18; ++i) {
        const json& l = cat["looks"][i];
        SCOPED_TRACE("look " + std::to_string(i + 1));
        EXPECT_EQ(l.value("id", -1), static_cast<int>(i + 1));
        // A missing field becomes an empty text, which then fails its minimum length.
        const std::string name = l.value("name", ""), detail = l.value("detail", "");
        EXPECT_GE(chars(name), 5u);
        EXPECT_LE(chars(name), 10u);
        EXPECT_GE(chars(detail), 60u);
        EXPECT_LE(chars(detail), 90u);
        EXPECT_EQ(detail.find('\n'), std::string::npos);
        EXPECT_TRUE(names.insert(name).second);
    }
    ASSERT_TRUE(cat["comment"].is_array());
    EXPECT_EQ(cat["comment"].size(), 48u);
    for (const json& c : cat["comment"]) {
        ASSERT_TRUE(c.is_string());
        EXPECT_GE(chars(c), 4u) << c;
        EXPECT_LE(chars(c), 30u) << c;
    }
}

}  // namespace
