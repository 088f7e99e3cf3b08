// The settings: kept in the documents folder, applied at once to the audio
// channels and the typewriter, and a broken file or value changing nothing.
#include "Service/settings.hpp"

#include <gtest/gtest.h>

#include "Controller/settings.hpp"
#include "Module/library.hpp"
#include "Module/sentence.hpp"
#include "platform/audio/audio.hpp"
#include "support/platform_fixture.hpp"

using namespace kumori;
using nlohmann::json;

namespace {

// The typewriter pace is process-wide, so it is put back to 1 before and after each test;
// otherwise the 0.4 set by one test would still apply in the next.
class SettingsTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        sentence::setPace(1);
    }
    void TearDown() override {
        sentence::setPace(1);
        PlatformTest::TearDown();
    }
    static double volume(int channel) { return platform::audio::Audio::get().volume(channel); }
    // Built from a new GameSettings and not from the shared one, so the expected values do not
    // move with what a test has changed.
    static const json defaults() { return GameSettings().toJson(); }
};

TEST_F(SettingsTest, AChangeIsKeptAppliedAndTold) {
    std::vector<Event> told;
    auto l = makeListener([&](const Event& e) { told.push_back(e); });
    gameSettings().addEventListener(l);
    EXPECT_TRUE(gameSettings().set("music_level", 2));
    // Level 2 of 5 gives 2 / 5 = 0.4, while the effects are still at level 5, which gives 5 / 5 =
    // 1.0.
    EXPECT_DOUBLE_EQ(volume(platform::audio::kMusicChannel), 0.4);
    EXPECT_DOUBLE_EQ(volume(2), 1.0) << "effects keep theirs";
    EXPECT_TRUE(gameSettings().set("effects", false));
    for (int ch = 2; ch <= platform::audio::kChannels; ++ch) EXPECT_DOUBLE_EQ(volume(ch), 0) << ch;
    EXPECT_DOUBLE_EQ(volume(platform::audio::kMusicChannel), 0.4);
    EXPECT_TRUE(gameSettings().set("text_speed", "fast"));
    EXPECT_DOUBLE_EQ(sentence::pace(), 0.4);
    ASSERT_EQ(told.size(), 3u);
    EXPECT_EQ(told[2]["key"], "text_speed");
    EXPECT_EQ(told[2]["data"]["text_speed"], "fast");

    // The next start finds them.
    const json kept = json::parse(*readText(GameSettings::kFile));
    EXPECT_EQ(
        kept,
        (json{{"music", true}, {"music_level", 2}, {"effects", false}, {"effects_level", 5}, {"text_speed", "fast"}}));
    // The settings, the channel volumes and the pace are all wiped first, so the values checked
    // below can only come from load() reading the file and applying it.
    resetGameSettings();
    platform::audio::Audio::get().reset();
    sentence::setPace(1);
    gameSettings().load();
    EXPECT_EQ(gameSettings().toJson(), kept);
    EXPECT_DOUBLE_EQ(volume(platform::audio::kMusicChannel), 0.4);
    EXPECT_DOUBLE_EQ(volume(5), 0);
    EXPECT_DOUBLE_EQ(sentence::pace(), 0.4);
}

TEST_F(SettingsTest, ValuesOutOfRangeOrOfTheWrongKindAreRefused) {
    // Nothing is converted to fit: 1 is not taken for true, 2.5 is not rounded and "3" is not read
    // as a number. Levels run from 1 to 5, so 0 and 6 are the nearest values outside.
    const std::pair<const char*, json> refused[] = {
        {"music", 1},
        {"music", "on"},
        {"music_level", 0},
        {"music_level", 6},
        {"music_level", 2.5},
        {"music_level", "3"},
        {"effects_level", -1},
        {"text_speed", "instant"},
        {"text_speed", 1},
        {"volume", 3},
        {"", true},
        {"effects", nullptr},
    };
    for (const auto& [key, value] : refused) {
        EXPECT_FALSE(gameSettings().set(key, value)) << key << " " << value.dump();
        EXPECT_EQ(gameSettings().toJson(), defaults()) << key;
    }
    EXPECT_FALSE(readText(GameSettings::kFile)) << "nothing was written";
}

TEST_F(SettingsTest, ABrokenFileKeepsTheDefaultsOfWhatItBreaks) {
    // Each key is judged by itself: a wrong music and a level of 9 fall back to their defaults,
    // while the valid text_speed beside them is still taken. Keys that are not settings are
    // dropped.
    const std::pair<const char*, json> cases[] = {
        {"not json", defaults()},
        {"[1,2]", defaults()},
        {R"({"music":"no","music_level":9,"text_speed":"slow"})",
         [] {
             json d = GameSettings().toJson();
             d["text_speed"] = "slow";
             return d;
         }()},
        {R"({"effects":false,"effects_level":1,"extra":1})",
         [] {
             json d = GameSettings().toJson();
             d["effects"] = false;
             d["effects_level"] = 1;
             return d;
         }()},
    };
    for (const auto& [text, expected] : cases) {
        writeText(GameSettings::kFile, text);
        // Without a new object, the "slow" loaded by one case could survive into the next and be
        // mistaken for its result.
        resetGameSettings();
        gameSettings().load();
        EXPECT_EQ(gameSettings().toJson(), expected) << text;
    }
}

TEST(TransferPassword, TheGameAsksForWhatTheServerTakes) {
    // The length limits are 6 and 32: five5 is one short, and the last entry has 26 + 7 = 33
    // characters. The full-width word has 8 characters, so it is refused for its characters and
    // not for its length.
    const std::pair<const char*, bool> cases[] = {
        {"", false},
        {"five5", false},
        {"sixsix", true},
        {"P@ss!w0rd#~", true},
        {"with space", false},
        {"タブ\tabc", false},
        {"ｐａｓｓｗｏｒｄ", false},
        {"abcdefghijklmnopqrstuvwxyz012345", true},
        {"abcdefghijklmnopqrstuvwxyz0123456", false},
    };
    for (const auto& [password, ok] : cases) EXPECT_EQ(SettingsScene::acceptablePassword(password), ok) << password;
}

}  // namespace
