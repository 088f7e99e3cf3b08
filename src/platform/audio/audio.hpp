#pragma once
// Audio channels over the sound device. Effects are decoded whole when
// first played, music is streamed (one stream at a time). Channels are numbered from 1;
// 0 means "none" or "every channel". Every play is also recorded, with the
// clip's path and channel, so tests and the driver see what plays and loops
// even when no audio device could be opened. A one-shot clip counts as
// playing for its length on the platform clock.
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/display.hpp"  // BaseDir

namespace platform::audio {

constexpr int kChannels = 32;
constexpr int kMusicChannel = 1;  // the stream; effects use 2..kChannels

struct Clip {
    std::string path;  // as asked for, relative to its base
    std::string absPath;
    bool stream = false;       // loaded as music
    double durationMs = -1;    // < 0: unknown (an effect not yet played)
    void* native = nullptr;    // the device's own; null when no device or not yet decoded
    bool undecodable = false;  // its first play found it no sound
    ~Clip();
};
using ClipPtr = std::shared_ptr<Clip>;

struct PlayOptions {
    int channel = 0;  // 0: a free channel
    int loops = 0;    // extra repeats; -1 forever
};

struct Playing {
    int channel = 0;
    ClipPtr clip;
    std::string path;
    bool loop = false;  // loops forever
    int loops = 0;
    double startMs = 0;
    double endMs = -1;  // < 0: until stopped
};

struct PlayRecord {  // every play, in order
    int channel = 0;
    std::string path;
    int loops = 0;
    double timeMs = 0;
};

class Audio {
public:
    static Audio& get();

    // Opens the device. headless: SDL's dummy driver. When the real device
    // cannot be opened the dummy one is tried; when none opens, playing is
    // only recorded. Returns whether a device is open. Called on first load.
    bool open(bool headless = false);
    bool isOpen() const { return open_; }
    void close();

    // Cached by absolute path: loading the same file twice gives one clip.
    // nullptr when the file does not exist or is plainly not a sound file. An
    // effect is decoded on its first play, so loading many costs little.
    ClipPtr loadSound(const std::string& path, BaseDir base = BaseDir::Resource);
    ClipPtr loadStream(const std::string& path, BaseDir base = BaseDir::Resource);
    void clearCache();
    size_t cacheSize() const { return cache_.size(); }

    // The channel the clip plays on, 0 when it cannot play (no clip, bad or
    // busy channel request).
    int play(const ClipPtr& clip, const PlayOptions& o = {});
    void stop(int channel = 0);  // 0: every channel
    bool isPlaying(int channel) const;
    int freeChannel() const;  // 0 when every effect channel is busy

    void setVolume(double v, int channel = 0);  // 0..1; channel 0: master
    double volume(int channel = 0) const;

    std::vector<Playing> playing() const;  // what plays now, by channel
    const std::vector<PlayRecord>& history() const { return history_; }
    nlohmann::json state() const;
    void reset();  // tests: stop all, forget history, clear cache

private:
    Audio();
    ClipPtr load(const std::string& path, BaseDir base, bool stream);
    bool decode(Clip& clip);
    void expire() const;
    bool open_ = false;
    bool triedOpen_ = false;
    bool headless_ = false;
    std::vector<std::pair<std::string, ClipPtr>> cache_;
    mutable std::vector<Playing> playing_;
    std::vector<PlayRecord> history_;
    double master_ = 1;
    double volumes_[kChannels + 1] = {};
};

}  // namespace platform::audio
