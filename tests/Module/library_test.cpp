/*
 * Tests the text, time, file, debug print and picture download helpers on top of a platform
 * fixture. Several plain helpers run through tables of input and expected output, with the input
 * traced so that a failing row can be told apart. The file tests write and read below the
 * fixture's folders, and the print tests capture stderr around a call. In the download tests a
 * request stays pending in a fake HTTP transport until the test answers it, so the callback count
 * can be checked before and after the answer.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "Module/globals.hpp"
#include "Module/library.hpp"
#include "support/platform_fixture.hpp"

namespace fs = std::filesystem;
using namespace kumori;

namespace {

// A line feed gets a carriage return put before it without a look at what is already there, so
// "\r\n" comes out as %0D%0D%0A. Space turns into a plus, and even - _ . ~ are escaped. Escaping
// works byte by byte, so あ gives three escapes. The last row passes its length because the NUL
// would otherwise end the text.
TEST(UrlEncode, Cases) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"a b\n!", "a+b%0D%0A%21"},
        {"azAZ09", "azAZ09"},
        {"-_.~", "%2D%5F%2E%7E"},
        {"\r\n", "%0D%0D%0A"},
        {"", ""},
        {"  ", "++"},
        {"+%&=", "%2B%25%26%3D"},
        {"あ", "%E3%81%82"},
        {std::string("\0\xff", 2), "%00%FF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(url_encode(c.in), c.out);
    }
    // No value stays no value, which a caller can tell from the empty string that an empty input
    // gives.
    EXPECT_EQ(url_encode(std::nullopt), std::nullopt);
}

// The result is the time within the hour. Whole hours drop out: 7265 is 2 * 3600 + 65 and gives
// 1:05. Negative times count back from the full hour, so -61 becomes 3539 seconds, or 58:59.
// Fractions are cut off rather than rounded, and NaN or infinity gives 0:00.
TEST(ChangeSeconds, Cases) {
    struct Case {
        double in;
        const char* out;
    };
    const Case cases[] = {
        {1800, "30:00"}, {3599, "59:59"}, {3600, "0:00"},     {65, "1:05"},   {9, "0:09"},
        {0, "0:00"},     {-1, "59:59"},   {-61, "58:59"},     {59.5, "0:59"}, {7265, "1:05"},
        {600, "10:00"},  {NAN, "0:00"},   {INFINITY, "0:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(changeSeconds(c.in), c.out);
    }
}

// Takes what follows the last slash, then drops one ".dds" from its end, so "x/b.dds.dds" keeps
// "b.dds". Other endings stay, and a trailing slash leaves an empty name.
TEST(Basename, Cases) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"http://host/side/velmora/img/a.png", "a.png"},
        {"a.dds", "a"},
        {"x/b.dds.dds", "b.dds"},
        {"plain", "plain"},
        {"dir/", ""},
        {"a.ddsx", "a.ddsx"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        // The namespace is spelled out because the C library has a basename of its own, which
        // could make the bare name ambiguous.
        EXPECT_EQ(kumori::basename(c.in), c.out);
    }
}

// An empty prefix matches, and a text shorter than the prefix is a mismatch, not an error.
TEST(StartsWith, Cases) {
    EXPECT_TRUE(startsWith("http://x", "http://"));
    EXPECT_TRUE(startsWith("abc", ""));
    EXPECT_FALSE(startsWith("https://x", "http://"));
    EXPECT_FALSE(startsWith("ht", "http://"));
    EXPECT_TRUE(returnTrue());
}

// The write goes down to the inner list, because a copy of the outer object alone would still
// share that list and change orig too.
TEST(Deepcopy, NestedRecordsAreIndependent) {
    nlohmann::json orig = {{"a", {{"b", {1, 2}}}}, {"n", 3}};
    nlohmann::json copy = deepcopy(orig);
    copy["a"]["b"][0] = 99;
    EXPECT_EQ(orig["a"]["b"][0], 1);
    EXPECT_EQ(deepcopy(5), 5);
}

// The print takes its on or off state from globals().isDebug when initDebugPrint runs, so both
// ends of a test call it again rather than rely on what an earlier test chose.
class LibraryTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        initDebugPrint();
    }
    void TearDown() override {
        initDebugPrint();
        PlatformTest::TearDown();
    }
    // Runs fn with the debug print switched on and returns what it printed.
    template <class Fn>
    std::string printed(Fn fn) {
        globals().isDebug = true;
        initDebugPrint();
        globals().isDebug = false;  // read once: later changes do not matter
        ::testing::internal::CaptureStderr();
        // GoogleTest allows one stderr capture at a time, so fn must not start its own.
        fn();
        std::string out = ::testing::internal::GetCapturedStderr();
        initDebugPrint();  // off again
        return out;
    }
};

// A length of zero or less, or an empty class, gives an empty string.
TEST_F(LibraryTest, StringRandomDrawsFromTheClass) {
    EXPECT_EQ(string_random(0, "%l%d"), "");
    EXPECT_EQ(string_random(-3), "");
    EXPECT_EQ(string_random(10, ""), "");

    // The fixed seed makes the draw repeatable. With 3600 draws from 36 characters each is
    // expected about 100 times, so a missing one points to the class and not to chance.
    platform::Random::get().seed(7);
    std::string s = string_random(3600, "%l%d");
    ASSERT_EQ(s.size(), 3600u);
    std::set<char> seen(s.begin(), s.end());
    std::set<char> want;
    for (char c = '0'; c <= '9'; ++c) want.insert(c);
    for (char c = 'a'; c <= 'z'; ++c) want.insert(c);
    // Comparing whole sets catches both a character that never came up and one from outside the
    // class.
    EXPECT_EQ(seen, want);

    platform::Random::get().seed(7);
    EXPECT_EQ(string_random(3600, "%l%d"), s);  // the program's generator, nothing else

    // Without a class the draw covers all 256 byte values, NUL included, about 15 times each in
    // 4000 draws.
    std::string bytes = string_random(4000);
    ASSERT_EQ(bytes.size(), 4000u);
    EXPECT_EQ(std::set<char>(bytes.begin(), bytes.end()).size(), 256u);
}

TEST_F(LibraryTest, StringRandomReadsOtherClasses) {
    struct Case {
        const char* cls;
        const char* members;
    };
    // The set sorts its characters, so members must be listed in ascending order: digits before
    // letters, and % before x. The rows cover a class letter, a range mixed with a class, and a
    // doubled percent that stands for itself.
    const Case cases[] = {{"%u", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"}, {"a-c%d", "0123456789abc"}, {"%%x", "%x"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cls);
        std::string s = string_random(2000, std::string(c.cls));
        std::set<char> seen(s.begin(), s.end());
        EXPECT_EQ(std::string(seen.begin(), seen.end()), c.members);
    }
}

// A file with nothing in it gives an empty string, and only a missing one gives no value. Each
// base folder is looked up by itself: r.json in Resource is not found through the default base.
TEST_F(LibraryTest, ReadTextTellsEmptyFromMissing) {
    writeText("empty.txt", "");
    EXPECT_EQ(readText("empty.txt"), std::optional<std::string>(""));
    EXPECT_EQ(readText("missing.txt"), std::nullopt);
    writeText("r.json", "{}", BaseDir::Resource);
    EXPECT_EQ(readText("r.json", BaseDir::Resource), "{}");
    EXPECT_EQ(readText("r.json"), std::nullopt);
}

TEST_F(LibraryTest, WriteTextCreatesTheFoldersOnThePath) {
    writeText("a/b2/c/playerInfo.txt", "{\"level\":1}");
    EXPECT_TRUE(fs::is_directory(documentsDir / "a/b2/c"));
    EXPECT_EQ(readText("a/b2/c/playerInfo.txt"), "{\"level\":1}");
    // Folder names with other characters than letters and digits work too.
    writeText("save_data/x-1/f.txt", "x");
    EXPECT_EQ(readText("save_data/x-1/f.txt"), "x");
    // The second text is shorter than the first, so leftovers of the old content would show if the
    // file were not cut.
    writeText("a/b2/c/playerInfo.txt", "{}");
    EXPECT_EQ(readText("a/b2/c/playerInfo.txt"), "{}");
}

// Both writes have an impossible target, first below a plain file and then onto a folder. Neither
// may throw or damage what is already there.
TEST_F(LibraryTest, WriteTextFailureIsSilentAndHarmless) {
    writeText("file.txt", "keep");
    writeText("file.txt/inner.txt", "x");  // a file where a folder should be
    EXPECT_EQ(readText("file.txt"), "keep");
    fs::create_directory(documentsDir / "taken");
    writeText("taken", "x");
    EXPECT_TRUE(fs::is_directory(documentsDir / "taken"));
}

TEST_F(LibraryTest, WriteTextUsesTheGivenModeForNewFiles) {
    writeText("userInfo.txt", "{\"token\":\"t\"}", BaseDir::Documents, 0600);
    struct stat st {};
    ASSERT_EQ(::stat((documentsDir / "userInfo.txt").c_str(), &st), 0);
    // The mask looks at the group and other bits alone, so a umask that takes away more does not
    // fail the test.
    EXPECT_EQ(st.st_mode & 0077, 0u);
}

TEST_F(LibraryTest, DirectoriesAreCreatedAndTested) {
    EXPECT_FALSE(existsDirectory("pics"));
    createDirectory("pics");
    createDirectory("pics");  // existing: not reported
    EXPECT_TRUE(existsDirectory("pics"));
    // The same name below another base is a different folder.
    EXPECT_FALSE(existsDirectory("pics", BaseDir::Temporary));
    writeText("plain.txt", "x");
    EXPECT_FALSE(existsDirectory("plain.txt"));
}

TEST_F(LibraryTest, DeleteDocumentRemovesAndSaysSo) {
    writeText("story.txt", "[]");
    writeText("sub/info.json", "{}");
    // The text is searched for the message alone, so whatever else the print puts on the line does
    // not matter.
    EXPECT_NE(printed([] { deleteDocument("story.txt"); }).find("deleteDocument: file removed"), std::string::npos);
    EXPECT_FALSE(fs::exists(documentsDir / "story.txt"));
    // Deleting a second time reports the missing file and goes on.
    EXPECT_NE(printed([] { deleteDocument("story.txt"); }).find("deleteDocument: file does not exist"),
              std::string::npos);
    deleteDocument("info.json", "sub");
    EXPECT_FALSE(fs::exists(documentsDir / "sub/info.json"));
}

// Each death test runs its call in a child process and matches the child's stderr, so the abort
// does not end this test.
TEST_F(LibraryTest, MissingNamesFailTheirAssertions) {
    EXPECT_DEATH(existsDirectory(nullptr), "Error!: dirName is nil value");
    EXPECT_DEATH(createDirectory(nullptr), "Error!: dirName is nil value");
    EXPECT_DEATH(deleteDocument(nullptr), "Error!: docName is nil value");
}

// Sets the flag in the opposite order to printed(), after the decision, and expects no output.
TEST_F(LibraryTest, PrintIsSilentUnlessDebugWasOnAtSetUp) {
    globals().isDebug = false;
    initDebugPrint();
    globals().isDebug = true;  // too late: the print already decided
    ::testing::internal::CaptureStderr();
    debugPrintLine({"x"});
    debugPrintRecord({{"a", 1}});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(LibraryTest, PrintLineHasFileLineAndNineFields) {
    int line = 0;
    std::string out = printed([&] {
        // The number is taken one line above the print, so the two statements must stay next to
        // each other.
        line = __LINE__ + 1;
        debugPrintLine({"a", "", "c", "4", "5", "6", "7", "8", "9", "ten"});
    });
    // The tenth argument is dropped and the empty second one still takes its column.
    EXPECT_EQ(out, "library_test.cpp:" + std::to_string(line) + ":\ta\t\tc\t4\t5\t6\t7\t8\t9\n");
    out = printed([&] {
        line = __LINE__ + 1;
        debugPrintLine({"only"});
    });
    // Missing fields are filled with blanks, so one argument is followed by eight tabs.
    EXPECT_EQ(out, "library_test.cpp:" + std::to_string(line) + ":\tonly\t\t\t\t\t\t\t\t\n");
}

TEST_F(LibraryTest, PrintRecordNestsWithThePrefix) {
    nlohmann::json rec = {{"level", 3}, {"name", "くもり"}, {"rate", 0.5}, {"sub", {{"ok", true}, {"list", {7}}}}};
    int line = 0;
    std::string out = printed([&] {
        line = __LINE__ + 1;
        debugPrintRecord(rec);
    });
    // Keys come out in the order in which the JSON object sorts them, so list precedes ok although
    // it was written second. Each level indents by three spaces, and list elements are numbered
    // from 1.
    EXPECT_EQ(out, "library_test.cpp:" + std::to_string(line) +
                       ":\n"
                       "### level: 3\n"
                       "### name: くもり\n"
                       "### rate: 0.5\n"
                       "### sub\n"
                       "### {\n"
                       "###    list\n"
                       "###    {\n"
                       "###       1: 7\n"
                       "###    }\n"
                       "###    ok: true\n"
                       "### }\n");
}

class CheckDownloadTest : public LibraryTest {
protected:
    // Counts callbacks through counter(), which captures the fixture.
    int calls = 0;
    std::function<void()> counter() {
        return [this] { ++calls; };
    }
    fs::path cached(const std::string& name) const { return temporaryDir / name; }
};

// The callback comes at once, within the call, and nothing goes to the transport.
// "HTTP//host/a.png" belongs here because it has no colon.
TEST_F(CheckDownloadTest, AddressesThatAreNotWebAddressesAreUsedAsTheyAre) {
    for (const char* url : {"Images/a.png", "local://Images/a.png", "ftp://host/a.png", "HTTP//host/a.png", ""}) {
        SCOPED_TRACE(url);
        calls = 0;
        checkDownload(url, counter());
        EXPECT_EQ(calls, 1);
    }
    checkDownload("a.png");  // no callback: nothing to call
    EXPECT_TRUE(http->sent.empty());
}

TEST_F(CheckDownloadTest, DownloadOnceThenServeFromTheCache) {
    for (const std::string scheme : {"http", "https"}) {
        SCOPED_TRACE(scheme);
        calls = 0;
        http->sent.clear();
        // Both schemes map to the same cache file, so it must go before the second round or https
        // would be served from the http download.
        fs::remove(cached("banner.png"));
        const std::string url = scheme + "://127.0.0.1/side/velmora/popup/banner.png";
        checkDownload(url, counter());
        EXPECT_EQ(calls, 0);
        ASSERT_EQ(http->pending().size(), 1u);
        const auto& req = http->pending()[0].req;
        EXPECT_EQ(req.method, "GET");
        EXPECT_EQ(req.url, url);
        EXPECT_EQ(req.downloadPath, cached("banner.png").string());
        ASSERT_TRUE(http->respond(200, "PNG"));
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(platform::readFile(cached("banner.png").string()), "PNG");

        // Another address with the same file name shares the cache file.
        checkDownload("http://other.example/x/banner.png", counter());
        EXPECT_EQ(calls, 2);
        EXPECT_EQ(http->sent.size(), 1u);
    }
}

// An error status still counts as an answer: the caller is told, but the body is not kept as a
// picture.
TEST_F(CheckDownloadTest, ErrorStatusCallsBackWithoutLeavingAFile) {
    checkDownload("http://127.0.0.1/a.png", counter());
    ASSERT_TRUE(http->respond(404, "not found"));
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(fs::exists(cached("a.png")));
    checkDownload("http://127.0.0.1/a.png", counter());  // not cached: asks again
    EXPECT_EQ(http->sent.size(), 2u);
}

// Status -1 is the fake's way to report no answer, and unlike a 404 it leaves the caller uncalled.
TEST_F(CheckDownloadTest, NoAnswerNeverCallsBack) {
    checkDownload("http://127.0.0.1/a.png", counter());
    ASSERT_TRUE(http->respond(-1));
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(fs::exists(cached("a.png")));
}

// A picture larger than any the game shows, or one a silent server never finishes, is no picture.
TEST_F(CheckDownloadTest, APicturePastItsCapOrTimeIsNoPicture) {
    checkDownload("http://127.0.0.1/a.png", counter());
    ASSERT_EQ(http->pending().size(), 1u);
    EXPECT_EQ(http->pending()[0].req.timeoutMs, platform::kRequestTimeoutMs);
    // One byte over the limit is the smallest body to refuse, and status 200 does not rescue it.
    ASSERT_TRUE(http->respond(200, std::string(platform::kMaxPictureBytes + 1, 'x')));
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(fs::exists(cached("a.png")));
}

// The second call finds no cache file while the first is still pending, so it sends its own
// request and each gets its own callback.
TEST_F(CheckDownloadTest, DownloadsAreNotMerged) {
    checkDownload("http://127.0.0.1/a.png", counter());
    checkDownload("http://127.0.0.1/a.png", counter());
    EXPECT_EQ(http->pending().size(), 2u);
    http->respond(200, "1");
    http->respond(200, "2");
    EXPECT_EQ(calls, 2);
}

// The prefix goes before the file name from the address. The second call must use the same base
// and prefix to find the stored file, which is why one request serves two callbacks.
TEST_F(CheckDownloadTest, BaseAndPrefixNameTheCacheFile) {
    checkDownload("http://127.0.0.1/a.png", counter(), BaseDir::Documents, "pop_");
    ASSERT_EQ(http->pending().size(), 1u);
    EXPECT_EQ(http->pending()[0].req.downloadPath, (documentsDir / "pop_a.png").string());
    http->respond(200, "x");
    checkDownload("http://127.0.0.1/a.png", counter(), BaseDir::Documents, "pop_");
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(http->sent.size(), 1u);
}

// A last part that is empty, a dot name, or holds a slash, backslash or NUL, written plainly or
// percent-encoded, ends the call with no request and no callback. That differs from addresses that
// are not web addresses, which call back at once.
TEST_F(CheckDownloadTest, UnsafeFileNamesAreNeverUsed) {
    writeText("secret.txt", "keep");
    for (const char* url : {"http://host/", "http://host/.", "http://host/..", "http://host/%2e%2E",
                            "http://host/..%2F..%2Fdocuments%2Fsecret.txt", "http://host/a%5Cb.png",
                            "http://host/a\\b.png", "http://host/%2Fetc%2Fpasswd", "http://host/a%00.png"}) {
        SCOPED_TRACE(url);
        checkDownload(url, counter());
    }
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(http->sent.empty());
    EXPECT_EQ(readText("secret.txt"), "keep");
}

}  // namespace
