// The browser's sound device: none opens yet, so Audio only records what
// plays (its state says "device": false). Web Audio comes in here.
#include "platform/audio/device.hpp"

namespace platform::audio::device {

bool open(bool, double) { return false; }
void close() {}
bool looksLikeSound(const std::string&) { return false; }
void* loadStream(const std::string&, double&) { return nullptr; }
void* decodeEffect(const std::string&, double&) { return nullptr; }
void release(void*, bool) {}
void play(void*, bool, int, int) {}
bool playing(int) { return false; }
void halt(int) {}
void setVolume(int, double) {}
void resetVolumes() {}

}  // namespace platform::audio::device
