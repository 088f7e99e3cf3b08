#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <cmath>

#include "platform/audio/audio.hpp"
#include "platform/audio/device.hpp"

namespace platform::audio::device {

namespace {

// Mixer channel of one of our effect channels (2..kChannels).
int mixChannel(int channel) { return channel - 2; }

bool openDevice(const char* driver) {
    if (driver)
        SDL_SetHint(SDL_HINT_AUDIODRIVER, driver);
    else
        SDL_ResetHint(SDL_HINT_AUDIODRIVER);  // the system's choice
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

}  // namespace

bool looksLikeSound(const std::string& absPath) { return hasSoundHeader(absPath); }

bool open(bool headless, double masterVolume) {
    const bool ok = headless ? openDevice("dummy") : (openDevice(nullptr) || openDevice("dummy"));
    if (ok) {
        Mix_Init(MIX_INIT_MP3);
        Mix_AllocateChannels(kChannels - 1);
        Mix_MasterVolume(static_cast<int>(masterVolume * MIX_MAX_VOLUME));
    }
    return ok;
}

void close() {
    Mix_CloseAudio();
    Mix_Quit();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void* loadStream(const std::string& absPath, double& durationMs) {
    Mix_Music* mus = Mix_LoadMUS(absPath.c_str());
    if (!mus) return nullptr;
    const double s = Mix_MusicDuration(mus);
    durationMs = s > 0 ? s * 1000.0 : -1;
    return mus;
}

void* decodeEffect(const std::string& absPath, double& durationMs) {
    Mix_Chunk* c = Mix_LoadWAV(absPath.c_str());
    if (c) durationMs = chunkMs(c);
    return c;
}

void release(void* native, bool stream) {
    if (stream)
        Mix_FreeMusic(static_cast<Mix_Music*>(native));
    else
        Mix_FreeChunk(static_cast<Mix_Chunk*>(native));
}

void play(void* native, bool stream, int channel, int loops) {
    if (stream)
        Mix_PlayMusic(static_cast<Mix_Music*>(native), loops < 0 ? -1 : loops + 1);
    else
        Mix_PlayChannel(mixChannel(channel), static_cast<Mix_Chunk*>(native), loops);
}

bool playing(int channel) { return channel == kMusicChannel ? Mix_PlayingMusic() : Mix_Playing(mixChannel(channel)); }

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

void setVolume(int channel, double volume) {
    const int mix = static_cast<int>(std::lround(volume * MIX_MAX_VOLUME));
    if (channel == 0)
        Mix_MasterVolume(mix);
    else if (channel == kMusicChannel)
        Mix_VolumeMusic(mix);
    else
        Mix_Volume(mixChannel(channel), mix);
}

void resetVolumes() {
    Mix_MasterVolume(MIX_MAX_VOLUME);
    Mix_VolumeMusic(MIX_MAX_VOLUME);
    Mix_Volume(-1, MIX_MAX_VOLUME);
}

}  // namespace platform::audio::device
