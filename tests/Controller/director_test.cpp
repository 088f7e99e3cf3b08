/*
 * Tests the story director: judging a step by random draws against the rate of the current phase,
 * moving the saved phase up or down, running the timed fever that grants a second draw, and a few
 * helpers for start-up, ads and share images. The fixture records the director's events and takes
 * the place of its reminder hook, so outcomes are read from those two lists and from the player
 * record. Random results are checked either by replaying a seeded generator or by bounds wide
 * enough for chance.
 */
#include "Controller/director.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "Service/playerInfo.hpp"
#include "Service/strength.hpp"
#include "Module/globals.hpp"
#include "Widget/remote_popup.hpp"
#include "platform/alert.hpp"
#include "platform/files.hpp"
#include "support/platform_fixture.hpp"

using kumori::Director;
using kumori::Event;
using nlohmann::json;

namespace {

// Collects what the director sends out. The events pile up in order of arrival, so a test that
// runs several rounds clears the list before each one it wants to look at alone.
class DirectorTest : public PlatformTest {
protected:
    std::vector<Event> events;
    kumori::Listener recorder = kumori::makeListener([this](const Event& e) { events.push_back(e); });
    std::vector<std::pair<std::string, double>> reminders;

    void SetUp() override {
        PlatformTest::SetUp();
        kumori::playerInfo().init();
        kumori::director().addEventListener(recorder);
        // Takes the place of the real scheduling: name and delay in seconds are written down here,
        // and no notification is set.
        kumori::director().scheduleReminder = [this](const std::string& name, double s) {
            reminders.emplace_back(name, s);
        };
    }
    void setPhase(int phase) { kumori::playerInfo().set("storyPhase", phase); }
    double phase() { return kumori::playerInfo().number("storyPhase"); }
    std::vector<Event> named(const std::string& name) const {
        std::vector<Event> out;
        for (const auto& e : events)
            if (e["name"] == name) out.push_back(e);
        return out;
    }
    // Success share of `steps` judged replies in the current phase.
    double successRate(int steps) {
        // judge() returns 0 for success and -1 for failure and does not move the phase, so one
        // setPhase() call holds for the whole run.
        int ok = 0;
        for (int i = 0; i < steps; ++i) ok += kumori::director().judge() == 0;
        return static_cast<double>(ok) / steps;
    }
};

// Needs no fixture, because succeeds() is static and gets both the rate and the draw as arguments.
TEST(DirectorTable, FailingDrawsForEachRate) {
    // Failing draws described by their last digit, as the rates are meant.
    struct Case {
        double rate;
        std::set<int> failingLastDigits;
        int failing;
    };
    const Case cases[] = {
        {1, {}, 0},
        {0.8, {0, 5}, 20},
        {0.7, {0, 1, 2}, 30},
        {0.6, {0, 1, 5, 6}, 40},
        {0.5, {1, 3, 5, 7, 9}, 50},
        {0.4, {2, 3, 4, 7, 8, 9}, 60},
        {0.3, {3, 4, 5, 6, 7, 8, 9}, 70},
    };
    for (const auto& c : cases) {
        int failing = 0;
        // Each last digit turns up ten times from 1 to 100, with 100 counting as 0. At rate 0.7
        // the digits 0, 1 and 2 fail, which makes 30 failing draws; the total is checked as well
        // to keep the table itself consistent.
        for (int d = 1; d <= 100; ++d) {
            bool fails = c.failingLastDigits.count(d % 10) > 0;
            EXPECT_EQ(Director::succeeds(c.rate, d), !fails) << "rate " << c.rate << " draw " << d;
            failing += !Director::succeeds(c.rate, d);
        }
        EXPECT_EQ(failing, c.failing) << c.rate;
    }
    // 0.25: every fourth draw; rates not in the table never succeed.
    for (int d = 1; d <= 100; ++d) {
        EXPECT_EQ(Director::succeeds(0.25, d), d % 4 == 0) << d;
        // The value 0.8000001 shows that a rate has to match a table entry and is not rounded to a
        // near one; 2.0 shows that a rate above 1 does not count as certain.
        for (double other : {0.0, 0.35, 0.8000001, -1.0, 2.0}) EXPECT_FALSE(Director::succeeds(other, d)) << other;
    }
}

TEST_F(DirectorTest, EffectiveOddsWithAndWithoutFever) {
    struct Case {
        int phase;
        bool fever;
        double expected;
    };
    const Case cases[] = {
        {8, false, 0.5},  {8, true, 0.8 * 0.75 + 0.2 * 0.5},  // 0.7
        {12, false, 0.3}, {12, true, 0.8 * 0.51 + 0.2 * 0.3}, {2, true, 0.8 * 0.96 + 0.2 * 0.8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.phase) + (c.fever ? " fever" : ""));
        setPhase(c.phase);
        kumori::director().is_fever = c.fever;
        // Over 200000 steps the standard deviation is at most about 0.0011, so 0.004 leaves room
        // for more than three of them.
        EXPECT_NEAR(successRate(200000), c.expected, 0.004);
    }
}

TEST_F(DirectorTest, AStepMakesAtMostOneExtraDraw) {
    // For many seeds, predict from the draw sequence how many draws one step
    // uses and its outcome, then check the generator moved exactly that far.
    struct Setup {
        const char* what;
        bool fever;
        int lap;
    };
    const Setup setups[] = {{"fever", true, 1}, {"no fever", false, 1}, {"lap 2 waiting", true, 2}};
    setPhase(8);  // rate 0.5
    kumori::playerInfo().set("beganTime", kWallEpoch);
    for (const auto& s : setups) {
        SCOPED_TRACE(s.what);
        kumori::playerInfo().set("lap", s.lap);
        kumori::director().is_fever = s.fever;
        int twoFailures = 0;
        for (uint64_t seed = 1; seed <= 300; ++seed) {
            auto& rnd = platform::Random::get();
            rnd.seed(seed);
            std::vector<int> d;
            // Five draws are enough: a step uses three at most, the preliminary, the main and one
            // extra, and the check at the end needs the one after those.
            for (int i = 0; i < 5; ++i) d.push_back(static_cast<int>(rnd.range(1, 100)));

            size_t used = 0;
            bool extra = s.fever;
            auto draw = [&](double rate) {
                if (Director::succeeds(rate, d[used++])) return true;
                if (!extra) return false;
                // Cleared before the second draw and shared by both calls below, so an extra draw
                // spent on the preliminary is missing for the main one.
                extra = false;
                return Director::succeeds(rate, d[used++]);
            };
            bool preliminaryFailed = false;
            // On lap 1 the preliminary draw comes first. Its result does not decide the step; it
            // matters because it moves the generator on and may use up the extra draw.
            if (s.lap == 1) {
                preliminaryFailed = !Director::succeeds(0.8, d[0]);
                draw(0.8);
            }
            bool ok = draw(0.5);
            if (preliminaryFailed && !ok) ++twoFailures;

            // Seeding again rewinds the sequence, so judge() sees the same draws as the
            // prediction. If it used two of them, the next one has to be d[2].
            rnd.seed(seed);
            EXPECT_EQ(kumori::director().judge(), ok ? 0 : -1) << seed;
            EXPECT_EQ(rnd.range(1, 100), d[used]) << "seed " << seed << " used " << used;
        }
        if (s.fever && s.lap == 1) {
            // Makes sure the seeds really reached the case this test is about: a failed
            // preliminary draw followed by a failed step.
            EXPECT_GT(twoFailures, 0);
        }
    }
}

TEST_F(DirectorTest, NextMovesThePhaseAndSavesIt) {
    // Phase 1 always succeeds.
    for (int i = 0; i < 50; ++i) {
        setPhase(1);
        kumori::director().next(json{{"id", i}});
        EXPECT_EQ(phase(), 2);
    }
    auto finishes = named("director-next-finish");
    ASSERT_EQ(finishes.size(), 50u);
    EXPECT_EQ(finishes[7]["res"], 0);
    EXPECT_EQ(finishes[7]["value"]["id"], 7);

    // A failure in phase 2 goes to 1, never 0; the record on disk follows.
    bool failed = false;
    // Tries until a step fails, since the outcome is random; at a rate of 0.8, 200 successes in a
    // row are practically impossible. Stopping at the first failure keeps the file on disk at that
    // very result.
    for (int i = 0; i < 200 && !failed; ++i) {
        setPhase(2);
        events.clear();
        kumori::director().next();
        // at(0) throws if no finish event came, so a missing event fails the test instead of
        // reading past the end.
        failed = named("director-next-finish").at(0)["res"] == -1;
        EXPECT_EQ(phase(), failed ? 1 : 3);
    }
    ASSERT_TRUE(failed);
    auto saved = platform::parseJson(*platform::readFile((documentsDir / "playerInfo.txt").string()));
    ASSERT_TRUE(saved);
    EXPECT_EQ((*saved)["storyPhase"], 1);

    // Past the last phase there is no rate: the reply fails.
    setPhase(15);
    kumori::director().next();
    EXPECT_EQ(phase(), 14);
}

TEST_F(DirectorTest, TesterModeAlwaysSucceeds) {
    kumori::globals().isTested = true;
    for (int i = 0; i < 100; ++i) {
        // Phase 12 has a rate of 0.3, so a hundred successes in a row cannot be put down to luck.
        setPhase(12);
        kumori::director().next();
        EXPECT_EQ(phase(), 13);
    }
}

// Without an argument the fever lasts 120 s and counts once a second, so the first event reads
// 1:59. After 119 s it is still running, and the next second brings 0:00 together with the finish
// event.
TEST_F(DirectorTest, FeverRunsItsTimeThenRemindsOnPhones) {
    struct Case {
        std::string platformName;
        bool reminded;
    };
    for (const auto& c : {Case{"Android", true}, Case{"iPhone OS", true}, Case{"Linux", false}}) {
        SCOPED_TRACE(c.platformName);
        platform::systemInfo().platformName = c.platformName;
        events.clear();
        reminders.clear();
        auto& d = kumori::director();
        d.fever();
        EXPECT_TRUE(d.is_fever);
        EXPECT_TRUE(d.is_timer);
        d.fever(30);  // already running: keeps its own end
        advance(1010);
        auto counting = named("director-fever-counting");
        ASSERT_EQ(counting.size(), 1u);
        EXPECT_EQ(counting[0]["time"], "1:59");
        advance(118 * 1000.0);
        EXPECT_TRUE(named("director-fever-finish").empty());
        advance(1000);
        EXPECT_EQ(named("director-fever-counting").back()["time"], "0:00");
        ASSERT_EQ(named("director-fever-finish").size(), 1u);
        EXPECT_FALSE(d.is_fever);
        EXPECT_FALSE(d.is_timer);
        if (c.reminded) {
            ASSERT_EQ(reminders.size(), 1u);
            EXPECT_EQ(reminders[0].first, "fever");
            // Due when the fever is back: an hour after it began, 2 minutes ago.
            EXPECT_EQ(reminders[0].second, 3600 - 120);
        } else {
            EXPECT_TRUE(reminders.empty());
        }
        // Five more seconds must add no event: the total stays at 120, one for each second of the
        // fever.
        advance(5000);
        EXPECT_EQ(named("director-fever-counting").size(), 120u);
    }
}

// The delay is counted from the start of the fever, not from its end: an hour minus the time since
// the start. Resumed 70 s after its start and run for another 50 s, the fever ends at 120 s, which
// leaves 3480. With no start on record, or one from two hours ago, the length of this run is used
// instead, again 3600 - 120.
TEST_F(DirectorTest, TheFeverReminderIsDueWhenTheFeverIsBack) {
    platform::systemInfo().platformName = "Android";
    struct Case {
        const char* what;
        double startedAgo;  // feverTime, seconds before the run starts; < 0: none in the record
        double runs;        // the fever's run now
        double due;         // seconds after its end
    };
    const Case cases[] = {
        {"a fresh fever", 0, 120, 3480},
        {"resumed with 50 s left on a later start", 70, 50, 3480},
        {"no start in the record", -1, 120, 3480},
        {"a start from another hour is not this fever's", 7200, 120, 3480},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reminders.clear();
        const double now = static_cast<double>(platform::Clock::get().wallSeconds());
        kumori::playerInfo().set("feverTime", c.startedAgo < 0 ? json(0) : json(now - c.startedAgo));
        kumori::director().fever(c.runs);
        // The extra 10 ms put the clock just past the last tick, so the finish has been handled
        // before the reminder is read.
        advance(c.runs * 1000 + 10);
        ASSERT_EQ(reminders.size(), 1u);
        EXPECT_EQ(reminders[0].second, c.due);
    }
}

TEST_F(DirectorTest, FeverTakesItsTimeAsNumberOrText) {
    // A length given as text counts like a number: "3" brings three ticks and then the finish.
    kumori::director().fever("3");
    advance(3010);
    EXPECT_EQ(named("director-fever-finish").size(), 1u);
    EXPECT_EQ(named("director-fever-counting").size(), 3u);
}

// With the permanent flag and no length the ticks go on, 300 in 300 s, but neither a finish nor a
// reminder follows.
TEST_F(DirectorTest, PermanentFeverNeverEnds) {
    kumori::director().fever(nullptr, true);
    advance(300 * 1000.0);
    EXPECT_TRUE(named("director-fever-finish").empty());
    EXPECT_EQ(named("director-fever-counting").size(), 300u);
    EXPECT_TRUE(kumori::director().is_fever);
    EXPECT_TRUE(reminders.empty());
}

TEST_F(DirectorTest, StageStopsAtThirteen) {
    struct Case {
        std::optional<int> phase;
        int stage;
    };
    const Case cases[] = {{std::nullopt, 1}, {1, 1}, {7, 7}, {13, 13}, {14, 13}, {20, 13}};
    for (const auto& c : cases) {
        // Removes the key so that the first case runs with no phase stored at all, which counts as
        // stage 1. The phase itself may go beyond 13; only the stage is held there.
        kumori::playerInfoData().erase("storyPhase");
        if (c.phase) setPhase(*c.phase);
        EXPECT_EQ(kumori::director().getStage(), c.stage);
    }
}

// Saved phases no play reaches: a value outside the whole-number range is read
// as the end of the table it lies beyond; one that is no finite number is no
// phase at all (phase 1).
TEST_F(DirectorTest, PhasesOutOfRangeAreJudgedAtTheNearestEnd) {
    struct Case {
        const char* what;
        json stored;
        int stage;
        int res;
        double after;
    };
    // A value beyond either end fails its draw and steps back by one, but not below 1: 1e12
    // becomes 1e12 - 1, while -1e12 and 0.5 end at 1. NaN and infinity are taken as phase 1, which
    // succeeds and goes on to 2.
    const Case cases[] = {
        {"huge", 1e12, 13, -1, 1e12 - 1},        {"huge text", "1e12", 13, -1, 1e12 - 1},
        {"hugely negative", -1e12, 1, -1, 1},    {"below one", 0.5, 1, -1, 1},
        {"not a number", std::nan(""), 1, 0, 2}, {"infinite", std::numeric_limits<double>::infinity(), 1, 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.stored.is_number() && !std::isfinite(c.stored.get<double>())) {
            // JSON has no such numbers: only a record changed in memory holds one.
            kumori::playerInfo().set("storyPhase", c.stored);
        } else {
            json record = {{"storyPhase", c.stored}};
            std::ofstream(documentsDir / "playerInfo.txt") << record.dump();
            // Going through the file also covers what loading makes of the value, such as a phase
            // stored as text.
            ASSERT_EQ(kumori::playerInfo().load(), 0);
        }
        EXPECT_EQ(kumori::director().getStage(), c.stage);
        events.clear();
        kumori::director().next();
        EXPECT_EQ(named("director-next-finish").at(0)["res"], c.res);
        EXPECT_EQ(phase(), c.after);
    }
}

TEST_F(DirectorTest, InitStampsTheFirstStartOnly) {
    kumori::playerInfoData().erase("beganTime");
    kumori::director().init();
    EXPECT_EQ(kumori::playerInfo().number("beganTime"), kWallEpoch);
    // The clock has moved by the second init(), so a stamp written again would differ from the
    // first.
    platform::Clock::get().jumpWall(500);
    kumori::director().init();
    EXPECT_EQ(kumori::playerInfo().number("beganTime"), kWallEpoch);
    EXPECT_EQ(platform::Alerts::get().openCount(), 0u);
    EXPECT_EQ(kumori::globals().HitTestAlha, 0);
}

// Tester mode shows in three places after init(): visible hit areas, a consume of 1 and an alert
// with the saved level.
TEST_F(DirectorTest, InitInTesterMode) {
    kumori::globals().isTested = true;
    kumori::playerInfo().set("level", 4);
    kumori::director().init();
    EXPECT_DOUBLE_EQ(kumori::globals().HitTestAlha, 0.3);
    EXPECT_EQ(kumori::strength().consume, 1);
    const auto* alert = platform::Alerts::get().current();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, "Debug Mode");
    EXPECT_EQ(alert->message, "Level : 4");
    EXPECT_EQ(alert->buttons, std::vector<std::string>{"OK"});
}

TEST_F(DirectorTest, CreateAdsShowsTheInterstitialOneTimeInN) {
    struct Case {
        json n;
        int shownOf300Low, shownOf300High;
    };
    // For 3 about 100 of 300 calls should show the ad; with a standard deviation near 8, the
    // bounds 60 and 140 leave almost five on each side. 1 shows it each time, as number or as
    // text, while 101 and 0 do not show it at all.
    const Case cases[] = {{1, 300, 300}, {"1", 300, 300}, {3, 60, 140}, {101, 0, 0}, {0, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n.dump());
        kumori::resetPopup();
        for (int i = 0; i < 300; ++i) kumori::director().createAds(c.n);
        int shown = 0;
        for (const auto& call : kumori::popupCalls()) {
            EXPECT_EQ(call.function, "showRemoteAds");
            EXPECT_EQ(call.argument, "interstitial");
            ++shown;
        }
        EXPECT_GE(shown, c.shownOf300Low);
        EXPECT_LE(shown, c.shownOf300High);
    }
}

TEST_F(DirectorTest, MissingArgumentsAreProgrammingErrors) {
    // This style runs the test program afresh for each death check instead of only forking, which
    // avoids trouble with threads already running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // the mixer may run a thread
    EXPECT_DEATH(kumori::director().createAds(), "Fatal error : not found num");
    EXPECT_DEATH(kumori::director().saveImage(nullptr), "Fatal error : not found gorup");
}

TEST_F(DirectorTest, SaveImageWritesShareJpg) {
    auto g = platform::newGroup(nullptr);
    auto r = platform::newRect(g.get(), 100, 100, 200, 120);
    r->fill = {200, 120, 160, 255};
    ASSERT_TRUE(kumori::director().saveImage(g.get()));
    auto bytes = platform::readFile((documentsDir / "share.jpg").string());
    ASSERT_TRUE(bytes);
    ASSERT_GT(bytes->size(), 2u);
    // A JPEG begins with the bytes FF D8. The cast is needed because char may be signed, in which
    // case FF would compare as -1.
    EXPECT_EQ(static_cast<unsigned char>((*bytes)[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>((*bytes)[1]), 0xD8);
}

}  // namespace
