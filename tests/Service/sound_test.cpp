/*
 * Checks how named clips, looping music and voice lines start, replace and stop each other, using
 * the history and the playing channels of the platform's Audio as evidence. The fixture first
 * writes an MP3 for every table entry and voice line, then opens the audio and only then calls
 * init, which loads what it finds. The play calls return a channel above 0, or 0 when nothing was
 * started.
 */
#include "Service/sound.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/media_files.hpp"
#include "support/platform_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using platform::audio::Audio;

class SoundTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        for (const auto& n : kumori::Sound::table()) writeMp3(resourceDir / "Audio" / n.file);
        for (int i = 1; i <= kumori::Sound::kVoiceLines; ++i)
            writeMp3(resourceDir / "Audio" / "Kiriya" / (std::to_string(i) + ".mp3"));
        Audio::get().open(true);
        kumori::sound().init();
    }
    std::vector<std::string> playingPaths() {
        std::vector<std::string> out;
        for (const auto& p : Audio::get().playing()) out.push_back(p.path);
        return out;
    }
};

TEST_F(SoundTest, EveryNamedClipIsLoaded) {
    for (const auto& n : kumori::Sound::table()) EXPECT_TRUE(kumori::sound().clips.count(n.name)) << n.name;
    EXPECT_EQ(kumori::sound().clips["album"], kumori::sound().clips["quotations"]);
    EXPECT_EQ(kumori::sound().random.size(), 38u);
}

TEST_F(SoundTest, PlayOnceByNameAndIgnoreUnknownNames) {
    auto& s = kumori::sound();
    int ch = s.play("push");
    EXPECT_GT(ch, 0);
    ASSERT_EQ(Audio::get().history().size(), 1u);
    EXPECT_EQ(Audio::get().history()[0].path, "Audio/push.mp3");
    EXPECT_EQ(Audio::get().history()[0].loops, 0);
    // An unknown name is not an error: it returns 0 and the history stays at its single entry.
    EXPECT_EQ(s.play("mist"), 0);
    EXPECT_EQ(s.play("heart"), 0);
    EXPECT_EQ(Audio::get().history().size(), 1u);
}

TEST_F(SoundTest, LoopPlayKeepsTheMusicThatLoops) {
    auto& s = kumori::sound();
    int home = s.loopPlay("home");
    ASSERT_GT(home, 0);
    EXPECT_EQ(s.loopPlayer, home);
    // Music that is already looping wins: the second request returns 0 and home goes on.
    EXPECT_EQ(s.loopPlay("charge"), 0);
    EXPECT_EQ(playingPaths(), std::vector<std::string>{"Audio/home.mp3"});

    // Stopping "channel 0" must not silence everything.
    s.stop(0);
    EXPECT_TRUE(Audio::get().isPlaying(home));

    // The screens' switch: stop, clear, loop the new clip.
    s.stop(s.loopPlayer);
    s.loopPlayer = 0;
    EXPECT_GT(s.loopPlay("charge"), 0);
    EXPECT_EQ(playingPaths(), std::vector<std::string>{"Audio/charge.mp3"});
    EXPECT_TRUE(Audio::get().playing().at(0).loop);
}

TEST_F(SoundTest, NoLoopingMusicWithoutAClipOrInTheSimulator) {
    auto& s = kumori::sound();
    EXPECT_EQ(s.loopPlay(std::nullopt), 0);
    EXPECT_EQ(s.loopPlay("unknown"), 0);
    // The name is one that loops in the test above, so the simulator flag alone makes this call
    // return 0.
    platform::systemInfo().simulator = true;
    EXPECT_EQ(s.loopPlay("home"), 0);
    EXPECT_EQ(s.loopPlayer, 0);
    EXPECT_TRUE(Audio::get().history().empty());
}

TEST_F(SoundTest, RandomPlayLeavesOnlyTheLatestVoiceLine) {
    auto& s = kumori::sound();
    int first = s.randomPlay(1, 8);
    // The second line silences the first, so voices do not overlap, and randomPlayer moves on to
    // the new channel.
    int second = s.randomPlay(1, 8);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    EXPECT_EQ(s.randomPlayer, second);
    auto now = playingPaths();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0].rfind("Audio/Kiriya/", 0), 0u);
}

TEST_F(SoundTest, RandomPlayStaysInItsRange) {
    std::set<std::string> heard;
    // Both bounds belong to the range, which gives 22 lines. With even draws, the chance that 600
    // of them miss some line is about 22 * (21/22)^600, or roughly 2 in 100 billion.
    for (int i = 0; i < 600; ++i) kumori::sound().randomPlay(17, 38);
    for (const auto& r : Audio::get().history()) heard.insert(r.path);
    std::set<std::string> range;
    for (int i = 17; i <= 38; ++i) range.insert("Audio/Kiriya/" + std::to_string(i) + ".mp3");
    EXPECT_EQ(heard, range);
}

TEST_F(SoundTest, RandomPlayNeedsBothBounds) {
    // In this style the child process runs the test again from its start, SetUp included.
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // the mixer may run a thread
    EXPECT_DEATH(kumori::sound().randomPlay(std::nullopt, 8), "Fatal error : not found min");
    EXPECT_DEATH(kumori::sound().randomPlay(1, std::nullopt), "Fatal error : not found max");
}

TEST_F(SoundTest, MissingFilesPlayNothing) {
    // Clips were already loaded in SetUp, so the audio and the sound object are both reset before
    // init finds the folder gone.
    fs::remove_all(resourceDir / "Audio");
    Audio::get().reset();
    kumori::resetSound();
    auto& s = kumori::sound();
    s.init();
    EXPECT_EQ(s.play("push"), 0);
    EXPECT_EQ(s.randomPlay(1, 8), 0);
    EXPECT_EQ(s.randomPlayer, 0);
}

}  // namespace
