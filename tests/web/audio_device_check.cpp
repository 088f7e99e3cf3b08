// The browser's sound device under Audio, run by node (scripts/web-check) over
// a stand-in for Web Audio (audio_fake.js) that the check steps by hand: what
// waits for the first touch, what is dropped, what plays once decoded, and
// that `playing` tells the truth all along. One line per case; exits 0 when
// every case holds.
//   node audio_device_check.js RESOURCE_DIR
#include <emscripten.h>

#include <emscripten/eventloop.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/audio/audio.hpp"
#include "platform/files.hpp"

namespace {

// Cases that did not hold. A failed case does not stop the run, so later cases still report.
int failures = 0;

void check(bool ok, const char* name) {
    std::printf("%s %s\n", ok ? "ok" : "FAIL", name);
    if (!ok) ++failures;
}

// clang-format off
int sources() { return EM_ASM_INT({ return fakeAudio.sources.length; }); }
// clang-format on
// clang-format off
int dropped() { return EM_ASM_INT({ return Module.kumoriAudio.dropped; }); }
// clang-format on
// clang-format off
void later(double ms) { EM_ASM({ fakeAudio.now += $0; }, ms); }
// clang-format on
// clang-format off
void finishDecodes(double seconds) { EM_ASM({ fakeAudio.finishDecodes($0); }, seconds); }
// clang-format on

platform::audio::ClipPtr g_music, g_push, g_potion;

void rest(void*);

}  // namespace

int main(int argc, char** argv) {
    using namespace platform;
    using namespace platform::audio;
    if (argc != 2) {
        std::fprintf(stderr, "usage: audio_device_check RESOURCE_DIR\n");
        return 2;
    }
    Files::get().setDirectory(BaseDir::Resource, argv[1]);
    Audio& a = Audio::get();
    check(a.open() && a.state()["device"] == true, "a context opens: the device is there");

    g_music = a.loadStream("Audio/tutorial.mp3");
    g_push = a.loadSound("Audio/push.mp3");
    g_potion = a.loadSound("Audio/potion.mp3");
    auto& music = g_music;
    check(g_music && g_push && g_potion, "sounds load");
    check(!a.loadSound("Json/.") && !a.loadStream("Images/bg.jpg"), "what is no sound does not load");

    // Before the player's first touch.
    PlayOptions forever;
    forever.loops = -1;
    check(a.play(music, forever) == kMusicChannel && a.isPlaying(kMusicChannel), "music asked for before a touch");
    // The rest once the page has answered the music's one try.
    emscripten_set_timeout(rest, 1, nullptr);
    return 0;
}

namespace {

void rest(void*) {
    using namespace platform;
    using namespace platform::audio;
    Audio& a = Audio::get();
    auto& music = g_music;
    auto& push = g_push;
    auto& potion = g_potion;
    PlayOptions forever;
    forever.loops = -1;
    // clang-format off
    check(EM_ASM_INT({ return fakeAudio.elements.length == 1 && fakeAudio.elements[0].paused; }) &&
              // clang-format on
              a.isPlaying(kMusicChannel),
          "refused without a gesture, it waits");
    const int early = a.play(push);
    check(early != 0 && !a.isPlaying(early) && dropped() == 1, "an effect before a touch is dropped");

    // clang-format off
    EM_ASM({ fakeAudio.gesture(); });
    // clang-format on
    // clang-format off
    check(EM_ASM_INT({ return fakeAudio.ctx.state == "running" && fakeAudio.elements.length == 1 &&
                              !fakeAudio.elements[0].paused && fakeAudio.elements[0].loop; }),
          // clang-format on
          "the first touch starts the context and the music, looping");
    check(a.isPlaying(kMusicChannel), "the music plays");

    // Decoding takes its time.
    const int ch = a.play(push);
    check(ch >= 2 && a.isPlaying(ch) && sources() == 0, "an effect waits for its decoding");
    later(100);
    finishDecodes(0.18);
    check(sources() == 1 && a.isPlaying(ch), "and plays once decoded, soon after");
    // clang-format off
    EM_ASM({ fakeAudio.endLast(); });
    // clang-format on
    check(!a.isPlaying(ch), "it is over when its source ends");
    check(a.play(push) != 0 && sources() == 2, "a decoded effect plays at once");
    a.stop(0);
    // clang-format off
    check(!a.isPlaying(kMusicChannel) && EM_ASM_INT({ return fakeAudio.elements[0].paused &&
                                                             fakeAudio.sources[1].stopped; }),
          // clang-format on
          "stopping every channel halts music and effects");

    const int slow = a.play(potion);
    later(400);
    check(!a.isPlaying(slow), "an effect whose decoding takes too long is dropped");
    finishDecodes(0.5);
    check(sources() == 2, "and does not start late");
    PlayOptions twice;
    twice.loops = 2;
    const int looped = a.play(potion, twice);
    // clang-format off
    check(looped != 0 && EM_ASM_INT({ const s = fakeAudio.sources[2]; return s && s.loop && s.stopAt == 1.5; }),
          // clang-format on
          "extra repeats stop after the clip's length times the plays");
    a.stop(looped);
    // clang-format off
    check(!a.isPlaying(looped) && EM_ASM_INT({ return fakeAudio.sources[2].stopped; }), "one channel halts");
    // clang-format on

    a.setVolume(0.5);
    a.setVolume(0.25, 3);
    // clang-format off
    check(EM_ASM_INT({ const a = Module.kumoriAudio; return a.master.gain.value == 0.5 &&
                              a.gains[3].gain.value == 0.25; }),
          // clang-format on
          "volumes go to the master and the channel's gain");
    a.reset();
    // clang-format off
    check(EM_ASM_INT({ const a = Module.kumoriAudio; return a.master.gain.value == 1 &&
                              a.gains.every(function(g) { return g.gain.value == 1; }); }),
          // clang-format on
          "a reset gives every volume back");

    // A file the browser cannot decode.
    auto broken = a.loadSound("Audio/failure.mp3");
    const int bad = a.play(broken);
    // clang-format off
    EM_ASM({ fakeAudio.failDecodes(); });
    // clang-format on
    check(bad != 0 && !a.isPlaying(bad) && a.play(broken) != 0 && !a.isPlaying(bad), "an undecodable effect is silent");

    // Hidden and shown again.
    music = a.loadStream("Audio/tutorial.mp3");
    a.play(music, forever);
    // clang-format off
    EM_ASM({ fakeAudio.setHidden(true); });
    // clang-format on
    // clang-format off
    check(EM_ASM_INT({ return fakeAudio.elements[fakeAudio.elements.length - 1].paused &&
                              fakeAudio.ctx.state == "suspended"; }) &&
              // clang-format on
              a.isPlaying(kMusicChannel),
          "a hidden page pauses the music");
    // clang-format off
    EM_ASM({ fakeAudio.setHidden(false); });
    // clang-format on
    // clang-format off
    check(EM_ASM_INT({ return !fakeAudio.elements[fakeAudio.elements.length - 1].paused &&
                              fakeAudio.ctx.state == "running"; }),
          // clang-format on
          "shown again, it goes on");
    // A phone held sideways: the game is held, and silent until turned back.
    // clang-format off
    EM_ASM({ Module.kumoriAudioHold(true); });
    check(EM_ASM_INT({ return fakeAudio.elements[fakeAudio.elements.length - 1].paused &&
                              fakeAudio.ctx.state == "suspended"; }),
          // clang-format on
          "a held game pauses the music");
    // clang-format off
    EM_ASM({ fakeAudio.setHidden(true); fakeAudio.setHidden(false); });
    check(EM_ASM_INT({ return fakeAudio.elements[fakeAudio.elements.length - 1].paused; }),
          // clang-format on
          "shown again while held, it stays silent");
    // clang-format off
    EM_ASM({ Module.kumoriAudioHold(false); });
    check(EM_ASM_INT({ return !fakeAudio.elements[fakeAudio.elements.length - 1].paused &&
                              fakeAudio.ctx.state == "running"; }),
          // clang-format on
          "let go, it goes on");
    a.close();
    // clang-format off
    check(!a.isOpen() && EM_ASM_INT({ return Module.kumoriAudio === null && fakeAudio.ctx.state == "closed"; }),
          // clang-format on
          "closing closes the context");
    g_music.reset();
    g_push.reset();
    g_potion.reset();
    std::exit(failures ? 1 : 0);
}

}  // namespace
