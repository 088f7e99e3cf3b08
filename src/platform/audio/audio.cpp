/*
 * Loads sound clips, plays them on numbered channels and keeps its own record of what plays, so it
 * can answer even without a sound device. A load resolves the path, looks in the cache and then
 * checks the file; a play decodes an effect if needed, picks a channel, hands the sound to the
 * device functions and adds a record. No timer removes records: expire() drops the finished ones
 * when someone asks what plays. The cache and the playing records share ownership of clips, and
 * the last owner to let go frees the device's data.
 */
#include "platform/audio/audio.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "platform/audio/device.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/modules.hpp"

namespace platform::audio {

// Telling a broken file early keeps loading cheap.
bool device::hasSoundHeader(const std::string& absPath) {
    unsigned char h[12] = {};
    std::ifstream in(absPath, std::ios::binary);
    if (!in) return false;
    in.read(reinterpret_cast<char*>(h), sizeof h);
    const auto n = static_cast<size_t>(in.gcount());
    if (n < 4) return false;
    // Checks the length before comparing, so a short file cannot match on the zero fill: "WAVE" at
    // 8 needs all 12 bytes.
    auto is = [&](const char* tag, size_t at = 0) { return n >= at + 4 && std::memcmp(h + at, tag, 4) == 0; };
    if (is("RIFF") && is("WAVE", 8)) return true;
    if (is("OggS") || is("fLaC")) return true;
    if (h[0] == 'I' && h[1] == 'D' && h[2] == '3') return true;
    // A frame starts with 11 set bits: FF FB passes because FB & E0 is E0.
    return h[0] == 0xFF && (h[1] & 0xE0) == 0xE0;  // an MPEG audio frame
}

Clip::~Clip() {
    // An effect never decoded has no native data to free. The stream flag tells release() which
    // type the pointer has.
    if (!native || !Audio::get().isOpen()) return;
    device::release(native, stream);
}

Audio::Audio() { std::fill(std::begin(volumes_), std::end(volumes_), 1.0); }

Audio& Audio::get() {
    static Audio* a =
        keepModule(new Audio(), Modules::Layer::Services, "platform.audio");  // outlives every clip freed at exit
    return *a;
}

bool Audio::open(bool headless) {
    if (open_) return true;
    // Set even when opening fails, so load() does not try the device again for each file; close()
    // clears it.
    triedOpen_ = true;
    headless_ = headless;
    open_ = device::open(headless, master_);
    return open_;
}

void Audio::close() {
    // Order matters: dropping the records and the cache destroys clips, and their destructor
    // releases device data only while open_ is still true.
    stop(0);
    clearCache();
    if (open_) device::close();
    open_ = false;
    triedOpen_ = false;
}

ClipPtr Audio::load(const std::string& path, BaseDir base, bool stream) {
    if (!triedOpen_) open(headless_);
    std::string abs = Files::get().resolve(base, path);
    // The prefix keeps a file loaded both ways as two clips, since their native data differ in
    // type.
    std::string key = (stream ? "stream:" : "sound:") + abs;
    for (const auto& [k, clip] : cache_) {
        if (k == key) return clip;
    }
    if (path.empty() || ::access(abs.c_str(), R_OK) != 0) return nullptr;

    auto clip = std::make_shared<Clip>();
    clip->path = path;
    clip->absPath = abs;
    clip->stream = stream;
    if (open_) {
        if (stream) {
            clip->native = device::loadStream(abs, clip->durationMs);
            if (!clip->native) return nullptr;  // not a sound file we can decode
        } else if (!device::looksLikeSound(abs)) {
            return nullptr;
        }
    }
    cache_.emplace_back(key, clip);
    return clip;
}

// True means the play may go on, not that samples exist: streams and plays without a device pass
// too. A failed decode is remembered, so the file is not read again.
bool Audio::decode(Clip& clip) {
    if (clip.native || clip.stream || !open_) return true;
    if (clip.undecodable) return false;
    clip.native = device::decodeEffect(clip.absPath, clip.durationMs);
    if (!clip.native) clip.undecodable = true;
    return !clip.undecodable;
}

ClipPtr Audio::loadSound(const std::string& path, BaseDir base) { return load(path, base, false); }
ClipPtr Audio::loadStream(const std::string& path, BaseDir base) { return load(path, base, true); }

void Audio::clearCache() {
    // Clips still playing stay alive through their channel record.
    cache_.clear();
}

void Audio::expire() const {
    double now = Clock::get().monotonicMs();
    // A known end is judged by the platform clock. Endless loops, and sounds the device never got,
    // stay until stopped.
    std::erase_if(playing_, [&](const Playing& p) {
        if (p.endMs >= 0) return now >= p.endMs;
        if (p.loop || !open_ || !p.clip->native) return false;
        // Length unknown: ask the mixer.
        return !device::playing(p.channel);
    });
}

bool Audio::isPlaying(int channel) const {
    expire();
    return std::any_of(playing_.begin(), playing_.end(), [&](const Playing& p) { return p.channel == channel; });
}

int Audio::freeChannel() const {
    // Starts at 2 because channel 1 belongs to the stream.
    for (int ch = 2; ch <= kChannels; ++ch) {
        if (!isPlaying(ch)) return ch;
    }
    return 0;
}

int Audio::play(const ClipPtr& clip, const PlayOptions& o) {
    // Decoding comes first because it also fills in durationMs, which the end time below needs.
    if (!clip || o.loops < -1 || !decode(*clip)) return 0;
    int channel = 0;
    if (clip->stream) {
        // A running stream is not replaced: the caller must stop it before starting the next.
        if ((o.channel != 0 && o.channel != kMusicChannel) || isPlaying(kMusicChannel)) return 0;
        channel = kMusicChannel;
    } else if (o.channel == 0) {
        channel = freeChannel();
        if (channel == 0) return 0;
    } else {
        if (o.channel < 2 || o.channel > kChannels || isPlaying(o.channel)) return 0;
        channel = o.channel;
    }

    if (open_ && clip->native) device::play(clip->native, clip->stream, channel, o.loops);

    double now = Clock::get().monotonicMs();
    Playing p;
    p.channel = channel;
    p.clip = clip;
    p.path = clip->path;
    p.loop = o.loops < 0;
    p.loops = o.loops;
    p.startMs = now;
    // Loops are extra repeats: a 2000 ms clip with loops 2 ends 6000 ms from now. An unknown
    // length leaves endMs at -1.
    if (!p.loop && clip->durationMs >= 0) p.endMs = now + clip->durationMs * (o.loops + 1);
    playing_.push_back(std::move(p));
    history_.push_back({channel, clip->path, o.loops, now});
    return channel;
}

void Audio::stop(int channel) {
    if (channel == 0) {
        if (open_) device::halt(0);
        playing_.clear();
        return;
    }
    if (channel < 1 || channel > kChannels) return;
    // Halted explicitly, because erasing the record frees the clip only when nothing else, such as
    // the cache, holds it.
    if (open_) device::halt(channel);
    std::erase_if(playing_, [&](const Playing& p) { return p.channel == channel; });
}

void Audio::setVolume(double v, int channel) {
    v = std::clamp(v, 0.0, 1.0);
    if (channel == 0) {
        // Kept without a device too; open() passes the master volume on.
        master_ = v;
        if (open_) device::setVolume(0, v);
        return;
    }
    if (channel < 1 || channel > kChannels) return;
    volumes_[channel] = v;
    if (open_) device::setVolume(channel, v);
}

double Audio::volume(int channel) const {
    if (channel == 0) return master_;
    if (channel < 1 || channel > kChannels) return 0;
    return volumes_[channel];
}

std::vector<Playing> Audio::playing() const {
    expire();
    // Sorts a copy, so the records themselves stay in the order they were started.
    std::vector<Playing> out = playing_;
    std::sort(out.begin(), out.end(), [](const Playing& a, const Playing& b) { return a.channel < b.channel; });
    return out;
}

nlohmann::json Audio::state() const {
    nlohmann::json list = nlohmann::json::array();
    nlohmann::json loops = nlohmann::json::array();
    for (const Playing& p : playing()) {
        list.push_back({{"channel", p.channel}, {"path", p.path}, {"loop", p.loop}});
        // An endless loop is listed twice, under "playing" and under "looping".
        if (p.loop) loops.push_back({{"channel", p.channel}, {"path", p.path}});
    }
    return {{"device", open_}, {"volume", master_}, {"playing", list}, {"looping", loops}};
}

void Audio::reset() {
    stop(0);
    history_.clear();
    clearCache();
    master_ = 1;
    std::fill(std::begin(volumes_), std::end(volumes_), 1.0);
    if (open_) device::resetVolumes();
}

}  // namespace platform::audio
