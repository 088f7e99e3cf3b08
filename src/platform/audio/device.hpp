#pragma once
// What Audio asks of the sound device: SDL's audio with our own mixing on the desktop, the
// browser's own in the web build. Channels as Audio numbers them (1 the
// music stream, 2..kChannels effects; 0 every channel or the master).
#include <string>

namespace platform::audio::device {

// headless: SDL's dummy driver only. False when no device opens.
bool open(bool headless, double masterVolume);
void close();
// The first bytes say a file may be a sound the device decodes.
bool looksLikeSound(const std::string& absPath);
// The first bytes of a WAV, Ogg, FLAC or MP3 file (with or without an ID3
// tag), what both devices decode; shared by them.
bool hasSoundHeader(const std::string& absPath);
// nullptr when the file cannot be decoded; durationMs < 0 when unknown.
void* loadStream(const std::string& absPath, double& durationMs);
void* decodeEffect(const std::string& absPath, double& durationMs);
void release(void* native, bool stream);
// loops: extra repeats, -1 forever.
void play(void* native, bool stream, int channel, int loops);
bool playing(int channel);
void halt(int channel);
void setVolume(int channel, double volume);  // 0..1
void resetVolumes();                         // every volume full

}  // namespace platform::audio::device
