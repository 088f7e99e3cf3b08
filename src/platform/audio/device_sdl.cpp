// The sound device over SDL_mixer.
#include <SDL.h>
#include <SDL_mixer.h>

#include "platform/audio/audio.hpp"
#include "platform/audio/device.hpp"

namespace platform::audio::device {

namespace {

// Mixer channel of one of our effect channels (2..kChannels).
int mixChannel(int channel) { return channel - 2; }

bool openDriver(const char* driver) {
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

int mixVolume(double v) { return static_cast<int>(v * MIX_MAX_VOLUME + 0.5); }

}  // namespace

bool open(bool headless) {
    const bool ok = headless ? openDriver("dummy") : (openDriver(nullptr) || openDriver("dummy"));
    if (ok) {
        Mix_Init(MIX_INIT_MP3);
        Mix_AllocateChannels(kChannels - 1);
    }
    return ok;
}

void close() {
    Mix_CloseAudio();
    Mix_Quit();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void* load(const std::string& absPath, bool stream, double& durationMs) {
    if (stream) {
        Mix_Music* mus = Mix_LoadMUS(absPath.c_str());
        if (!mus) return nullptr;   // not a sound file we can decode
        const double s = Mix_MusicDuration(mus);
        durationMs = s > 0 ? s * 1000.0 : -1;
        return mus;
    }
    Mix_Chunk* c = Mix_LoadWAV(absPath.c_str());
    if (!c) return nullptr;
    durationMs = chunkMs(c);
    return c;
}

void release(void* clip, bool stream) {
    if (stream) Mix_FreeMusic(static_cast<Mix_Music*>(clip));
    else Mix_FreeChunk(static_cast<Mix_Chunk*>(clip));
}

void play(void* clip, bool stream, int channel, int loops) {
    if (stream) Mix_PlayMusic(static_cast<Mix_Music*>(clip), loops < 0 ? -1 : loops + 1);
    else Mix_PlayChannel(mixChannel(channel), static_cast<Mix_Chunk*>(clip), loops);
}

void halt(int channel) {
    if (channel == 0) {
        Mix_HaltChannel(-1);
        Mix_HaltMusic();
    } else if (channel == kMusicChannel) {
        Mix_HaltMusic();
    } else {
        Mix_HaltChannel(mixChannel(channel));
    }
}

bool isPlaying(int channel) {
    return channel == kMusicChannel ? Mix_PlayingMusic() != 0 : Mix_Playing(mixChannel(channel)) != 0;
}

void setVolume(int channel, double v) {
    if (channel == 0) Mix_MasterVolume(mixVolume(v));
    else if (channel == kMusicChannel) Mix_VolumeMusic(mixVolume(v));
    else Mix_Volume(mixChannel(channel), mixVolume(v));
}

}  // namespace platform::audio::device
