// The desktop's sound device: SDL's audio device playing our own channels,
// mixed here; files decoded by libsndfile (WAV, Ogg, FLAC, MP3). Effects are
// decoded whole when loaded, the music stream read from its file as it plays.
// SDL's audio thread calls mix(); everything else locks the device first.
#include <SDL.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/audio.hpp"
#include "platform/audio/device.hpp"

namespace platform::audio::device {

namespace {

constexpr int kRate = 44100, kOut = 2;  // stereo
constexpr int kChunkFrames = 1024;

struct Effect {
    std::vector<int16_t> pcm;  // kOut channels at kRate, interleaved (as CDs: half the memory of floats)
};

// Holds no decoder: each play opens the path anew and so starts at the beginning.
struct Stream {
    std::string path;
};

// What one channel plays: an effect from memory or the stream from its file.
struct Voice {
    // The mixer skips a voice while this is false, so play() fills in the rest under the lock.
    bool active = false;
    // Borrowed from the clip; release() stops the voice before it deletes the effect.
    const Effect* effect = nullptr;
    size_t pos = 0;  // samples into effect->pcm
    const Stream* stream = nullptr;
    // The voice owns this and convert; stop() frees both.
    SNDFILE* file = nullptr;
    int fileChannels = 0;
    SDL_AudioStream* convert = nullptr;  // the file's rate and channels -> ours
    bool drained = false;                // the file is read to its end, the rest is in convert
    int loops = 0;                       // repeats left, -1 forever
    float volume = 1;
};

SDL_AudioDeviceID g_device = 0;
// Slot 0 is never mixed; it only lets channel numbers serve as indexes.
Voice g_voices[kChannels + 1];  // by channel number: 1 the stream, 2..kChannels effects
float g_master = 1;
// Both buffers keep their capacity between calls, so the audio thread seldom allocates.
std::vector<float> g_read;  // scratch of the audio thread
std::vector<float> g_take;

// SDL holds the same lock while it runs mix(), so the mixer never sees a half-changed voice. With
// no device there is no audio thread and nothing to lock.
struct Lock {
    Lock() {
        if (g_device) SDL_LockAudioDevice(g_device);
    }
    ~Lock() {
        if (g_device) SDL_UnlockAudioDevice(g_device);
    }
};

// Call it with the lock held, from the audio thread, or once the device is closed; otherwise mix()
// could be reading the file being closed.
void stop(Voice& v) {
    if (v.file) sf_close(v.file);
    if (v.convert) SDL_FreeAudioStream(v.convert);
    // The values follow the order of Voice's fields, so a new field must be placed here too. Only
    // the volume is kept: it belongs to the channel, not to the sound.
    v = Voice{false, nullptr, 0, nullptr, nullptr, 0, nullptr, false, 0, v.volume};
}

SNDFILE* openFile(const std::string& path, SF_INFO& info) {
    // libsndfile wants the format zeroed before it opens a file for reading.
    info = SF_INFO{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    // Callers divide by the rate and size buffers by the channels, so neither may be zero.
    if (f && (info.channels <= 0 || info.samplerate <= 0)) {
        sf_close(f);
        return nullptr;
    }
    return f;
}

// Stream samples into `out` (count floats), mixed in at the voice's volume.
void mixStream(Voice& v, float* out, int count, float gain) {
    // Takes converted samples until the buffer is full, and reads another chunk of the file
    // whenever the converter has none ready. The converter may hold samples back for resampling,
    // so a read need not yield output at once.
    g_take.resize(static_cast<size_t>(count));
    int got = 0;
    while (got < count) {
        const int n =
            SDL_AudioStreamGet(v.convert, g_take.data() + got, (count - got) * static_cast<int>(sizeof(float)));
        if (n > 0) {
            got += n / static_cast<int>(sizeof(float));
            continue;
        }
        // File and converter are both used up, so the voice ends. Samples already taken for this
        // buffer are still mixed in below.
        if (v.drained) {
            stop(v);
            break;
        }
        g_read.resize(static_cast<size_t>(kChunkFrames) * static_cast<size_t>(v.fileChannels));
        const sf_count_t frames = sf_readf_float(v.file, g_read.data(), kChunkFrames);
        if (frames > 0) {
            SDL_AudioStreamPut(v.convert, g_read.data(),
                               static_cast<int>(frames) * v.fileChannels * static_cast<int>(sizeof(float)));
        } else if (v.loops != 0) {
            // Rewinds without flushing the converter, so the repeat follows on without a gap. A
            // file that cannot seek ends here as if no repeats were left.
            if (v.loops > 0) --v.loops;
            if (sf_seek(v.file, 0, SEEK_SET) < 0) v.drained = true, SDL_AudioStreamFlush(v.convert);
        } else {
            v.drained = true;
            // Without the flush the resampler would keep the last samples, and the end of the
            // music would be cut off.
            SDL_AudioStreamFlush(v.convert);
        }
    }
    // Adds rather than assigns, since other channels mix into the same buffer.
    for (int i = 0; i < got; ++i) out[i] += g_take[static_cast<size_t>(i)] * gain;
}

void SDLCALL mix(void*, Uint8* bytes, int len) {
    auto* out = reinterpret_cast<float*>(bytes);
    const int count = len / static_cast<int>(sizeof(float));
    // SDL does not clear the buffer, and the voices below add to what is there.
    std::fill(out, out + count, 0.0f);
    for (int c = 1; c <= kChannels; ++c) {
        Voice& v = g_voices[c];
        if (!v.active) continue;
        const float gain = v.volume * g_master;
        if (v.stream) {
            mixStream(v, out, count, gain);
            continue;
        }
        const std::vector<int16_t>& pcm = v.effect->pcm;
        // Brings 16-bit samples to the float range: at full gain 16384 becomes 0.5.
        const float scale = gain / 32768.0f;
        // One buffer can span several repeats. With 1000 samples, one repeat and a count of 2048,
        // it copies 1000, rewinds, copies 1000 more and stops, leaving the last 48 silent.
        for (int i = 0; i < count && v.active;) {
            if (v.pos >= pcm.size()) {
                // An empty effect must stop even when looping, or this loop would never advance.
                if (v.loops == 0 || pcm.empty()) {
                    stop(v);
                    break;
                }
                if (v.loops > 0) --v.loops;
                v.pos = 0;
            }
            const size_t n = std::min(static_cast<size_t>(count - i), pcm.size() - v.pos);
            for (size_t k = 0; k < n; ++k) out[i + static_cast<int>(k)] += pcm[v.pos + k] * scale;
            v.pos += n;
            i += static_cast<int>(n);
        }
    }
    // Loud voices can add up past full scale: 0.8 and 0.7 give 1.5, which is cut to 1.
    for (int i = 0; i < count; ++i) out[i] = std::clamp(out[i], -1.0f, 1.0f);
}

// The hint has to be set before the subsystem starts, as SDL picks the driver then. Resetting it
// drops a "dummy" left by an earlier call.
bool openDevice(const char* driver) {
    if (driver)
        SDL_SetHint(SDL_HINT_AUDIODRIVER, driver);
    else
        SDL_ResetHint(SDL_HINT_AUDIODRIVER);  // the system's choice
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    SDL_AudioSpec want{};
    want.freq = kRate;
    want.format = AUDIO_F32SYS;
    want.channels = kOut;
    want.samples = kChunkFrames;
    want.callback = mix;
    // Allowing no changes to the format is what lets mix() assume stereo floats at kRate.
    g_device = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);  // SDL converts to what the device takes
    if (!g_device) {
        // Shuts the subsystem down so that the next attempt can start it with another driver.
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    // SDL opens devices paused; mix() is called from here on.
    SDL_PauseAudioDevice(g_device, 0);
    return true;
}

}  // namespace

bool looksLikeSound(const std::string& absPath) { return hasSoundHeader(absPath); }

bool open(bool headless, double masterVolume) {
    const bool ok = headless ? openDevice("dummy") : (openDevice(nullptr) || openDevice("dummy"));
    if (ok) {
        // The device is already running, so even these first settings need the lock.
        Lock lock;
        for (Voice& v : g_voices) v.volume = 1;
        g_master = static_cast<float>(masterVolume);
    }
    return ok;
}

void close() {
    if (!g_device) return;
    SDL_CloseAudioDevice(g_device);  // the audio thread is gone after this
    g_device = 0;
    // Needs no lock now, but must still run: the voices own open files and converters.
    for (Voice& v : g_voices) stop(v);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void* loadStream(const std::string& absPath, double& durationMs) {
    SF_INFO info;
    SNDFILE* f = openFile(absPath, info);
    if (!f) return nullptr;
    // 88200 frames at 44100 Hz give 2000 ms. With -1 Audio has no end time and asks playing()
    // instead.
    durationMs = info.frames > 0 ? static_cast<double>(info.frames) * 1000.0 / info.samplerate : -1;
    sf_close(f);
    return new Stream{absPath};
}

void* decodeEffect(const std::string& absPath, double& durationMs) {
    SF_INFO info;
    SNDFILE* f = openFile(absPath, info);
    if (!f) return nullptr;
    std::vector<float> raw;
    std::vector<float> chunk(static_cast<size_t>(kChunkFrames) * static_cast<size_t>(info.channels));
    // The read counts frames, not samples, so a stereo chunk of 1024 frames adds 2048 floats.
    for (sf_count_t n; (n = sf_readf_float(f, chunk.data(), kChunkFrames)) > 0;)
        raw.insert(raw.end(), chunk.begin(), chunk.begin() + n * info.channels);
    sf_close(f);
    SDL_AudioStream* s = SDL_NewAudioStream(AUDIO_F32SYS, static_cast<Uint8>(std::min(info.channels, 8)),
                                            info.samplerate, AUDIO_S16SYS, kOut, kRate);
    if (!s) return nullptr;
    auto e = std::make_unique<Effect>();
    if (!raw.empty()) SDL_AudioStreamPut(s, raw.data(), static_cast<int>(raw.size() * sizeof(float)));
    // Pushes out the resampler's tail, so that the size asked for next covers the whole sound.
    SDL_AudioStreamFlush(s);
    e->pcm.resize(static_cast<size_t>(SDL_AudioStreamAvailable(s)) / sizeof(int16_t));
    const int got =
        e->pcm.empty() ? 0 : SDL_AudioStreamGet(s, e->pcm.data(), static_cast<int>(e->pcm.size() * sizeof(int16_t)));
    SDL_FreeAudioStream(s);
    e->pcm.resize(static_cast<size_t>(std::max(got, 0)) / sizeof(int16_t));
    e->pcm.shrink_to_fit();
    const auto frames = static_cast<double>(raw.size()) / info.channels;  // the file's own length, not the resampler's
    // 11025 mono frames at 22050 Hz give 500 ms, however many samples the conversion produced.
    durationMs = frames * 1000.0 / info.samplerate;
    // The caller owns the effect from here and gives it back through release().
    return e.release();
}

void release(void* native, bool stream) {
    {
        // Every voice using the data is stopped before the delete, so the mixer cannot read freed
        // memory. The lock is dropped first, which keeps the delete from holding up the audio.
        Lock lock;
        for (Voice& v : g_voices)
            if (v.active &&
                (stream ? static_cast<const void*>(v.stream) : static_cast<const void*>(v.effect)) == native)
                stop(v);
    }
    // A void pointer cannot be deleted as such; the flag must match how the data was loaded.
    if (stream)
        delete static_cast<Stream*>(native);
    else
        delete static_cast<Effect*>(native);
}

void play(void* native, bool stream, int channel, int loops) {
    const int c = stream ? kMusicChannel : channel;
    if (c < 1 || c > kChannels || !native) return;
    SNDFILE* file = nullptr;
    SDL_AudioStream* convert = nullptr;
    int fileChannels = 0;
    if (stream) {
        // Opened here, outside the lock; read by the audio thread from now on.
        SF_INFO info;
        file = openFile(static_cast<Stream*>(native)->path, info);
        if (!file) return;
        fileChannels = std::min(info.channels, 8);
        convert = SDL_NewAudioStream(AUDIO_F32SYS, static_cast<Uint8>(fileChannels), info.samplerate, AUDIO_F32SYS,
                                     kOut, kRate);
        // Files with more than 8 channels are refused, so past this point fileChannels is the
        // file's real count, as the read buffer in mixStream() requires.
        if (!convert || info.channels > 8) {
            if (convert) SDL_FreeAudioStream(convert);
            sf_close(file);
            return;
        }
    }
    Lock lock;
    Voice& v = g_voices[c];
    // Takes the channel over from whatever played there and keeps its volume.
    stop(v);
    v.active = true;
    v.loops = loops < 0 ? -1 : loops;
    if (stream) {
        v.stream = static_cast<Stream*>(native);
        v.file = file;
        v.fileChannels = fileChannels;
        v.convert = convert;
    } else {
        v.effect = static_cast<Effect*>(native);
    }
}

bool playing(int channel) {
    if (channel < 1 || channel > kChannels) return false;
    Lock lock;
    // Turns false once the mixer has used up the sound; Audio's expire() relies on this for clips
    // of unknown length.
    return g_voices[channel].active;
}

void halt(int channel) {
    Lock lock;
    if (channel == 0) {
        // Clears the voices but leaves the device running, so mix() goes on delivering silence.
        for (Voice& v : g_voices) stop(v);
    } else if (channel >= 1 && channel <= kChannels) {
        stop(g_voices[channel]);
    }
}

void setVolume(int channel, double volume) {
    Lock lock;
    // mix() reads volumes afresh for each buffer, so a change also reaches sounds already playing.
    const float v = static_cast<float>(std::clamp(volume, 0.0, 1.0));
    if (channel == 0)
        g_master = v;
    else if (channel >= 1 && channel <= kChannels)
        g_voices[channel].volume = v;
}

void resetVolumes() {
    Lock lock;
    g_master = 1;
    for (Voice& v : g_voices) v.volume = 1;
}

}  // namespace platform::audio::device
