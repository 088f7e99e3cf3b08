// The sound device over Web Audio: one AudioContext, a gain per channel into a
// master gain. Browsers start the context only after the player's first touch
// (the page resumes it then); until then music waits and one-shot effects are
// dropped.
// Clips are decoded from the file's bytes, asynchronously: a clip played
// before its decoding ends starts when it is ready.
#include <emscripten.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/audio/audio.hpp"
#include "platform/audio/device.hpp"
#include "platform/files.hpp"

namespace platform::audio::device {

namespace {

EM_JS(int, kumori_audio_open, (int channels), {
    var Ctx = globalThis.AudioContext || globalThis.webkitAudioContext;
    if (!Ctx) return 0;
    var a = Module.kumoriAudio = {ctx: new Ctx(), clips: new Map(), next: 1, gains: [], playing: []};
    a.master = a.ctx.createGain();
    a.master.connect(a.ctx.destination);
    for (var ch = 0; ch <= channels; ++ch) {
        var g = a.ctx.createGain();
        g.connect(a.master);
        a.gains.push(g);
    }
    // Browsers let sound start only from a touch.
    var resume = function() {
        if (a.ctx.state != "running") a.ctx.resume();
    };
    ["pointerdown", "touchend", "keydown"].forEach(function(e) {
        globalThis.addEventListener && globalThis.addEventListener(e, resume, {capture: true});
    });
    return 1;
});
EM_JS(void, kumori_audio_close, (), {
    var a = Module.kumoriAudio;
    if (a) a.ctx.close();
    Module.kumoriAudio = null;
});
EM_JS(int, kumori_audio_load, (const uint8_t* data, int size), {
    var a = Module.kumoriAudio;
    var id = a.next++;
    var clip = {buffer: null, failed: false, waiting: []};
    a.clips.set(id, clip);
    a.ctx.decodeAudioData(HEAPU8.slice(data, data + size).buffer)
        .then(function(buffer) {
            clip.buffer = buffer;
            clip.waiting.forEach(function(start) { start(); });
            clip.waiting = [];
        })
        .catch(function() { clip.failed = true; clip.waiting = []; });
    return id;
});
EM_JS(void, kumori_audio_release, (int id), { Module.kumoriAudio && Module.kumoriAudio.clips.delete(id); });
EM_JS(void, kumori_audio_halt, (int channel), {
    var a = Module.kumoriAudio;
    a.playing = a.playing.filter(function(p) {
        if (channel != 0 && p.channel != channel) return true;
        p.stopped = true;
        if (p.source) p.source.stop();
        return false;
    });
});
EM_JS(void, kumori_audio_play, (int id, int channel, int loops), {
    var a = Module.kumoriAudio;
    var clip = a.clips.get(id);
    if (!clip || clip.failed) return;
    // Before the first touch a one-shot effect is lost rather than kept for later.
    if (loops == 0 && a.ctx.state != "running") return;
    var p = {channel: channel, source: null, stopped: false, ended: false};
    a.playing.push(p);
    var start = function() {
        if (p.stopped) return;
        var s = a.ctx.createBufferSource();
        s.buffer = clip.buffer;
        s.loop = loops != 0;
        s.connect(a.gains[channel]);
        s.onended = function() {
            p.ended = true;
            a.playing = a.playing.filter(function(q) { return q !== p; });
        };
        s.start();
        if (loops > 0) s.stop(a.ctx.currentTime + clip.buffer.duration * (loops + 1));
        p.source = s;
    };
    if (clip.buffer) start();
    else clip.waiting.push(start);
});
EM_JS(int, kumori_audio_playing, (int channel), {
    var a = Module.kumoriAudio;
    return a.playing.some(function(p) { return p.channel == channel && !p.ended; }) ? 1 : 0;
});
EM_JS(void, kumori_audio_volume, (int channel, double v), {
    var a = Module.kumoriAudio;
    (channel == 0 ? a.master : a.gains[channel]).gain.value = v;
});

}  // namespace

bool open(bool) { return kumori_audio_open(kChannels) != 0; }
void close() { kumori_audio_close(); }

void* load(const std::string& absPath, bool, double& durationMs) {
    const auto bytes = readFile(absPath);
    if (!bytes || bytes->empty()) return nullptr;
    durationMs = -1;   // known once decoded; until then the device answers whether it plays
    const int id = kumori_audio_load(reinterpret_cast<const uint8_t*>(bytes->data()), static_cast<int>(bytes->size()));
    return reinterpret_cast<void*>(static_cast<intptr_t>(id));
}

void release(void* clip, bool) { kumori_audio_release(static_cast<int>(reinterpret_cast<intptr_t>(clip))); }

void play(void* clip, bool, int channel, int loops) {
    kumori_audio_play(static_cast<int>(reinterpret_cast<intptr_t>(clip)), channel, loops);
}

void halt(int channel) { kumori_audio_halt(channel); }
bool isPlaying(int channel) { return kumori_audio_playing(channel) != 0; }
void setVolume(int channel, double v) { kumori_audio_volume(channel, v); }

}  // namespace platform::audio::device
