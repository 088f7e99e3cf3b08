/*
 * Checks file storage, JSON parsing and digests against real files in a temporary folder. Writes
 * go through writeFileAtomic(), which puts the data in a temporary file and renames it over the
 * target, so the tests look at content, mode, inode and leftover names. Two tests fork child
 * processes, one to kill a writer in the middle of its work and one to obtain the id of a process
 * that has ended. Parsing and digests need no folder and use plain TEST cases.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "platform/files.hpp"
#include "support/deep_json.hpp"
#include "support/platform_fixture.hpp"

namespace fs = std::filesystem;
using platform::BaseDir;
using platform::Files;

namespace {

class FilesTest : public PlatformTest {
protected:
    std::string path(const std::string& name) const { return (dir / name).string(); }
    // Names in the folder, to see that no temporary file is left behind.
    std::vector<std::string> entries() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
        // Directory iteration has no fixed order, so the names are sorted to be comparable.
        std::sort(out.begin(), out.end());
        return out;
    }
    const fs::path& dir = temporaryDir;
};

TEST_F(FilesTest, SetDirectoryCreatesTheFolderAndResolveJoinsBelowIt) {
    std::string docs = path("a/b/documents/");
    Files::get().setDirectory(BaseDir::Documents, docs);
    EXPECT_TRUE(fs::is_directory(docs));
    // The trailing slash given above is dropped, so joining a name does not double it, and an
    // empty name yields the folder itself.
    EXPECT_EQ(Files::get().directory(BaseDir::Documents), path("a/b/documents"));
    EXPECT_EQ(Files::get().resolve(BaseDir::Documents, "x/playerInfo.txt"), path("a/b/documents/x/playerInfo.txt"));
    EXPECT_EQ(Files::get().resolve(BaseDir::Documents, ""), path("a/b/documents"));
}

TEST_F(FilesTest, ReadFileTellsEmptyFromMissing) {
    ASSERT_TRUE(platform::writeFileAtomic(path("empty.txt"), ""));
    fs::create_directory(path("folder"));
    EXPECT_EQ(platform::readFile(path("empty.txt")), std::optional<std::string>(""));
    EXPECT_EQ(platform::readFile(path("missing.txt")), std::nullopt);
    // On POSIX systems a folder can be opened for reading and fails only at the read, so that
    // error must also end in nullopt and not in an empty text.
    EXPECT_EQ(platform::readFile(path("folder")), std::nullopt);
}

TEST_F(FilesTest, WriteReplacesTheWholeContentByteForByte) {
    // The length is passed explicitly, since the text holds a zero byte at which a plain C string
    // would end.
    std::string binary("a\0b\r\n\xff", 6);
    // The first version is far longer than the second, so any rest of it left behind would show.
    ASSERT_TRUE(platform::writeFileAtomic(path("f.bin"), std::string(100000, 'x')));
    ASSERT_TRUE(platform::writeFileAtomic(path("f.bin"), binary));
    EXPECT_EQ(platform::readFile(path("f.bin")), binary);
    EXPECT_EQ(entries(), std::vector<std::string>{"f.bin"});
}

TEST_F(FilesTest, WriteCreatesTheFileWithTheGivenMode) {
    // The umask is set for the whole process and can strip bits from a new file's mode. With 022,
    // the default mode 0644 comes through whole.
    mode_t old = ::umask(022);
    ASSERT_TRUE(platform::writeFileAtomic(path("secret.txt"), "token", 0600));
    ASSERT_TRUE(platform::writeFileAtomic(path("plain.txt"), "x"));
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat(path("secret.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(path("plain.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// Writing what the file already holds leaves it as it is (no new file is
// renamed over it); any other content or mode replaces it.
TEST_F(FilesTest, WritingTheSameContentAgainLeavesTheFileAlone) {
    // A file renamed over the target brings its own inode, so an unchanged number means the file
    // was not replaced. 0 stands for a failed stat.
    auto inode = [&](const char* name) {
        struct stat st {};
        return ::stat(path(name).c_str(), &st) == 0 ? st.st_ino : ino_t{0};
    };
    ASSERT_TRUE(platform::writeFileAtomic(path("r.txt"), "{\"a\":1}"));
    const ino_t first = inode("r.txt");
    ASSERT_TRUE(platform::writeFileAtomic(path("r.txt"), "{\"a\":1}"));
    EXPECT_EQ(inode("r.txt"), first);
    struct Case {
        const char* data;
        int mode;
    };
    // Each case differs from the one before in a single respect or two: other content of equal
    // length, only the mode, one byte appended, then nothing at all.
    for (const Case& c : {Case{"{\"a\":2}", 0644}, Case{"{\"a\":2}", 0600}, Case{"{\"a\":2}x", 0600}, Case{"", 0600}}) {
        // Compared only with the direct predecessor. Old and new file exist side by side until the
        // rename, so their numbers differ, whereas an inode freed earlier may be used again.
        const ino_t before = inode("r.txt");
        ASSERT_TRUE(platform::writeFileAtomic(path("r.txt"), c.data, c.mode));
        EXPECT_NE(inode("r.txt"), before) << c.data << " " << c.mode;
        EXPECT_EQ(platform::readFile(path("r.txt")), std::string(c.data));
        struct stat st {};
        ASSERT_EQ(::stat(path("r.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, static_cast<mode_t>(c.mode));
    }
}

TEST_F(FilesTest, FailedWriteLeavesTargetAndFolderUntouched) {
    // The target is a folder: the rename fails after the data was written.
    fs::create_directory(path("taken"));
    ASSERT_TRUE(platform::writeFileAtomic(path("taken/inner.txt"), "keep"));
    EXPECT_FALSE(platform::writeFileAtomic(path("taken"), "data"));
    EXPECT_TRUE(fs::is_directory(path("taken")));
    EXPECT_EQ(platform::readFile(path("taken/inner.txt")), "keep");
    EXPECT_EQ(entries(), std::vector<std::string>{"taken"});

    // Missing parent folders make the write fail; they are not created on the way.
    EXPECT_FALSE(platform::writeFileAtomic(path("no/such/folder/f.txt"), "data"));
    EXPECT_FALSE(fs::exists(path("no")));
}

// A writer killed at any moment leaves exactly one whole version behind.
TEST_F(FilesTest, KilledWriterNeverLeavesATornFile) {
    // The versions differ in letter and in length, 3145728 against 2109497 bytes, so a mix or a
    // cut-off file matches neither. Their size also makes a kill during the write likely.
    const std::string a(3 << 20, 'A');
    const std::string b((2 << 20) + 12345, 'B');
    const std::string target = path("record.txt");
    ASSERT_TRUE(platform::writeFileAtomic(target, a));

    std::mt19937 rng(std::random_device{}());
    std::uniform_int_distribution<int> delayUs(500, 40000);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child never leaves this loop, so it cannot run on into the rest of the tests.
            // The contents alternate because repeating what the file holds would write nothing.
            for (int i = 0;; ++i) platform::writeFileAtomic(target, (i % 2) ? a : b);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(rng)));
        // SIGKILL cannot be caught, so the writer gets no chance to tidy up.
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // Confirms that the child was ended by the signal and had not exited before.
        ASSERT_TRUE(WIFSIGNALED(status));

        auto got = platform::readFile(target);
        ASSERT_TRUE(got.has_value());
        EXPECT_TRUE(*got == a || *got == b) << "torn file of " << got->size() << " bytes";
    }
}

// Interrupted writes leave their temporary files; the sweep at start takes
// those whose writer is gone (or that are old), and nothing else.
TEST_F(FilesTest, SweepRemovesOnlyStaleTemporariesOfOurWrites) {
    pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    // _exit() skips the exit handlers and buffered output inherited from the test process.
    if (gone == 0) ::_exit(0);
    // Waiting also reaps the child; until then its id would still belong to a zombie process.
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    // The parent of the test process serves as a writer that is alive.
    const std::string dead = std::to_string(gone), live = std::to_string(::getppid());
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);

    struct Case {
        std::string name;
        bool aged;
        bool removed;
    };
    // A temporary of a write is named dot, file name, process id, hex number, tmp. Partial
    // downloads carry no process id, so age alone decides for them. The names that must survive
    // because of their form are aged, so that nothing but the form protects them.
    const Case cases[] = {
        {".playerInfo.txt." + dead + ".1f2e.tmp", false, true},  // writer gone
        {".story.txt." + live + ".ab.tmp", false, false},        // writer still writing
        {".story.txt." + live + ".ac.tmp", true, true},          // writer alive, but long over
        {"sub/.userInfo.txt." + dead + ".0.tmp", false, true},   // below the folder too
        {"share.jpg.part.a1B2c3", true, true},                   // a download cut off
        {"share.jpg.part.a1B2c4", false, false},                 // a download under way
        {"playerInfo.txt", true, false},                         // ours, whole
        {".playerInfo.txt.tmp", true, false},                    // not of our form
        {".playerInfo.txt." + dead + ".xyz.tmp", true, false},
        {".." + dead + ".1.tmp", true, false},
        {"playerInfo.txt." + dead + ".1.tmp", true, false},
        {".notes." + dead + ".1.tmp.bak", true, false},
    };
    for (const auto& c : cases) {
        fs::create_directories((dir / c.name).parent_path());
        ASSERT_TRUE(platform::writeFileAtomic(path(c.name), "x"));
        // Set after the write, which stamps the file with the current time.
        if (c.aged) fs::last_write_time(dir / c.name, old);
    }
    size_t expected = 0;
    // Each true adds 1, which makes 4 for this table.
    for (const auto& c : cases) expected += c.removed;
    EXPECT_EQ(platform::sweepStaleTemporaries(dir.string()), expected);
    for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
    // A folder that does not exist counts as nothing to sweep.
    EXPECT_EQ(platform::sweepStaleTemporaries((dir / "missing").string()), 0u);
}

TEST(ParseJson, NeverThrowsOnBadInput) {
    struct Case {
        std::string text;
        bool ok;
    };
    // A bare number is a whole document, while a trailing comma, a byte that is not UTF-8 and a
    // second value after the first are refused.
    const Case cases[] = {
        {R"({"a":1,"b":[1,2]})", true},
        {"[]", true},
        {"12", true},
        {"", false},
        {"{", false},
        {"[1,]", false},
        {"\"\xff\"", false},
        {"nul", false},
        {"{} {}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(platform::parseJson(c.text).has_value(), c.ok);
    }
    EXPECT_EQ((*platform::parseJson(R"({"a":{"b":2}})"))["a"]["b"], 2);
}

// Nesting is bounded: what is read can be copied and printed without running out of stack.
TEST(ParseJson, RefusesTextsNestedDeeperThanTheBound) {
    const int n = 64;
    struct Case {
        std::string text;
        bool ok;
    };
    // Objects count as levels too: one object around 63 arrays is 64 deep and passes, around 64
    // arrays it is 65 and fails.
    const Case cases[] = {
        {deep_json::arrays(n), true},
        {deep_json::arrays(n + 1), false},
        {"{\"a\":" + deep_json::arrays(n - 1) + "}", true},
        {"{\"a\":" + deep_json::arrays(n) + "}", false},
        {deep_json::underKey("a", deep_json::kHostile), false},
        {std::string(deep_json::kHostile, '['), false},  // never closed
        {"[\"" + std::string(1000, '[') + "\"]", true},  // brackets inside a text do not count
    };
    for (const auto& c : cases) {
        // Only the first 40 characters go into the trace, as some of the texts are very long.
        SCOPED_TRACE(c.text.substr(0, 40) + " (" + std::to_string(c.text.size()) + " bytes)");
        auto j = platform::parseJson(c.text);
        EXPECT_EQ(j.has_value(), c.ok);
        if (j) {
            // What was accepted must survive printing and parsing again, so the printed form may
            // not exceed the bound either.
            EXPECT_EQ(platform::parseJson(j->dump()), j);
        }
    }
}

TEST(Digest, KnownVectors) {
    EXPECT_EQ(platform::sha1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(platform::sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(platform::sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(platform::sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Hashing has to cover the full length; stopping at the zero byte would make both digests
    // equal.
    EXPECT_NE(platform::sha256Hex(std::string("a\0b", 3)), platform::sha256Hex("a"));
}

}  // namespace
