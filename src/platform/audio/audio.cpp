#include "platform/audio/audio.hpp"

#include <SDL.h>
#include <SDL_mixer.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/clock.hpp"
#include "platform/files.hpp"

namespace platform::audio {

namespace {

// Mixer channel of one of our effect channels (2..kChannels).
int mixChannel(int channel) { return channel - 2; }

bool openDevice(const char* driver) {
    if (driver) SDL_SetHint(SDL_HINT_AUDIODRIVER, driver);
    else SDL_ResetHint(SDL_HINT_AUDIODRIVER);   // the system's choice
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    if (Mix_OpenAudio(44100, MIX_DEFAULT_FORMAT, 2, 1024) != 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    return true;
}

double chunkMs(const Mix_Chunk* c) {
    int freq = 0, channels = 0;
    Uint16 format = 0;
    if (!Mix_QuerySpec(&freq, &format, &channels) || freq <= 0 || channels <= 0) return -1;
    double bytesPerFrame = SDL_AUDIO_BITSIZE(format) / 8.0 * channels;
    return c->alen / bytesPerFrame / freq * 1000.0;
}

// The first bytes of a file SDL_mixer may decode: WAV, Ogg, FLAC, MP3 (with
// or without an ID3 tag). Telling a broken file early keeps loading cheap.
bool looksLikeSound(const std::string& absPath) {
    unsigned char h[12] = {};
    SDL_RWops* rw = SDL_RWFromFile(absPath.c_str(), "rb");
    if (!rw) return false;
    const size_t n = SDL_RWread(rw, h, 1, sizeof h);
    SDL_RWclose(rw);
    if (n < 4) return false;
    auto is = [&](const char* tag, size_t at = 0) { return n >= at + 4 && std::memcmp(h + at, tag, 4) == 0; };
    if (is("RIFF") && is("WAVE", 8)) return true;
    if (is("OggS") || is("fLaC")) return true;
    if (h[0] == 'I' && h[1] == 'D' && h[2] == '3') return true;
    return h[0] == 0xFF && (h[1] & 0xE0) == 0xE0;   // an MPEG audio frame
}

}  // namespace

Clip::~Clip() {
    if (!native || !Audio::get().isOpen()) return;
    if (stream) Mix_FreeMusic(static_cast<Mix_Music*>(native));
    else Mix_FreeChunk(static_cast<Mix_Chunk*>(native));
}

Audio::Audio() { std::fill(std::begin(volumes_), std::end(volumes_), 1.0); }

Audio& Audio::get() {
    static Audio* a = new Audio();   // outlives every clip freed at exit
    return *a;
}

bool Audio::open(bool headless) {
    if (open_) return true;
    triedOpen_ = true;
    headless_ = headless;
    open_ = headless ? openDevice("dummy") : (openDevice(nullptr) || openDevice("dummy"));
    if (open_) {
        Mix_Init(MIX_INIT_MP3);
        Mix_AllocateChannels(kChannels - 1);
        Mix_MasterVolume(static_cast<int>(master_ * MIX_MAX_VOLUME));
    }
    return open_;
}

void Audio::close() {
    stop(0);
    clearCache();
    if (open_) {
        Mix_CloseAudio();
        Mix_Quit();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    open_ = false;
    triedOpen_ = false;
}

ClipPtr Audio::load(const std::string& path, BaseDir base, bool stream) {
    if (!triedOpen_) open(headless_);
    std::string abs = Files::get().resolve(base, path);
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
            Mix_Music* mus = Mix_LoadMUS(abs.c_str());
            if (!mus) return nullptr;   // not a sound file we can decode
            clip->native = mus;
            double s = Mix_MusicDuration(mus);
            clip->durationMs = s > 0 ? s * 1000.0 : -1;
        } else if (!looksLikeSound(abs)) {
            return nullptr;
        }
    }
    cache_.emplace_back(key, clip);
    return clip;
}

bool Audio::decode(Clip& clip) {
    if (clip.native || clip.stream || !open_) return true;
    if (clip.undecodable) return false;
    Mix_Chunk* c = Mix_LoadWAV(clip.absPath.c_str());
    if (!c) {
        clip.undecodable = true;
        return false;
    }
    clip.native = c;
    clip.durationMs = chunkMs(c);
    return true;
}

ClipPtr Audio::loadSound(const std::string& path, BaseDir base) { return load(path, base, false); }
ClipPtr Audio::loadStream(const std::string& path, BaseDir base) { return load(path, base, true); }

void Audio::clearCache() {
    // Clips still playing stay alive through their channel record.
    cache_.clear();
}

void Audio::expire() const {
    double now = Clock::get().monotonicMs();
    std::erase_if(playing_, [&](const Playing& p) {
        if (p.endMs >= 0) return now >= p.endMs;
        if (p.loop || !open_ || !p.clip->native) return false;
        // Length unknown: ask the mixer.
        return p.channel == kMusicChannel ? !Mix_PlayingMusic() : !Mix_Playing(mixChannel(p.channel));
    });
}

bool Audio::isPlaying(int channel) const {
    expire();
    return std::any_of(playing_.begin(), playing_.end(), [&](const Playing& p) { return p.channel == channel; });
}

int Audio::freeChannel() const {
    for (int ch = 2; ch <= kChannels; ++ch) {
        if (!isPlaying(ch)) return ch;
    }
    return 0;
}

int Audio::play(const ClipPtr& clip, const PlayOptions& o) {
    if (!clip || o.loops < -1 || !decode(*clip)) return 0;
    int channel = 0;
    if (clip->stream) {
        if ((o.channel != 0 && o.channel != kMusicChannel) || isPlaying(kMusicChannel)) return 0;
        channel = kMusicChannel;
    } else if (o.channel == 0) {
        channel = freeChannel();
        if (channel == 0) return 0;
    } else {
        if (o.channel < 2 || o.channel > kChannels || isPlaying(o.channel)) return 0;
        channel = o.channel;
    }

    if (open_ && clip->native) {
        if (clip->stream) {
            Mix_PlayMusic(static_cast<Mix_Music*>(clip->native), o.loops < 0 ? -1 : o.loops + 1);
        } else {
            Mix_PlayChannel(mixChannel(channel), static_cast<Mix_Chunk*>(clip->native), o.loops);
        }
    }

    double now = Clock::get().monotonicMs();
    Playing p;
    p.channel = channel;
    p.clip = clip;
    p.path = clip->path;
    p.loop = o.loops < 0;
    p.loops = o.loops;
    p.startMs = now;
    if (!p.loop && clip->durationMs >= 0) p.endMs = now + clip->durationMs * (o.loops + 1);
    playing_.push_back(std::move(p));
    history_.push_back({channel, clip->path, o.loops, now});
    return channel;
}

void Audio::stop(int channel) {
    if (channel == 0) {
        if (open_) {
            Mix_HaltChannel(-1);
            Mix_HaltMusic();
        }
        playing_.clear();
        return;
    }
    if (channel < 1 || channel > kChannels) return;
    if (open_) {
        if (channel == kMusicChannel) Mix_HaltMusic();
        else Mix_HaltChannel(mixChannel(channel));
    }
    std::erase_if(playing_, [&](const Playing& p) { return p.channel == channel; });
}

void Audio::setVolume(double v, int channel) {
    v = std::clamp(v, 0.0, 1.0);
    int mix = static_cast<int>(v * MIX_MAX_VOLUME + 0.5);
    if (channel == 0) {
        master_ = v;
        if (open_) Mix_MasterVolume(mix);
        return;
    }
    if (channel < 1 || channel > kChannels) return;
    volumes_[channel] = v;
    if (!open_) return;
    if (channel == kMusicChannel) Mix_VolumeMusic(mix);
    else Mix_Volume(mixChannel(channel), mix);
}

double Audio::volume(int channel) const {
    if (channel == 0) return master_;
    if (channel < 1 || channel > kChannels) return 0;
    return volumes_[channel];
}

std::vector<Playing> Audio::playing() const {
    expire();
    std::vector<Playing> out = playing_;
    std::sort(out.begin(), out.end(), [](const Playing& a, const Playing& b) { return a.channel < b.channel; });
    return out;
}

nlohmann::json Audio::state() const {
    nlohmann::json list = nlohmann::json::array();
    nlohmann::json loops = nlohmann::json::array();
    for (const Playing& p : playing()) {
        list.push_back({{"channel", p.channel}, {"path", p.path}, {"loop", p.loop}});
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
    if (open_) {
        Mix_MasterVolume(MIX_MAX_VOLUME);
        Mix_VolumeMusic(MIX_MAX_VOLUME);
        Mix_Volume(-1, MIX_MAX_VOLUME);
    }
}

}  // namespace platform::audio
