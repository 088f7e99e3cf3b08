// Audio channels and the record of what plays, on SDL's dummy device and with
// no device at all.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "platform/audio/audio.hpp"
#include "platform/audio/device.hpp"
#include "support/platform_fixture.hpp"

using namespace platform;
using namespace platform::audio;

namespace {

// A mono 16-bit PCM WAV of a quiet tone.
void writeWav(const std::filesystem::path& p, double seconds, int rate = 22050) {
    // The fraction is cut off: 0.5 s at 22050 Hz gives 11025 frames, which at two bytes each make
    // 22050 data bytes.
    const uint32_t frames = static_cast<uint32_t>(seconds * rate);
    std::string data;
    for (uint32_t i = 0; i < frames; ++i) {
        auto s = static_cast<int16_t>(3000 * std::sin(i * 2 * M_PI * 440 / rate));
        // WAV samples are little-endian, so the low byte goes first; shifting by hand gives the
        // same file on any host.
        data.push_back(static_cast<char>(s & 0xff));
        data.push_back(static_cast<char>((s >> 8) & 0xff));
    }
    auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto u16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    // The RIFF size counts everything after its own field: 4 bytes of "WAVE", 24 of the fmt chunk
    // and 8 of the data chunk's header make 36, plus the samples. The fmt fields are PCM, one
    // channel, the rate, bytes per second, bytes per frame and bits per sample. Changing the
    // sample format means changing the last three together.
    std::string wav = "RIFF" + u32(36 + data.size()) + "WAVE" + "fmt " + u32(16) + u16(1) + u16(1) + u32(rate) +
                      u32(rate * 2) + u16(2) + u16(16) + "data" + u32(data.size()) + data;
    // The temporary stream closes at the end of this statement, so the file is complete when the
    // function returns.
    std::ofstream(p, std::ios::binary) << wav;
}

// Fixture that gives each test two good sounds of known length (0.5 s and 2 s), one broken file
// and a freshly opened device. Time moves only through advance() in these tests, so lengths can be
// checked exactly without waiting.
class AudioTest : public PlatformTest {
protected:
    // One Audio object serves all the tests, so whatever a test plays or sets must be undone in
    // TearDown.
    Audio& audio = Audio::get();

    void SetUp() override {
        PlatformTest::SetUp();
        std::filesystem::create_directories(resourceDir / "Audio");
        writeWav(resourceDir / "Audio/push.wav", 0.5);
        writeWav(resourceDir / "Audio/home.wav", 2.0);
        std::ofstream(resourceDir / "Audio/broken.mp3") << "not a sound";
        // Closed first so that the open below starts from nothing, whatever state the device was
        // in.
        audio.close();
        ASSERT_TRUE(audio.open(true));
    }
    void TearDown() override {
        // Undoes SetUp in reverse: the record and channels first, then the device, then the base
        // fixture.
        audio.reset();
        audio.close();
        PlatformTest::TearDown();
    }
};

}  // namespace

TEST_F(AudioTest, OneShotPlaysForItsLengthOnTheClock) {
    auto clip = audio.loadSound("Audio/push.wav");
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->native, nullptr) << "an effect is decoded on its first play";
    const int ch = audio.play(clip);
    // Effects get channels from 2 up to kChannels; the music channel is never handed to them, and
    // 0 means nothing was played.
    ASSERT_GE(ch, 2);
    EXPECT_NEAR(clip->durationMs, 500, 1);
    ASSERT_EQ(audio.playing().size(), 1u);
    EXPECT_EQ(audio.playing()[0].path, "Audio/push.wav");
    EXPECT_EQ(audio.playing()[0].channel, ch);
    EXPECT_FALSE(audio.playing()[0].loop);

    // 400 ms lies inside the 500 ms clip, and the next step brings the clock to 600 ms, past its
    // end.
    advance(400);
    EXPECT_TRUE(audio.isPlaying(ch));
    advance(200);
    EXPECT_FALSE(audio.isPlaying(ch));
    EXPECT_TRUE(audio.playing().empty());
    // The history keeps an entry after the sound has ended, while playing() drops it.
    ASSERT_EQ(audio.history().size(), 1u);
    EXPECT_EQ(audio.history()[0].path, "Audio/push.wav");
}

TEST_F(AudioTest, LoopsPlayUntilStopped) {
    auto music = audio.loadStream("Audio/home.wav");
    auto effect = audio.loadSound("Audio/push.wav");
    // A loop count of -1 repeats without end; leaving it out plays once.
    const int m = audio.play(music, {.loops = -1});
    const int e1 = audio.play(effect, {.loops = -1});
    const int e2 = audio.play(effect);
    EXPECT_EQ(m, kMusicChannel);
    EXPECT_NE(e1, e2);
    // One stream at a time: a second one is refused while the first plays.
    EXPECT_EQ(audio.play(music), 0);

    // Ten seconds is past both files' lengths, so the single play e2 has ended and only the music
    // and e1 are left.
    advance(10'000);
    auto s = audio.state();
    ASSERT_EQ(s["playing"].size(), 2u);
    ASSERT_EQ(s["looping"].size(), 2u);
    EXPECT_EQ(s["looping"][0]["path"], "Audio/home.wav");
    EXPECT_EQ(s["looping"][0]["channel"], kMusicChannel);
    EXPECT_EQ(s["looping"][1]["channel"], e1);

    audio.stop(e1);
    EXPECT_FALSE(audio.isPlaying(e1));
    EXPECT_TRUE(audio.isPlaying(m));
    // Stopping an effect does not free the music channel, so the stream is still refused until
    // stop() without a channel ends everything.
    EXPECT_EQ(audio.play(music), 0);
    audio.stop();
    EXPECT_TRUE(audio.playing().empty());
    EXPECT_EQ(audio.play(music), kMusicChannel);
}

TEST_F(AudioTest, CountedLoopsEndAfterTheirRepeats) {
    auto effect = audio.loadSound("Audio/push.wav");
    // The count is of repeats after the first pass: 3 passes of 500 ms end at 1500 ms, so the
    // effect still plays at 1450 and is over at 1550.
    const int ch = audio.play(effect, {.loops = 2});
    advance(1450);
    EXPECT_TRUE(audio.isPlaying(ch));
    advance(100);
    EXPECT_FALSE(audio.isPlaying(ch));
}

TEST_F(AudioTest, ChannelRequests) {
    auto effect = audio.loadSound("Audio/push.wav");
    EXPECT_EQ(audio.play(effect, {.channel = 5}), 5);
    // A busy channel is refused; the effect is not moved to a free one.
    EXPECT_EQ(audio.play(effect, {.channel = 5}), 0);  // busy
    // An effect may not ask for the music channel, one past the last, or a negative number.
    for (int bad : {kMusicChannel, kChannels + 1, -3}) EXPECT_EQ(audio.play(effect, {.channel = bad}), 0);
    EXPECT_EQ(audio.play(nullptr), 0);

    // Every effect channel taken: nothing more plays, nothing is recorded.
    audio.stop();
    // Endless loops keep every channel taken, so none can come free before the checks below.
    for (int i = 2; i <= kChannels; ++i) ASSERT_NE(audio.play(effect, {.loops = -1}), 0);
    const size_t plays = audio.history().size();
    EXPECT_EQ(audio.freeChannel(), 0);
    EXPECT_EQ(audio.play(effect), 0);
    EXPECT_EQ(audio.history().size(), plays);
}

TEST_F(AudioTest, ClipsAreCachedAndBadFilesGiveNoClip) {
    auto a = audio.loadSound("Audio/push.wav");
    EXPECT_EQ(audio.loadSound("Audio/push.wav"), a);
    // Sounds and streams are cached apart, so the same path gives two different clips.
    EXPECT_NE(audio.loadStream("Audio/push.wav"), a);
    EXPECT_EQ(audio.loadSound("Audio/none.mp3"), nullptr);
    EXPECT_EQ(audio.loadSound("Audio/broken.mp3"), nullptr);
    EXPECT_EQ(audio.loadStream("Audio/broken.mp3"), nullptr);
    // The two entries are push.wav as a sound and as a stream; the failed loads left none.
    EXPECT_EQ(audio.cacheSize(), 2u);
    // A file that starts like a sound but is none: found out on its first play,
    // which plays nothing and records nothing, then and every time after.
    std::ofstream(resourceDir / "Audio/fake.wav") << "RIFFxxxxWAVEjunkjunkjunk";
    auto fake = audio.loadSound("Audio/fake.wav");
    ASSERT_NE(fake, nullptr);
    const size_t plays = audio.history().size();
    EXPECT_EQ(audio.play(fake), 0);
    EXPECT_EQ(audio.play(fake), 0);
    EXPECT_EQ(audio.history().size(), plays);
    EXPECT_TRUE(audio.playing().empty());
}

TEST_F(AudioTest, VolumeIsClampedPerChannel) {
    audio.setVolume(0.25, 3);
    // Channel 0 has a volume of its own: setting it after channel 3 leaves 3 at 0.25. Values are
    // held to 0 through 1, so 7 becomes 1 and -1 becomes 0.
    audio.setVolume(7, 0);
    audio.setVolume(-1, kMusicChannel);
    EXPECT_DOUBLE_EQ(audio.volume(3), 0.25);
    EXPECT_DOUBLE_EQ(audio.volume(0), 1);
    EXPECT_DOUBLE_EQ(audio.volume(kMusicChannel), 0);
    // A channel that was never set reads as full volume.
    EXPECT_DOUBLE_EQ(audio.volume(4), 1);
}

TEST_F(AudioTest, Mp3ClipsDecode) {
    const auto wav = resourceDir / "Audio/push.wav";
    const auto mp3 = resourceDir / "Audio/push.mp3";
    const std::string cmd = "lame --quiet " + wav.string() + " " + mp3.string() + " 2>/dev/null";
    // The first command looks for the encoder, and only if it is found does the second run; a
    // failure of either skips the test.
    if (std::system("command -v lame >/dev/null 2>&1") != 0 || std::system(cmd.c_str()) != 0)
        GTEST_SKIP() << "lame is not installed";
    auto sound = audio.loadSound("Audio/push.mp3");
    auto stream = audio.loadStream("Audio/push.mp3");
    ASSERT_NE(sound, nullptr);
    ASSERT_NE(stream, nullptr);
    // MP3 is made of whole frames and encoders add padding, hence the wide margin. The stream
    // knows its length once loaded, the sound only after its first play, so that is checked after
    // play().
    EXPECT_NEAR(stream->durationMs, 500, 80);
    EXPECT_GE(audio.play(sound), 2);
    EXPECT_NEAR(sound->durationMs, 500, 80);
}

// Without any audio device the game still runs and the record still tells
// what was asked to play.
TEST_F(AudioTest, WithoutADeviceEverythingIsStillRecorded) {
    audio.close();
    // The variable is set only around open() and cleared before the assertion, which would leave
    // the test early on failure and pass the bad driver on to later tests.
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    const bool opened = audio.open(false);
    unsetenv("SDL_AUDIODRIVER");
    ASSERT_FALSE(opened);
    auto clip = audio.loadSound("Audio/push.wav");
    ASSERT_NE(clip, nullptr);
    // A negative length means it is not known, so the clock can't end this sound.
    EXPECT_LT(clip->durationMs, 0);
    const int ch = audio.play(clip);
    EXPECT_GE(ch, 2);
    advance(5000);
    EXPECT_TRUE(audio.isPlaying(ch));  // length unknown: until stopped
    audio.stop(ch);
    EXPECT_FALSE(audio.isPlaying(ch));
    EXPECT_EQ(audio.history().size(), 1u);
    EXPECT_FALSE(audio.state()["device"].get<bool>());
}

// The desktop device itself on SDL's dummy driver, which plays in real time:
// an effect plays its length once per repeat, a stream its file, a halt ends
// them at once, and a file that is no sound gives nothing.
TEST(AudioDevice, PlaysForTheLengthOfEachRepeatAndHaltsAtOnce) {
    // The process id keeps runs side by side out of each other's folder; without the fixture this
    // test must also clean up by itself.
    const auto dir = std::filesystem::temp_directory_path() / ("kumori-audio-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    writeWav(dir / "tone.wav", 0.2);
    std::ofstream(dir / "not.wav") << "RIFF but nothing more";
    ASSERT_TRUE(device::open(true, 1.0));
    double ms = 0;
    void* effect = device::decodeEffect((dir / "tone.wav").string(), ms);
    ASSERT_NE(effect, nullptr);
    EXPECT_NEAR(ms, 200, 1);
    double streamMs = 0;
    void* stream = device::loadStream((dir / "tone.wav").string(), streamMs);
    ASSERT_NE(stream, nullptr);
    EXPECT_NEAR(streamMs, 200, 1);
    double none = 0;
    EXPECT_EQ(device::decodeEffect((dir / "not.wav").string(), none), nullptr);
    EXPECT_EQ(device::loadStream((dir / "missing.wav").string(), none), nullptr);

    auto playingAfter = [](int channel, int waitMs) {
        // A real wait: advance() has no part in this test.
        SDL_Delay(static_cast<Uint32>(waitMs));
        return device::playing(channel);
    };
    struct Case {
        const char* what;
        bool stream;
        int loops;
        int stillAt, doneBy;  // ms
    };
    // The tone lasts 200 ms, so one repeat makes 400. Looking at 300 ms proves the second pass
    // began, and the late limits leave room for a slow machine.
    for (const Case& c : {Case{"effect once", false, 0, 60, 700}, Case{"effect and one repeat", false, 1, 300, 1000},
                          Case{"stream once", true, 0, 60, 700}, Case{"stream and one repeat", true, 1, 300, 1000}}) {
        const int channel = c.stream ? kMusicChannel : 3;
        device::play(c.stream ? stream : effect, c.stream, channel, c.loops);
        EXPECT_TRUE(playingAfter(channel, c.stillAt)) << c.what;
        // The first check has already waited stillAt, so only the rest is waited here: 700 - 60 =
        // 640 ms.
        EXPECT_FALSE(playingAfter(channel, c.doneBy - c.stillAt)) << c.what;
    }
    device::play(effect, false, 4, -1);
    device::play(stream, true, kMusicChannel, -1);
    // 500 ms is two and a half lengths of the tone.
    EXPECT_TRUE(playingAfter(4, 500)) << "forever";
    EXPECT_TRUE(device::playing(kMusicChannel)) << "forever";
    device::setVolume(0, 0);
    device::halt(4);
    EXPECT_FALSE(device::playing(4));
    EXPECT_TRUE(device::playing(kMusicChannel));
    // Channel 0 halts all channels, the music included.
    device::halt(0);
    EXPECT_FALSE(device::playing(kMusicChannel));
    // Released while playing: it stops first.
    device::play(effect, false, 5, -1);
    // Channel 5 loops without end, so only the release can have silenced it.
    device::release(effect, false);
    EXPECT_FALSE(device::playing(5));
    device::release(stream, true);
    device::close();
    std::filesystem::remove_all(dir);
}
