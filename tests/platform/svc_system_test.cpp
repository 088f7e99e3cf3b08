/*
 * Checks how lifecycle notices reach their listeners, how links are handed to an outside command,
 * and how a device id is made and kept per install. Lifecycle and UrlOpener are reached through
 * get(), so a test changes shared objects rather than copies of its own. The link tests point
 * UrlOpener at a small shell script that writes down what it was given, then read that file back
 * to judge the spawn. The device id tests work on files below the fixture's documents folder and
 * compare the returned id with the file's content.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.hpp"
#include "platform/system.hpp"
#include "support/platform_fixture.hpp"

namespace fs = std::filesystem;
using platform::Lifecycle;
using platform::LifecycleEvent;
using platform::LifecycleType;
using platform::UrlOpener;

namespace {

TEST(LifecycleNames, AreTheAppEventNames) {
    EXPECT_STREQ(platform::lifecycleName(LifecycleType::Suspend), "applicationSuspend");
    EXPECT_STREQ(platform::lifecycleName(LifecycleType::Resume), "applicationResume");
    EXPECT_STREQ(platform::lifecycleName(LifecycleType::Exit), "applicationExit");
    EXPECT_STREQ(platform::lifecycleName(LifecycleType::OpenUrl), "applicationOpen");
}

using LifecycleTest = PlatformTest;

TEST_F(LifecycleTest, NotifyReachesListenersInOrderWithTheEvent) {
    std::vector<std::string> seen;
    // The id of this listener is not kept, because it stays registered for both notices. The
    // second one's id is needed for its removal below.
    Lifecycle::get().addListener([&](const LifecycleEvent& e) { seen.push_back("1:" + e.url); });
    auto second = Lifecycle::get().addListener(
        [&](const LifecycleEvent& e) { seen.push_back(std::string("2:") + platform::lifecycleName(e.type)); });
    Lifecycle::get().notify({LifecycleType::OpenUrl, "kumori://x"});
    Lifecycle::get().removeListener(second);
    // Only the first listener is left, and this event has an empty url, so the last entry is a
    // bare "1:".
    Lifecycle::get().notify({LifecycleType::Resume, ""});
    EXPECT_EQ(seen, (std::vector<std::string>{"1:kumori://x", "2:applicationOpen", "1:"}));
}

TEST_F(LifecycleTest, ListenersChangedDuringANoticeAreSafe) {
    std::vector<int> seen;
    // Both ids are captured by reference: they get their values only when addListener returns,
    // which is after the first lambda was built but before it runs.
    platform::ListenerId self = 0, later = 0;
    self = Lifecycle::get().addListener([&](const LifecycleEvent&) {
        seen.push_back(1);
        Lifecycle::get().removeListener(self);
        Lifecycle::get().removeListener(later);
        // A listener added while a notice is running must wait for the next one. The first notice
        // therefore gives {1}: 2 was removed before its turn and 3 came too late. The second adds
        // 3, since listener 1 has removed itself.
        Lifecycle::get().addListener([&](const LifecycleEvent&) { seen.push_back(3); });
    });
    later = Lifecycle::get().addListener([&](const LifecycleEvent&) { seen.push_back(2); });
    Lifecycle::get().notify({LifecycleType::Suspend, ""});
    EXPECT_EQ(seen, std::vector<int>{1});
    Lifecycle::get().notify({LifecycleType::Suspend, ""});
    EXPECT_EQ(seen, (std::vector<int>{1, 3}));
}

class UrlOpenerTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        dir = temporaryDir;
        // Stands in for xdg-open: writes its argument count and arguments.
        script = (dir / "opener").string();
        // The script writes to a temporary name and renames it at the end. output() waits only for
        // the final name to exist, so without the rename it could read a half-written file.
        std::ofstream(script) << "#!/bin/sh\n"
                                 "{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } > \"$0.out.tmp\"\n"
                                 "mv \"$0.out.tmp\" \"$0.out\"\n";
        // The file must be executable by its owner, or the spawn would fail for a reason the tests
        // are not about.
        fs::permissions(script, fs::perms::owner_all);
    }
    // Waits for the stand-in to finish (bounded, so a broken spawn fails
    // instead of hanging).
    std::string output() {
        for (int i = 0; i < 1000 && !fs::exists(script + ".out"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return platform::readFile(script + ".out").value_or("<none>");
    }
    // Our own children that exist (running or zombie).
    static std::string children() {
        // The kernel lists children per thread, so the lists of all threads are joined. An empty
        // result means that no child is left, not even a zombie.
        std::string all;
        for (const auto& t : fs::directory_iterator("/proc/self/task"))
            all += platform::readFile((t.path() / "children").string()).value_or("");
        return all;
    }
    fs::path dir;
    std::string script;
};

// An empty url is refused and leaves no entry in the opened list. A valid one counts as opened
// although no command runs, so callers see success with spawning off.
TEST_F(UrlOpenerTest, RecordsEveryUrlAndSpawnsNothingByDefault) {
    EXPECT_TRUE(UrlOpener::get().openURL("http://127.0.0.1/side/velmora/sc.php"));
    EXPECT_FALSE(UrlOpener::get().openURL(""));
    EXPECT_EQ(UrlOpener::get().opened(), std::vector<std::string>{"http://127.0.0.1/side/velmora/sc.php"});
    EXPECT_FALSE(fs::exists(script + ".out"));
}

TEST_F(UrlOpenerTest, UrlReachesTheCommandAsOneArgumentWithoutAShell) {
    // The url holds a space, quotes, a semicolon, substitutions and redirections. If a shell read
    // it, the touch could create the "pwned" file, or the argument count would differ from 1.
    const std::string url =
        "http://x/line.php?line_message=a b;touch \"" + (dir / "pwned").string() + "\" $(id) `id` | & >";
    UrlOpener::get().setSpawn(true, script);
    ASSERT_TRUE(UrlOpener::get().openURL(url));
    EXPECT_EQ(output(), "1\n" + url + "\n");
    EXPECT_FALSE(fs::exists(dir / "pwned"));
    EXPECT_EQ(UrlOpener::get().opened(), std::vector<std::string>{url});
}

TEST_F(UrlOpenerTest, FinishedChildIsReaped) {
    if (!fs::exists("/proc/self/task/" + std::to_string(::getpid()) + "/children"))
        GTEST_SKIP() << "no /proc children list";
    UrlOpener::get().setSpawn(true, script);
    ASSERT_TRUE(UrlOpener::get().openURL("http://x/"));
    // The output file shows that the child ran, but the script exits slightly after the rename.
    // The loop below therefore polls instead of checking once.
    ASSERT_NE(output(), "<none>");
    std::string left = children();
    for (int i = 0; i < 1000 && !left.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        left = children();
    }
    EXPECT_EQ(left, "") << "child not reaped";
}

TEST_F(UrlOpenerTest, RefusedSpawnsReportFalse) {
    UrlOpener::get().setSpawn(true, (dir / "no-such-command").string());
    // A failed start returns false, yet the url had passed the checks and stays in the opened
    // list. "--help" is stopped earlier and appears only in the refused list.
    EXPECT_FALSE(UrlOpener::get().openURL("http://x/"));
    UrlOpener::get().setSpawn(true, script);
    EXPECT_FALSE(UrlOpener::get().openURL("--help"));  // would be read as an option
    // Absence cannot be waited for, so a wrongly started script gets 50 ms to leave its file
    // before the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(fs::exists(script + ".out"));
    EXPECT_EQ(UrlOpener::get().opened(), (std::vector<std::string>{"http://x/"}));
    EXPECT_EQ(UrlOpener::get().refused(), (std::vector<std::string>{"--help"}));
}

// An ad page's link could name any scheme: only the listed ones reach the system.
TEST_F(UrlOpenerTest, OnlyTheListedSchemesReachTheSystem) {
    struct Case {
        const char* url;
        bool opened;
    };
    const Case cases[] = {
        {"http://x/", true},
        {"HTTPS://x/store", true},
        {"line://msg/text/a", true},
        {"twitter://post?message=a", true},
        {"market://details?id=a", true},
        {"itms-apps://itunes.apple.com/app/id1", true},
        {"file:///etc/passwd", false},
        {"FILE:///home", false},
        {"javascript:alert(1)", false},
        {"ssh://host", false},
        {"/etc/passwd", false},
        {"x/y:z", false},
        {":http://x", false},
        {"1http://x", false},
        {"-http://x", false},
    };
    UrlOpener::get().setSpawn(true, script);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // The lists must start empty, since the sizes below count one case only. Spawning is then
        // set again, so the case does not depend on what the reset does to it.
        UrlOpener::get().reset();
        UrlOpener::get().setSpawn(true, script);
        // A file left by the previous case would make output() return at once with the old url.
        fs::remove(script + ".out");
        EXPECT_EQ(UrlOpener::get().openURL(c.url), c.opened);
        EXPECT_EQ(UrlOpener::get().opened().size(), c.opened ? 1u : 0u);
        EXPECT_EQ(UrlOpener::get().refused().size(), c.opened ? 0u : 1u);
        if (c.opened) {
            EXPECT_EQ(output(), std::string("1\n") + c.url + "\n");
        }
    }
    // A list of its own replaces the default one; an empty one keeps it.
    UrlOpener::get().setSchemes({"HTTPS", "x-game"});
    // The scheme given as "HTTPS" is kept in lower case. With the list replaced, plain http is
    // refused although the default list accepts it.
    EXPECT_EQ(UrlOpener::get().schemes(), (std::vector<std::string>{"https", "x-game"}));
    UrlOpener::get().setSpawn(false);
    EXPECT_FALSE(UrlOpener::get().openURL("http://x/"));
    EXPECT_TRUE(UrlOpener::get().openURL("x-game://a"));
    UrlOpener::get().setSchemes({});
    EXPECT_EQ(UrlOpener::get().schemes(), UrlOpener::defaultSchemes());
}

}  // namespace

namespace {

// Accepts the 8-4-4-4-12 layout with version digit 4 at index 14 and variant 8, 9, A or B at index
// 19. A lower-case variant letter fails, while other hex digits may have either case.
bool looksLikeUuid4(const std::string& id) {
    if (id.size() != 36) return false;
    for (size_t i = 0; i < id.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // The cast matters because isxdigit is undefined for negative values, which a plain char
        // can hold.
        if (dash ? id[i] != '-' : !std::isxdigit(static_cast<unsigned char>(id[i]))) return false;
    }
    return id[14] == '4' && std::string("89AB").find(id[19]) != std::string::npos;
}

using DeviceIdTest = PlatformTest;

TEST_F(DeviceIdTest, EachInstallMakesItsOwnIdOnceAndKeepsIt) {
    const std::string a = (documentsDir / "device_id.txt").string();
    const std::string first = platform::installDeviceId(a);
    EXPECT_TRUE(looksLikeUuid4(first)) << first;
    EXPECT_EQ(platform::readFile(a), first);
    EXPECT_EQ(platform::installDeviceId(a), first) << "kept, not made again";

    // A second folder plays the part of a second install, since the id depends on the file it is
    // kept in.
    fs::create_directories(documentsDir / "other");
    const std::string other = platform::installDeviceId((documentsDir / "other" / "device_id.txt").string());
    EXPECT_TRUE(looksLikeUuid4(other));
    EXPECT_NE(other, first) << "another install, another id";
}

TEST_F(DeviceIdTest, AKeptIdIsReadAsItIsAndABrokenOneIsReplaced) {
    const std::string file = (documentsDir / "device_id.txt").string();
    struct Case {
        std::string content;
        std::string want;
    };  // want "" = a new id
    // A trailing newline is dropped from a usable id. Empty text, inner spaces, 129 characters, a
    // NUL byte and JSON punctuation each lead to a new id. The NUL case passes its length 3, or
    // the string would end after "a".
    const Case cases[] = {
        {"8D0E5B0C-3F5A-4C2B-9E1D-7A6B5C4D3E2F", "8D0E5B0C-3F5A-4C2B-9E1D-7A6B5C4D3E2F"},
        {"android-id_1.2:3\n", "android-id_1.2:3"},
        {"", ""},
        {"\n", ""},
        {"two words", ""},
        {std::string(129, 'a'), ""},
        {std::string("a\0b", 3), ""},
        {"{\"id\":1}", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        ASSERT_TRUE(platform::writeFileAtomic(file, c.content));
        const std::string id = platform::installDeviceId(file);
        if (c.want.empty()) {
            EXPECT_TRUE(looksLikeUuid4(id)) << id;
            EXPECT_EQ(platform::readFile(file), id) << "the new id is kept";
        } else {
            EXPECT_EQ(id, c.want);
        }
    }
}

TEST_F(DeviceIdTest, AnIdThatCannotBeKeptStillServesThisRun) {
    // The parent folder does not exist and is not created, so the write fails. The caller still
    // gets a well-formed id, but with no file a later run could not find it again.
    const std::string file = (documentsDir / "missing-folder" / "device_id.txt").string();
    const std::string id = platform::installDeviceId(file);
    EXPECT_TRUE(looksLikeUuid4(id));
    EXPECT_FALSE(fs::exists(file));
}

}  // namespace
