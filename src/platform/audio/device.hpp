#pragma once
// What Audio needs from a sound device; one implementation per backend
// (SDL_mixer, Web Audio). Channels are Audio's (1 the music stream, 2.. effects).
#include <string>

namespace platform::audio::device {

// headless: a device that plays nothing but keeps time. False when none opens.
bool open(bool headless);
void close();
// A decoded clip, or null when the file is no sound the device can play.
// durationMs < 0 when the length is unknown.
void* load(const std::string& absPath, bool stream, double& durationMs);
void release(void* clip, bool stream);
void play(void* clip, bool stream, int channel, int loops);   // loops: extra repeats, -1 forever
void halt(int channel);                                        // 0: every channel
bool isPlaying(int channel);
void setVolume(int channel, double v);                         // 0: master; v in 0..1

}  // namespace platform::audio::device
