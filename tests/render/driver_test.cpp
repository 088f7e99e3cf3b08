// The headless driver's commands, in process and as a program.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>

#include "platform/alert.hpp"
#include "platform/driver/app.hpp"
#include "platform/driver/driver.hpp"
#include "platform/driver/settings.hpp"
#include "platform/media/fonts.hpp"
#include "platform/services/web_view.hpp"
#include "platform/system.hpp"
#include "platform/text_input.hpp"
#include "support/platform_fixture.hpp"

using namespace platform;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Gives each test a Driver of its own on top of the fixture's platform. run() passes one command
// line to execute() and returns its JSON answer, where "ok" tells success and "error" holds the
// reason for a refusal.
class DriverTest : public PlatformTest {
protected:
    driver::Driver d;

    void SetUp() override {
        PlatformTest::SetUp();
        // Text needs fonts and measuring hooks before it has a size, and tap-text aims by that
        // size. A failed assertion here keeps the test body from running.
        ASSERT_TRUE(media::initFonts());
        media::installMeasureHooks();
    }
    void TearDown() override {
        // Providers are registered outside the Driver object and would outlive it. Most tests
        // never add these two names, so removing an absent one has to be harmless.
        driver::removeStateProvider("game");
        driver::removeStateProvider("broken");
        PlatformTest::TearDown();
    }
    json run(const std::string& line) { return d.execute(line); }
};

}  // namespace

TEST_F(DriverTest, MalformedCommandsAreClearErrors) {
    // Each is refused without running anything.
    int frames = 0;
    // Counts frames, so that a wait which reports an error but still runs is noticed.
    Runtime::get().addEnterFrame([&](const FrameEvent&) { ++frames; });
    // Covers unknown names, missing and surplus words, signs where none is allowed, half-read
    // numbers such as "2e", hex, decimal commas, nan and inf, values out of range, unknown paths
    // and an unclosed quote.
    const char* lines[] = {"bogus",           "wait",
                           "wait abc",        "wait -5",
                           "wait 1e12",       "wait-net 99999",
                           "wait 1 2",        "tap 1",
                           "tap x 2",         "tap 1 2e",
                           "touch push 1 2",  "touch began 1",
                           "alert-press 1",   "alert extra",
                           "clock +x",        "clock",
                           "tap-text",        "dump nowhere",
                           "dump root/7",     "screenshot",
                           "wait-net abc",    "quit now",
                           "wait +5",         "wait nan",
                           "wait inf",        "tap 1,5 2",
                           "tap 0x10 2",      "type",
                           "type \"unclosed", "key",
                           "key escape",      "key return extra"};
    for (const char* line : lines) {
        const json r = run(line);
        // The default is true, so an answer without "ok" fails the test instead of passing as a
        // refusal.
        EXPECT_EQ(r.value("ok", true), false) << line;
        EXPECT_FALSE(r.value("error", "").empty()) << line;
    }
    // "quit now" is among the refused lines, and a refused quit must not end the session.
    EXPECT_FALSE(d.quitRequested());
    EXPECT_EQ(frames, 0);
}

TEST_F(DriverTest, WaitMovesTheVirtualClockByWholeFrames) {
    int frames = 0;
    Runtime::get().addEnterFrame([&](const FrameEvent&) { ++frames; });
    const double before = Clock::get().monotonicMs();
    EXPECT_TRUE(run("wait 1000")["ok"]);
    // 60 frames for 1000 ms make a frame 16.67 ms long. That is not a whole number, hence the
    // small tolerance on the clock below.
    EXPECT_EQ(frames, 60);
    EXPECT_NEAR(Clock::get().monotonicMs() - before, 1000, 1e-6);
    const int64_t wall = Clock::get().wallSeconds();
    // A leading sign moves the wall clock by that many seconds, while a bare number sets it.
    // Neither may run frames, so the count is still 60 at the end.
    EXPECT_TRUE(run("clock +3600")["ok"]);
    EXPECT_EQ(Clock::get().wallSeconds(), wall + 3600);
    EXPECT_EQ(run("clock 1700000000")["wallClock"], 1700000000);
    EXPECT_EQ(frames, 60) << "clock runs no frames";
}

// The wall clock stays within the years 1 to 9999; what would leave them is a
// clear error that changes nothing (no overflow of the clock's arithmetic).
TEST_F(DriverTest, ClockRefusesWhatDoesNotFit) {
    struct Case {
        const char* line;
        bool ok;
        std::optional<int64_t> wallAfter;
    };  // nullopt: unchanged
    // The order matters, because each case starts from the clock the previous one left. After
    // 253402300799, the last second allowed, "+1" is refused and "+0" accepted. Later 1700000000 +
    // 3600 gives 1700003600, with a refused huge step between them that must change nothing.
    const Case cases[] = {
        {"clock 9223372036854775807", false, std::nullopt},
        {"clock +9223372036854775807", false, std::nullopt},
        {"clock -9223372036854775808", false, std::nullopt},
        {"clock 9223372036854775808", false, std::nullopt},
        {"clock 253402300800", false, std::nullopt},
        {"clock -62135596801", false, std::nullopt},
        {"clock 253402300799", true, 253402300799},
        {"clock +1", false, std::nullopt},
        {"clock +0", true, 253402300799},
        {"clock -62135596800", true, -62135596800},
        {"clock 1700000000", true, 1700000000},
        {"clock +9223372036854775807", false, std::nullopt},
        {"clock +3600", true, 1700003600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const int64_t before = Clock::get().wallSeconds();
        const json r = run(c.line);
        // The default is the opposite of what is wanted, so a missing "ok" fails in both
        // directions.
        EXPECT_EQ(r.value("ok", !c.ok), c.ok) << r.dump();
        if (!c.ok) {
            EXPECT_FALSE(r.value("error", "").empty());
        }
        // A refused command must leave the value read just before it.
        EXPECT_EQ(Clock::get().wallSeconds(), c.wallAfter.value_or(before));
    }
}

TEST_F(DriverTest, TapTextTapsTheCentreOfTheText) {
    TextOptions o;
    o.text = "はじめる";
    o.x = 200;
    o.y = 700;
    o.fontSize = 30;
    // The button shares its centre with the text and lies under it. The text has no listener, so
    // the tap aimed at the text arrives at the button.
    auto button = newRect(nullptr, 200, 700, 300, 100);
    std::vector<std::pair<double, double>> taps;
    std::vector<TouchPhase> phases;
    button->addTap([&](const TapEvent& e) {
        taps.push_back({e.x, e.y});
        return true;
    });
    button->addTouch([&](const TouchEvent& e) {
        phases.push_back(e.phase);
        return true;
    });
    newText(nullptr, o);
    const json r = run("tap-text はじめる");
    ASSERT_TRUE(r["ok"]) << r.dump();
    ASSERT_EQ(taps.size(), 1u);
    EXPECT_NEAR(taps[0].first, 200, 1);
    EXPECT_NEAR(taps[0].second, 700, 1);
    // One tap command must give a complete touch, Began then Ended, and not only the tap event.
    EXPECT_EQ(phases, (std::vector<TouchPhase>{TouchPhase::Began, TouchPhase::Ended}));
    EXPECT_TRUE(run("tap-text \"はじめる\"")["ok"]);
    EXPECT_EQ(taps.size(), 2u);
    const json missing = run("tap-text おわる");
    EXPECT_FALSE(missing["ok"]);
    // The count stays at 2: a text that is not found must not cause a tap at some default place.
    EXPECT_EQ(taps.size(), 2u);
    // Hidden texts are not tapped.
    Stage::get().findText("はじめる")->isVisible = false;
    EXPECT_FALSE(run("tap-text はじめる")["ok"]);
}

// Moving objects (the charge screen's potions) are tapped where they are now.
TEST_F(DriverTest, TapNameTapsTheTopMostVisibleObjectOfThatName) {
    auto below = newRect(nullptr, 100, 100, 60, 60);
    below->name = "potion:a";
    // The group's offset is added to the child's: 300 + 20 and 500 + 40 give the expected 320,
    // 540. A tap that ignored the group would land at 20, 40.
    auto group = newGroup(nullptr);
    group->x = 300;
    group->y = 500;
    auto top = newRect(group.get(), 20, 40, 60, 60);
    top->name = "potion:a";
    auto other = newRect(nullptr, 500, 900, 60, 60);
    other->name = "potion:b";
    std::vector<std::pair<double, double>> taps;
    // The three objects lie apart and report to one list, so the recorded position tells which of
    // them was hit.
    for (auto& r : {below, top, other})
        r->addTap([&](const TapEvent& e) {
            taps.push_back({e.x, e.y});
            return true;
        });

    // The coordinates are compared only when ok is true. Refused cases carry zeros that are not
    // read.
    struct Case {
        const char* line;
        bool ok;
        double x, y;
    };
    const Case cases[] = {
        {"tap-name potion:a", true, 320, 540},  // the later (upper) one, in its group's place
        {"tap-name \"potion:b\"", true, 500, 900}, {"tap-name potion:c", false, 0, 0}, {"tap-name", false, 0, 0},
        {"tap-name \"potion:a", false, 0, 0},
    };
    for (const Case& c : cases) {
        taps.clear();
        const json r = run(c.line);
        ASSERT_EQ(r.value("ok", false), c.ok) << c.line << " " << r.dump();
        if (!c.ok) {
            EXPECT_TRUE(taps.empty()) << c.line;
            EXPECT_FALSE(r.value("error", "").empty()) << c.line;
            continue;
        }
        ASSERT_EQ(taps.size(), 1u) << c.line;
        EXPECT_NEAR(taps[0].first, c.x, 1) << c.line;
        EXPECT_NEAR(taps[0].second, c.y, 1) << c.line;
        // The answer also reports where it tapped, so a script can see the place chosen.
        EXPECT_NEAR(r["x"].get<double>(), c.x, 1) << c.line;
    }
    // Hidden, the lower one of that name is tapped.
    top->isVisible = false;
    taps.clear();
    ASSERT_TRUE(run("tap-name potion:a")["ok"]);
    ASSERT_EQ(taps.size(), 1u);
    EXPECT_NEAR(taps[0].first, 100, 1);
    // Zero alpha counts as hidden just like isVisible = false. With both objects of that name
    // hidden, the command fails instead of tapping something unseen.
    below->alpha = 0;
    EXPECT_FALSE(run("tap-name potion:a")["ok"]);
}

TEST_F(DriverTest, DumpGivesBoundsInContentUnits) {
    auto g = newGroup();
    g->name = "menu";
    g->x = 100;
    g->y = 50;
    // A rect's x and y are its centre. With the group at 100, 50 the centre is 120, 60, and half
    // of 40 by 20 on each side gives 100 to 140 and 50 to 70.
    auto r = newRect(g.get(), 20, 10, 40, 20);
    r->name = "box";
    r->alpha = 0.5;
    r->isHitTestable = true;
    const json all = run("dump");
    ASSERT_TRUE(all["ok"]);
    // Children are listed by position: the group is the first child of the root and the box the
    // first child of the group.
    const json& box = all["root"]["children"][0]["children"][0];
    EXPECT_EQ(box["type"], "rect");
    EXPECT_EQ(box["bounds"]["xMin"], 100);
    EXPECT_EQ(box["bounds"]["yMin"], 50);
    EXPECT_EQ(box["bounds"]["xMax"], 140);
    EXPECT_EQ(box["bounds"]["yMax"], 70);
    EXPECT_EQ(box["alpha"], 0.5);
    EXPECT_EQ(box["hitTestable"], true);
    // A path step may be a name or a zero-based index. Both must lead to the same node with the
    // same content as in the full dump.
    EXPECT_EQ(run("dump root/menu/box")["node"], box);
    EXPECT_EQ(run("dump root/0/0")["node"], box);
}

TEST_F(DriverTest, AlertIsReadAndPressedThroughTheDriver) {
    // With no dialog open the field is null, while the command itself still succeeds. The same
    // holds again after a button was pressed.
    EXPECT_TRUE(run("alert")["alert"].is_null());
    int pressed = 0;
    Alerts::get().show("通信エラー", "もう一度お試しください", {"閉じる", "再試行"}, [&](int i) { pressed = i; });
    const json a = run("alert");
    EXPECT_EQ(a["alert"]["title"], "通信エラー");
    EXPECT_EQ(a["alert"]["buttons"], json::array({"閉じる", "再試行"}));
    // Buttons are numbered from 1, so 3 is beyond the two shown. The refusal must neither call the
    // handler nor close the dialog, or the press of 2 below would fail.
    EXPECT_FALSE(run("alert-press 3")["ok"]);
    EXPECT_EQ(pressed, 0);
    EXPECT_TRUE(run("alert-press 2")["ok"]);
    EXPECT_EQ(pressed, 2);
    EXPECT_TRUE(run("alert")["alert"].is_null());
    // The dialog's own buttons work through tap-text too.
    Alerts::get().show("もう一度", "", {"OK"}, [&](int i) { pressed = 10 + i; });
    EXPECT_TRUE(run("tap-text OK")["ok"]);
    // The only button is number 1, so the handler stores 10 + 1. The different sum tells this
    // dialog's call from the first one's.
    EXPECT_EQ(pressed, 11);
}

TEST_F(DriverTest, StateHasTheSceneAndTheProvidersSections) {
    driver::addStateProvider("game", [] { return json{{"playerInfoData", {{"level", 3}}}}; });
    // A provider that throws must not spoil the whole answer. Its section becomes an object with
    // the exception's text, and the other sections stay complete.
    driver::addStateProvider("broken", []() -> json { throw std::runtime_error("not ready"); });
    UrlOpener::get().openURL("http://127.0.0.1/side/velmora/sc.php");
    const json s = run("state");
    ASSERT_TRUE(s["ok"]);
    EXPECT_EQ(s["scene"], "");
    EXPECT_EQ(s["game"]["playerInfoData"]["level"], 3);
    EXPECT_EQ(s["broken"]["error"], "not ready");
    EXPECT_EQ(s["openedUrls"], json::array({"http://127.0.0.1/side/velmora/sc.php"}));
}

// `type` and `key` go to the focused text field; `state` lists the fields, a secret one without its value.
TEST_F(DriverTest, TypeAndKeyReachTheFocusedFieldAndStateShowsTheFields) {
    // The fields live in a shared object, so they are cleared at both ends. Otherwise a field left
    // by another test could hold the focus and the two errors below would not appear.
    TextInput::get().reset();
    EXPECT_EQ(run("type abc")["error"], "type: no text field has the focus (tap one first)");
    EXPECT_EQ(run("key backspace")["error"], "key: no text field has the focus (tap one first)");
    TextFieldSettings id;
    id.area = {70, 200, 570, 270};
    id.maxChars = 16;
    bool submitted = false;
    TextFieldSettings pw;
    pw.secret = true;
    pw.onSubmit = [&] { submitted = true; };
    const TextFieldId idField = TextInput::get().add(id);
    const TextFieldId pwField = TextInput::get().add(pw);
    TextInput::get().focus(idField);
    // The count follows the edits: "abcde-fghjk" has 11 characters, backspace leaves 10, and the
    // quoted " k " adds 3 to make 13, still below the limit of 16.
    EXPECT_EQ(run("type abcde-fghjk")["length"], 11);
    EXPECT_EQ(run("key backspace")["ok"], true);
    EXPECT_EQ(run("type \" k \"")["length"], 13) << "a quoted text keeps its spaces";
    EXPECT_EQ(TextInput::get().field(idField)->value, "abcde-fghj k ");
    TextInput::get().focus(pwField);
    run("type パスワード");
    // Return is sent to the focused field only, and here it runs that field's onSubmit.
    EXPECT_EQ(run("key return")["ok"], true);
    EXPECT_TRUE(submitted);

    const json fields = run("state")["textFields"];
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[0]["value"], "abcde-fghj k ");
    EXPECT_EQ(fields[0]["focused"], false);
    EXPECT_EQ(fields[0]["bounds"]["xMin"], 70);
    EXPECT_EQ(fields[1]["focused"], true);
    EXPECT_EQ(fields[1]["secret"], true);
    // The length counts characters, not bytes: the typed word has 5 characters but takes 15 bytes
    // in UTF-8. The length is shown for a secret field too.
    EXPECT_EQ(fields[1]["length"], 5);
    EXPECT_FALSE(fields[1].contains("value")) << "a password is never printed";
    TextInput::get().reset();
}

TEST_F(DriverTest, LifecycleAndOpenUrlReachListeners) {
    std::vector<std::string> seen;
    Lifecycle::get().addListener([&](const LifecycleEvent& e) { seen.push_back(lifecycleName(e.type) + e.url); });
    // The commands run in this order, so index 2 in the list is open-url. Its entry is the event
    // name followed directly by the url.
    for (const char* line : {"suspend", "resume", "open-url kumori://reward?solt=1", "exit"})
        EXPECT_TRUE(run(line)["ok"]) << line;
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[2], std::string(lifecycleName(LifecycleType::OpenUrl)) + "kumori://reward?solt=1");
}

TEST_F(DriverTest, ThePhonesBrowserIsOneAndGoesBehindTheAppOnResume) {
    // Counts only views with the "browser" tag, so other open web views do not disturb the result.
    auto browsers = [&] {
        int n = 0;
        for (const auto& v : services::WebViews::get().openViews()) n += v->tag == "browser";
        return n;
    };
    EXPECT_TRUE(run("suspend")["ok"]);
    EXPECT_TRUE(run("browse http://127.0.0.1:9/a.html")["ok"]);
    EXPECT_TRUE(run("browse http://127.0.0.1:9/b.html")["ok"]);
    EXPECT_EQ(browsers(), 1) << "a second address opens in the same browser";
    EXPECT_TRUE(run("resume")["ok"]);
    EXPECT_EQ(browsers(), 0) << "back in the app, the browser is behind it";
    // Resume closes the browser's view but does not block the command: a later address opens one
    // again.
    EXPECT_TRUE(run("browse http://127.0.0.1:9/c.html")["ok"]);
    EXPECT_EQ(browsers(), 1);
}

TEST_F(DriverTest, WaitNetReturnsWhenNothingIsInFlight) {
    EXPECT_TRUE(run("wait-net 1")["ok"]);
    HttpRequest req;
    req.url = "http://127.0.0.1:1/";
    http->send(req, [](const HttpResponse&) {});
    // The request stays in flight until the test answers it, so this wait can end only by its time
    // limit of 0.05 seconds.
    const json r = run("wait-net 0.05");  // the fake never answers by itself
    EXPECT_FALSE(r["ok"]);
    EXPECT_NE(r["error"].get<std::string>().find("in flight"), std::string::npos);
}

// The browser's wait-net runs in steps from a timer; it reads the same words
// and gives the same answers as the blocking one.
TEST_F(DriverTest, SteppedWaitNetAnswersAsTheBlockingOne) {
    struct Case {
        const char* line;
        bool isWaitNet;
    };
    // The lines with true include malformed ones: they still belong to wait-net and must get its
    // error. "wait-nets" and the commented line only resemble the command and must be left to the
    // ordinary path.
    const Case cases[] = {{"wait-net", true},         {"wait-net 1", true},
                          {"  wait-net 0.5  ", true}, {"wait-net abc", true},
                          {"wait-net 99999", true},   {"wait-net -1", true},
                          {"wait-net +1", true},      {"wait-net 1 2", true},
                          {"wait-net nan", true},     {"wait 10", false},
                          {"state", false},           {"wait-nets", false},
                          {"# wait-net", false},      {"", false}};
    for (const Case& c : cases) {
        // A new Driver for each case keeps a wait begun by one line from reaching the next.
        driver::Driver stepped;
        // A marker value instead of null shows whether beginNetWait wrote to the answer. For a
        // line that is not wait-net it must not.
        json answer = "untouched";
        ASSERT_EQ(stepped.beginNetWait(c.line, answer), c.isWaitNet) << c.line;
        if (!c.isWaitNet) {
            EXPECT_EQ(answer, "untouched") << c.line;
            continue;
        }
        // Null after beginNetWait means that the wait has started and has to be stepped. Anything
        // else is already the final answer, such as the error for "wait-net abc".
        if (answer.is_null()) answer = stepped.stepNetWait();  // nothing in flight: done at once
        EXPECT_EQ(answer, run(c.line)) << c.line;
    }

    HttpRequest req;
    req.url = "http://127.0.0.1:1/";
    bool answered = false;
    http->send(req, [&](const HttpResponse&) { answered = true; });
    json answer;
    ASSERT_TRUE(d.beginNetWait("wait-net 5", answer));
    EXPECT_TRUE(answer.is_null());
    // Null from a step means "ask again". Steps may be repeated freely while the request is open,
    // here twice.
    EXPECT_TRUE(d.stepNetWait().is_null()) << "still in flight";
    EXPECT_TRUE(d.stepNetWait().is_null());
    ASSERT_TRUE(http->respond(200, "{}"));
    EXPECT_TRUE(answered);
    EXPECT_EQ(d.stepNetWait(), json({{"ok", true}}));
    // The final answer is given once and ends the wait. A further step is an error, so a timer has
    // to stop at the first answer that is not null.
    EXPECT_FALSE(d.stepNetWait()["ok"]) << "no wait is running after its answer";

    // Time up: the blocking wait's error, word for word.
    http->send(req, [](const HttpResponse&) {});
    // A limit of 0 is used up by the first step, so no real waiting is needed. The request sent
    // above stays open for the blocking wait as well, which makes the two answers comparable.
    ASSERT_TRUE(d.beginNetWait("wait-net 0", answer));
    const json late = d.stepNetWait();
    EXPECT_EQ(late, run("wait-net 0"));
    EXPECT_NE(late.value("error", "").find("in flight"), std::string::npos);
}

TEST_F(DriverTest, RunPrintsOneLinePerCommandAndStopsAtQuit) {
    // The comment and the blank line give no output, and nothing after quit is run. Of six lines,
    // three answer: wait, bogus and quit.
    std::istringstream in("# comment\n\nwait 10\nbogus\nquit\nwait 10\n");
    std::ostringstream out;
    // One failed command is enough for the result 1, although the commands after it still run.
    EXPECT_EQ(d.run(in, out), 1);
    std::istringstream lines(out.str());
    std::string line;
    std::vector<json> got;
    while (std::getline(lines, line)) got.push_back(json::parse(line));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE(got[0]["ok"]);
    EXPECT_FALSE(got[1]["ok"]);
    EXPECT_TRUE(got[2]["ok"]);

    driver::Driver clean;
    // The input ends without quit, which is a normal end and gives 0.
    std::istringstream ok("wait 10\nstate\n");
    std::ostringstream out2;
    EXPECT_EQ(clean.run(ok, out2), 0);
}

TEST(SettingsTest, FlagsAreParsedAndChecked) {
    driver::Settings s;
    // parseArgs returns an error only when something is wrong, so false here means that the flags
    // were accepted.
    EXPECT_FALSE(driver::parseArgs({"--headless", "--script", "a.txt", "--screen", "750x1334", "--seed", "7", "--clock",
                                    "1766000000", "--platform", "iPhone OS", "--server",
                                    "http://127.0.0.1:9000/side/velmora", "--debug", "--documents", "/tmp/d"},
                                   s));
    EXPECT_TRUE(s.headless && s.debug);
    EXPECT_EQ(s.script, "a.txt");
    EXPECT_EQ(s.screenWidth, 750);
    EXPECT_EQ(s.screenHeight, 1334);
    EXPECT_EQ(s.seed, 7u);
    EXPECT_EQ(s.clockEpoch, 1766000000);
    EXPECT_EQ(s.platformName, "iPhone OS");
    // The address was given without a final slash and is stored with one, so a relative path can
    // be appended directly.
    EXPECT_EQ(s.serverUrl, "http://127.0.0.1:9000/side/velmora/");
    EXPECT_EQ(s.documentsDir, "/tmp/d");
    EXPECT_FALSE(s.simulator);
    // Parsing again into the same settings adds to them, which lets each flag be checked before
    // and after it is given.
    EXPECT_FALSE(driver::parseArgs({"--simulator"}, s));
    EXPECT_TRUE(s.simulator);
    EXPECT_TRUE(s.deviceId.empty());
    EXPECT_FALSE(driver::parseArgs({"--device-id", "test-device-7"}, s));
    EXPECT_EQ(s.deviceId, "test-device-7");

    // Covers a zero or incomplete screen size, a negative seed, flags without their value, a clock
    // past the last allowed second, schemes other than http, an unknown flag, and ids that are
    // empty, hold a space or have 129 characters.
    const std::vector<std::vector<std::string>> bad = {{"--screen", "640"},
                                                       {"--screen", "0x100"},
                                                       {"--screen", "axb"},
                                                       {"--seed", "-1"},
                                                       {"--seed"},
                                                       {"--clock", "soon"},
                                                       {"--clock", "9223372036854775807"},
                                                       {"--clock", "253402300800"},
                                                       {"--server", "file:///etc/passwd"},
                                                       {"--server", "ftp://x/"},
                                                       {"--wat"},
                                                       {"--documents", ""},
                                                       {"--device-id"},
                                                       {"--device-id", ""},
                                                       {"--device-id", "a b"},
                                                       {"--device-id", std::string(129, 'x')}};
    for (const auto& args : bad) {
        driver::Settings t;
        // Some entries hold only the flag, so the message must check the size before it reads a
        // second word.
        EXPECT_TRUE(driver::parseArgs(args, t).has_value()) << args[0] << " " << (args.size() > 1 ? args[1] : "");
    }
}

// The simulator flag decides whether the game loops its music: a windowed run
// is a player's run unless --simulator says otherwise.
TEST_F(DriverTest, TheSimulatorFlagIsOnlyOnWhenAsked) {
    // settings() returns a reference to shared settings that the loop overwrites. A copy is kept
    // and put back at the end for the tests that follow.
    const driver::Settings saved = driver::settings();
    struct Case {
        bool headless, simulator;
    };
    for (const Case c : {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
        SCOPED_TRACE(std::string(c.headless ? "headless" : "window") + (c.simulator ? " --simulator" : ""));
        driver::Settings& s = driver::settings();
        s = driver::Settings{};
        s.headless = c.headless;
        s.simulator = c.simulator;
        s.documentsDir = documentsDir.string();
        // The opposite value is set first, so the check passes only if setUpPlatform really writes
        // the flag, in the false cases too.
        systemInfo().simulator = !c.simulator;
        ASSERT_TRUE(driver::setUpPlatform());
        EXPECT_EQ(systemInfo().simulator, c.simulator);
    }
    driver::settings() = saved;
    UrlOpener::get().setSpawn(false);
}

// Each install has its own device id, kept in its documents folder and given
// on both platforms; --device-id overrides it without touching the folder.
TEST_F(DriverTest, TheDeviceIdIsTheInstallsOwnUnlessGiven) {
    const driver::Settings saved = driver::settings();
    driver::Settings& s = driver::settings();
    // Runs one start of the program with the given folder, platform name and id. Starting from
    // fresh settings keeps one call's values out of the next.
    auto setUp = [&](const fs::path& docs, const std::string& platformName, const std::string& given) {
        s = driver::Settings{};
        s.headless = true;
        s.documentsDir = docs.string();
        s.platformName = platformName;
        s.deviceId = given;
        // Both fields get a stale value first. The comparisons further down would then expose a
        // setup that leaves them alone.
        systemInfo().deviceId = systemInfo().iosIdentifierForVendor = "left over";
        EXPECT_TRUE(driver::setUpPlatform());
        EXPECT_EQ(systemInfo().deviceId, systemInfo().iosIdentifierForVendor) << platformName;
        return systemInfo().deviceId;
    };
    const fs::path one = documentsDir / "one", two = documentsDir / "two", three = documentsDir / "three";
    const std::string first = setUp(one, "Android", "");
    EXPECT_EQ(first.size(), 36u);
    EXPECT_EQ(readFile((one / "device_id.txt").string()), first);
    // The same folder is used with another platform name: the id belongs to the folder, not to the
    // platform.
    EXPECT_EQ(setUp(one, "iPhone OS", ""), first) << "the same install keeps its id";
    EXPECT_NE(setUp(two, "iPhone OS", ""), first) << "another install has another";
    EXPECT_EQ(setUp(three, "Android", "given-9"), "given-9");
    EXPECT_FALSE(fs::exists(three / "device_id.txt"));
    driver::settings() = saved;
    UrlOpener::get().setSpawn(false);
    // The calls above ran the setup with other documents folders, so the shared Files object is
    // pointed back to the fixture's own.
    Files::get().setDirectory(BaseDir::Documents, documentsDir.string());
}

namespace {

// The status is the program's exit code, or -1 if it could not be started or did not exit
// normally. The text is its standard output only.
struct Proc {
    int status;
    std::string out;
};

Proc runProgram(const std::string& args, const std::string& script) {
    // The process id in the name keeps test programs running at the same time out of each other's
    // folder, which is deleted before returning.
    const fs::path dir = fs::temp_directory_path() / ("kumori-driver-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path file = dir / "script.txt";
    // The unnamed stream is destroyed at the end of this statement, so the script is written and
    // closed before the program reads it.
    std::ofstream(file) << script;
    // The command goes through a shell, so args may hold several words, such as a flag and its
    // value. Dropping the error stream keeps log lines out of the output that is counted.
    const std::string cmd = std::string(KUMORI_TESTSCENE_BIN) + " --headless --documents " + (dir / "docs").string() +
                            " " + args + " --script " + file.string() + " 2>/dev/null";
    Proc p{-1, ""};
    if (FILE* f = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) p.out.append(buf, n);
        // pclose gives a wait status, not an exit code, so it has to be unpacked. A program ended
        // by a signal has no exit code and is reported as -1.
        const int st = pclose(f);
        p.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    fs::remove_all(dir);
    return p;
}

}  // namespace

TEST(DriverProgramTest, ExitStatusFollowsTheCommands) {
    const Proc good = runProgram("--seed 1", "wait 100\ntap-text ボタン\ndump root/0\nquit\n");
    EXPECT_EQ(good.status, 0) << good.out;
    // Four commands must give four lines, so any extra print on standard output would break this
    // count.
    EXPECT_EQ(std::count(good.out.begin(), good.out.end(), '\n'), 4);  // quit answers too

    const Proc bad = runProgram("", "wait 100\nfly away\n");
    EXPECT_NE(bad.status, 0);
    EXPECT_NE(bad.out.find("\"ok\":false"), std::string::npos);

    // The script alone would succeed, so a non-zero status here can come only from the bad flag.
    const Proc flags = runProgram("--screen nope", "quit\n");
    EXPECT_NE(flags.status, 0);
}
