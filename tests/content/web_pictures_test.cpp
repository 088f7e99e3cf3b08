// The browser page's split of the resources (tools/web_pictures.py): what it
// preloads must answer the layout's size questions as the whole pictures do,
// and what it serves must be the pictures themselves.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "platform/display.hpp"

namespace fs = std::filesystem;

namespace {

// A missing file reads as an empty string, so a comparison with the expected bytes fails rather
// than throwing.
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Creates the subfolders in names such as Images/big.png. The temporary stream closes at the end
// of the statement, so the bytes are written before the script is run.
void writeAll(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// The braces build the string from exactly four characters, so zero bytes are kept: 640 becomes 00
// 00 02 80.
std::string be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

std::string be16(int v) { return {char(v >> 8), char(v)}; }

// A PNG of the given size: signature, IHDR, a body of `body` bytes, IEND.
std::string png(uint32_t w, uint32_t h, size_t body) {
    // Only the header is meaningful: the body is filler rather than compressed data, and the
    // checksums are zero. That suits code that reads sizes, but no decoder could make a picture of
    // it.
    std::string s("\x89PNG\r\n\x1a\n", 8);
    s += be32(13) + "IHDR" + be32(w) + be32(h) + std::string("\x08\x06\x00\x00\x00", 5) + be32(0);
    s += be32(uint32_t(body)) + "IDAT" + std::string(body, 'x') + be32(0);
    s += be32(0) + "IEND" + be32(0);
    return s;
}

// The length field counts itself but not the marker, hence the + 2: a payload of 14 bytes is
// stored as 16.
std::string segment(int marker, const std::string& payload) {
    return std::string{char(0xFF), char(marker)} + be16(int(payload.size()) + 2) + payload;
}

// A JPEG: the segments before the frame, the frame (SOFn), a scan of `body` bytes.
std::string jpeg(int w, int h, int sof, const std::string& before, size_t body) {
    std::string s{char(0xFF), char(0xD8)};
    s += before;
    // Height goes before width in a frame header. The explicit lengths of the literals here and in
    // the scan keep their zero bytes, which would otherwise end the string.
    s += segment(sof, std::string("\x08", 1) + be16(h) + be16(w) + std::string("\x01\x01\x11\x00", 4));
    s += segment(0xDA, std::string("\x01\x01\x00\x00\x3f\x00", 6));
    s += std::string(body, 'y') + std::string{char(0xFF), char(0xD9)};
    return s;
}

// Each test works in a temporary folder of its own, named after the test. SetUp clears it first,
// in case an earlier run stopped before TearDown; the script's output goes to preload and served
// beside the input.
class WebPictures : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() /
               ("kumori-web-pictures-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "res");
    }
    void TearDown() override { fs::remove_all(root); }

    // Runs the script through the shell and returns the status of std::system, which the tests
    // only compare with 0. The paths are quoted, while more is not, so that it can carry several
    // options.
    int split(const fs::path& res, int keepBelow = 1024, const std::string& keep = "Images/launch.png",
              const std::string& more = "") {
        const std::string cmd = std::string(KUMORI_PYTHON3) + " " + KUMORI_WEB_PICTURES + " '" + res.string() + "' '" +
                                (root / "preload").string() + "' '" + (root / "served").string() + "' --keep-below " +
                                std::to_string(keepBelow) + " --keep '" + keep + "' " + more;
        return std::system(cmd.c_str());
    }

    // Maps each served picture's relative path to an array: width, height, version and, where a
    // WebP copy is served, that copy's name. Parsing throws if the script wrote no manifest.
    nlohmann::json manifest() { return nlohmann::json::parse(readAll(root / "preload" / "pictures.json")); }

    fs::path root;
};

// For a case that is not served, w and h are not compared and stay 0.
struct Case {
    const char* name;
    std::string bytes;
    bool served;  // fetched on use, else preloaded whole
    int w, h;
};

TEST_F(WebPictures, LargerPicturesAreServedAndTheirHeadersKeepTheirSize) {
    const std::string exif = segment(0xE1, "Exif" + std::string(300, 'e'));
    // The 4000 and 3000 byte bodies put files over the 1024 limit of split, while small.png is
    // only 67 bytes. The JPEGs vary the frame marker (C0, C1, C2) and what stands before it, so
    // finding the size takes a real walk through the segments.
    const std::vector<Case> cases = {
        {"Images/big.png", png(640, 1136, 4000), true, 640, 1136},
        {"Images/small.png", png(16, 8, 10), false, 16, 8},
        // Named to be kept: preloaded whole however large.
        {"Images/launch.png", png(640, 1136, 4000), false, 640, 1136},
        {"Images/baseline.jpg", jpeg(320, 240, 0xC0, segment(0xE0, "JFIF" + std::string(10, 'j')), 3000), true, 320,
         240},
        {"Images/progressive.jpg", jpeg(700, 35, 0xC2, exif, 3000), true, 700, 35},
        // Fill bytes before a marker.
        {"Images/fill.jpeg", jpeg(9, 1000, 0xC1, std::string{char(0xFF), char(0xFF)} + exif.substr(1), 3000), true, 9,
         1000},
        // Not a picture whose size the layout could read: kept whole, as it is.
        {"Images/broken.png", "\x89PNG but not one" + std::string(3000, 'z'), false, 0, 0},
        {"Images/scan-first.jpg", std::string{char(0xFF), char(0xD8)} + segment(0xDA, "x") + std::string(3000, 'q'),
         false, 0, 0},
        {"Json/story.json", "{\"a\":" + std::string(3000, '1') + "}", false, 0, 0},
        {"Audio/home.mp3", std::string(5000, 'm'), false, 0, 0},
    };
    for (const auto& c : cases) writeAll(root / "res" / c.name, c.bytes);
    ASSERT_EQ(split(root / "res"), 0);
    const auto listed = manifest();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path pre = root / "preload" / "res" / c.name;
        // Every resource must have a file under preload, either whole or cut down to a header.
        ASSERT_TRUE(fs::is_regular_file(pre));
        EXPECT_EQ(listed.contains(c.name), c.served);
        EXPECT_EQ(fs::exists(root / "served" / c.name), c.served);
        if (!c.served) {
            EXPECT_EQ(readAll(pre), c.bytes);
            continue;
        }
        EXPECT_EQ(readAll(root / "served" / c.name), c.bytes);
        // In progressive.jpg the frame header ends 323 bytes in (2 + 308 + 13), behind the Exif
        // segment, so a copy holding the size still fits below this limit.
        EXPECT_LT(fs::file_size(pre), 512u);
        const auto size = platform::readImageHeaderSize(pre.string());
        ASSERT_TRUE(size.has_value());
        EXPECT_EQ(*size, (std::pair<int, int>{c.w, c.h}));
        // The cut copy must give the same answer as the whole file through the same reader.
        EXPECT_EQ(platform::readImageHeaderSize((root / "res" / c.name).string()), size);
        EXPECT_EQ(listed[c.name][0], c.w);
        EXPECT_EQ(listed[c.name][1], c.h);
    }
}

TEST_F(WebPictures, AChangedPictureGetsANewVersionAndARemovedOneLeaves) {
    writeAll(root / "res" / "a.png", png(10, 10, 3000));
    writeAll(root / "res" / "b.png", png(20, 20, 3000));
    ASSERT_EQ(split(root / "res"), 0);
    const std::string before = manifest()["a.png"][2];
    // The file time shows whether a run rewrote its output, so it is taken before the run that
    // should change nothing.
    const auto stamp = fs::last_write_time(root / "preload" / "stamp");

    // Nothing changed: nothing rewritten (the program is not linked again).
    ASSERT_EQ(split(root / "res"), 0);
    EXPECT_EQ(fs::last_write_time(root / "preload" / "stamp"), stamp);

    // The picture stays 10 by 10 and grows by one byte, so the new version cannot come from its
    // dimensions.
    writeAll(root / "res" / "a.png", png(10, 10, 3001));
    fs::remove(root / "res" / "b.png");
    ASSERT_EQ(split(root / "res"), 0);
    const auto after = manifest();
    EXPECT_NE(after["a.png"][2].get<std::string>(), before);
    EXPECT_FALSE(after.contains("b.png"));
    EXPECT_FALSE(fs::exists(root / "served" / "b.png"));
    EXPECT_FALSE(fs::exists(root / "preload" / "res" / "b.png"));
    EXPECT_EQ(readAll(root / "served" / "a.png"), png(10, 10, 3001));
}

TEST_F(WebPictures, NoResourcesIsAnError) { EXPECT_NE(split(root / "missing"), 0); }

// For the phone's network: pictures served as WebP where that is lighter,
// sounds served with only their first bytes preloaded.
TEST_F(WebPictures, LighterCopiesAndSoundsAreServed) {
    const fs::path res = KUMORI_CONTENT_DIR;
    const std::string launch = "Images/Default-568h@2x.png";
    ASSERT_TRUE(fs::is_regular_file(res / launch));
    // A real picture is needed for the WebP case, since the bodies made by png() cannot be
    // decoded.
    writeAll(root / "res" / launch, readAll(res / launch));
    // Not a picture Pillow reads, but with a header the layout reads: served as it is.
    writeAll(root / "res" / "Images/odd.png", png(30, 20, 3000));
    const std::string music = "ID3" + std::string(5000, 'm');
    writeAll(root / "res" / "Audio/home.mp3", music);
    writeAll(root / "res" / "Audio/tiny.mp3", "ID3x");
    ASSERT_EQ(split(root / "res", 0, "", "--webp 85 --sounds"), 0);
    const auto pictures = manifest();

    ASSERT_TRUE(pictures.contains(launch));
    ASSERT_EQ(pictures[launch].size(), 4u);
    EXPECT_EQ(pictures[launch][3], launch + ".webp");
    const std::string webp = readAll(root / "served" / (launch + ".webp"));
    EXPECT_EQ(webp.substr(0, 4), "RIFF");
    EXPECT_EQ(webp.substr(8, 4), "WEBP");
    // A WebP file is a RIFF container: the letters RIFF, four size bytes, then WEBP at offset 8.
    // The copy has to weigh less than half the original, which is then not served at all.
    EXPECT_LT(webp.size(), fs::file_size(res / launch) / 2);
    EXPECT_FALSE(fs::exists(root / "served" / launch));
    EXPECT_EQ(platform::readImageHeaderSize((root / "preload" / "res" / launch).string()),
              (std::pair<int, int>{640, 1136}));

    ASSERT_TRUE(pictures.contains("Images/odd.png"));
    // Three elements and no fourth: no copy was made, so the page fetches the picture under its
    // own name.
    EXPECT_EQ(pictures["Images/odd.png"].size(), 3u);
    EXPECT_EQ(readAll(root / "served" / "Images/odd.png"), png(30, 20, 3000));

    const auto sounds = nlohmann::json::parse(readAll(root / "preload" / "sounds.json"));
    ASSERT_TRUE(sounds.contains("Audio/home.mp3"));
    // The list keeps the full length, 5003 bytes here, because the preloaded file holds only the
    // first 64.
    EXPECT_EQ(sounds["Audio/home.mp3"][0], music.size());
    EXPECT_EQ(readAll(root / "served" / "Audio/home.mp3"), music);
    EXPECT_EQ(readAll(root / "preload" / "res" / "Audio/home.mp3"), music.substr(0, 64));
    // Too small to be worth a fetch.
    EXPECT_FALSE(sounds.contains("Audio/tiny.mp3"));
    EXPECT_EQ(readAll(root / "preload" / "res" / "Audio/tiny.mp3"), "ID3x");

    // Nothing changed: nothing made again.
    const auto stamp = fs::last_write_time(root / "preload" / "stamp");
    // The options must match the first run's, so that nothing but unchanged input is being tested.
    ASSERT_EQ(split(root / "res", 0, "", "--webp 85 --sounds"), 0);
    EXPECT_EQ(fs::last_write_time(root / "preload" / "stamp"), stamp);
    // The WebP quality scale ends at 100, so the script must refuse 101 with a failing status.
    EXPECT_NE(split(root / "res", 0, "", "--webp 101"), 0);
}

// The game's own pictures: every one the page fetches answers its size from
// the preloaded header as from the whole file.
TEST_F(WebPictures, TheGamesPicturesKeepTheirSizes) {
    const fs::path res = KUMORI_CONTENT_DIR;
    ASSERT_TRUE(fs::is_directory(res / "Images"));
    ASSERT_EQ(split(res, 8192), 0);
    const auto listed = manifest();
    // An empty manifest would let the loop below pass without checking a picture.
    EXPECT_GT(listed.size(), 0u);
    for (const auto& [rel, entry] : listed.items()) {
        SCOPED_TRACE(rel);
        const auto whole = platform::readImageHeaderSize((res / rel).string());
        ASSERT_TRUE(whole.has_value());
        EXPECT_EQ(platform::readImageHeaderSize((root / "preload" / "res" / rel).string()), whole);
        EXPECT_EQ(entry[0], whole->first);
        EXPECT_EQ(entry[1], whole->second);
        // No WebP option was given, so each picture is served under its own name and at its full
        // length.
        EXPECT_EQ(fs::file_size(root / "served" / rel), fs::file_size(res / rel));
    }
}

}  // namespace
