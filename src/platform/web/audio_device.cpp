// The sound device over Web Audio: one AudioContext, a gain per channel into
// a master gain. Effects are decoded whole (decodeAudioData) from the
// preloaded file's bytes; music streams through a media element fed into its
// channel's gain, so a long track is not held decoded in memory.
//
// Browsers let sound start only after the player's first touch, key or click
// on the page: until then music waits and starts with that touch, and effects
// are dropped (a tap sound from a minute ago would be noise, not feedback).
// Decoding is asynchronous too: an effect asked for before its decoding ends
// plays when ready if that is soon (kEffectWaitMs), otherwise it is dropped;
// music always starts when ready while it is still wanted. A hidden page
// pauses the sound and picks it up again when shown.
//
// `playing` answers for what was asked and not yet over: waiting music counts,
// a dropped or finished effect does not.
#include <emscripten.h>

#include <cstdint>
#include <string>

#include "platform/audio/audio.hpp"
#include "platform/audio/device.hpp"
#include "platform/files.hpp"

namespace platform::audio::device {

namespace {

constexpr double kEffectWaitMs = 250;

// clang-format off
EM_JS(int, kumori_audio_open, (int channels, double master, double effectWaitMs), {
    var Ctx = globalThis.AudioContext || globalThis.webkitAudioContext;
    if (!Ctx) return 0;
    var ctx;
    try { ctx = new Ctx(); } catch (e) { return 0; }
    var a = {ctx: ctx, clips: new Map(), next: 1, gains: [], voices: [], unlocked: false, refused: false, hidden: false,
             effectWaitMs: effectWaitMs, started: 0, effects: 0, dropped: 0, listeners: []};
    a.master = ctx.createGain();
    a.master.gain.value = master;
    a.master.connect(ctx.destination);
    for (var ch = 0; ch <= channels; ++ch) {
        var g = ctx.createGain();
        g.connect(a.master);
        a.gains.push(g);
    }
    var listen = function(target, type, fn) {
        if (!target || !target.addEventListener) return;
        target.addEventListener(type, fn, true);
        a.listeners.push([target, type, fn]);
    };
    // Inside the player's gesture: browsers allow starting sound only here.
    var unlock = function() {
        a.unlocked = true;
        if (!a.hidden && ctx.state !== "running" && ctx.state !== "closed") ctx.resume().catch(function() {});
        a.kick();
    };
    ["pointerdown", "touchend", "mousedown", "keydown"].forEach(function(t) { listen(globalThis, t, unlock); });
    // Silent while the page is hidden, or while the game is held (a phone
    // turned sideways: Module.kumoriAudioHold(true)).
    a.held = false;
    a.pageHidden = false;
    a.apply = function() {
        var was = a.hidden;
        a.hidden = a.pageHidden || a.held;
        if (was === a.hidden) return a.kick();
        a.voices.forEach(function(v) {
            if (!v.element || v.state !== "playing") return;
            if (a.hidden) v.element.pause();
            else v.element.play().catch(function() {});
        });
        if (a.hidden) ctx.suspend().catch(function() {});
        else if (a.unlocked) ctx.resume().catch(function() {});
        a.kick();
    };
    Module.kumoriAudioHold = function(on) {
        a.held = !!on;
        a.apply();
    };
    if (globalThis.document) {
        listen(document, "visibilitychange", function() {
            a.pageHidden = document.visibilityState === "hidden";
            a.apply();
        });
    }
    ctx.onstatechange = function() { a.kick(); };

    // Effects sound once the context runs (or is resuming from a gesture).
    // Media elements have a rule of their own: one try without a gesture,
    // then only from the next gesture on.
    a.canStart = function(clip) {
        if (a.hidden) return false;
        // Music from the network waits for the touch: a try before it would download for nothing.
        if (clip && clip.stream) return a.unlocked || (!a.refused && !clip.remote);
        return a.unlocked || ctx.state === "running";
    };
    a.end = function(v, dropped) {
        if (v.state === "ended") return;
        if (dropped) a.dropped++;
        v.state = "ended";
        a.voices = a.voices.filter(function(w) { return w !== v; });
    };
    a.stop = function(v) {
        if (v.source) { v.source.onended = null; try { v.source.stop(); } catch (e) {} }
        if (v.element) { v.element.onended = null; v.element.pause(); }
        a.end(v, false);
    };
    // Starts what waits and may start now; drops effects that waited too long.
    a.kick = function() {
        var now = performance.now();
        a.voices.slice().forEach(function(v) {
            if (v.state !== "waiting") return;
            var clip = v.clip;
            if (clip.failed) return a.end(v, true);
            var ready = clip.stream || clip.buffer;
            if (!clip.stream && now - v.asked > a.effectWaitMs) return a.end(v, true);
            if (!ready || !a.canStart(clip)) return;
            v.state = "playing";
            a.started++;
            if (clip.stream) a.startStream(v);
            else a.startEffect(v);
        });
    };
    a.startEffect = function(v) {
        var s = ctx.createBufferSource();
        s.buffer = v.clip.buffer;
        s.loop = v.loops !== 0;
        s.connect(a.gains[v.channel]);
        s.onended = function() { a.end(v, false); };
        s.start();
        a.effects++;
        if (v.loops > 0) s.stop(ctx.currentTime + s.buffer.duration * (v.loops + 1));
        v.source = s;
    };
    a.startStream = function(v) {
        var clip = v.clip;
        if (!clip.element) {
            clip.element = new Audio();
            clip.element.src = clip.url;
            clip.node = ctx.createMediaElementSource(clip.element);
        }
        var el = clip.element;
        // One element per clip: a new play takes it over from an old one.
        a.voices.forEach(function(w) { if (w !== v && w.element === el) a.stop(w); });
        clip.node.disconnect();
        clip.node.connect(a.gains[v.channel]);
        v.element = el;
        var left = v.loops;
        el.loop = left < 0;
        el.onended = function() {
            if (left > 0) {
                --left;
                el.currentTime = 0;
                el.play().catch(function() {});
            } else {
                a.end(v, false);
            }
        };
        el.currentTime = 0;
        el.play().catch(function(e) {
            if (v.state !== "playing") return;
            if (e && e.name === "NotAllowedError") {
                // Refused: no gesture yet after all. Wait for the next one.
                v.state = "waiting";
                a.started--;
                a.unlocked = false;
                a.refused = true;
            } else if (!(e && e.name === "AbortError")) {
                clip.failed = true;   // the browser cannot play this file
                a.end(v, true);
            }
        });
    };
    // The sounds the page fetches (listed in /web/sounds.json with their
    // size and a content version), beside the page under res/: music streams
    // from there, effects are fetched once, in the background from
    // Module.kumoriAudioPrefetch() on (the page calls it once its first screen
    // is up) or on their first play, whichever comes first.
    a.served = null;
    a.fetched = new Map();
    a.servedUrl = function(path) {
        if (a.served === null) {
            try {
                a.served = JSON.parse(new TextDecoder().decode(FS.readFile("/web/sounds.json")));
            } catch (e) {
                a.served = {};
            }
        }
        if (path.indexOf("/res/") !== 0 || typeof document !== "object") return null;
        var rel = path.substring(5);
        if (!Object.prototype.hasOwnProperty.call(a.served, rel)) return null;
        var url = new URL("res/" + rel.split("/").map(encodeURIComponent).join("/"), document.baseURI);
        url.search = "v=" + encodeURIComponent(String(a.served[rel][1] || ""));
        return url.href;
    };
    a.fetchBytes = function(url) {
        var f = a.fetched.get(url);
        if (!f) {
            f = fetch(url).then(function(r) {
                if (!r.ok) throw new Error("HTTP " + r.status);
                return r.arrayBuffer();
            });
            // A failed fetch is tried again on the next ask.
            f.catch(function() { a.fetched.delete(url); });
            a.fetched.set(url, f);
        }
        return f;
    };
    var prefetching = false;
    Module.kumoriAudioPrefetch = function() {
        if (prefetching) return;
        prefetching = true;
        a.servedUrl("");
        var music = new Set();
        a.clips.forEach(function(c) { if (c.stream && c.url) music.add(c.url); });
        var left = Object.keys(a.served).map(function(rel) { return a.servedUrl("/res/" + rel); })
                       .filter(function(u) { return u && !music.has(u); });
        // Two at a time: the game's own requests keep their room.
        var next = function() {
            var u = left.shift();
            if (u) a.fetchBytes(u).then(next, next);
        };
        next();
        next();
    };
    Module.kumoriAudio = a;
    return 1;
});
// clang-format on

// clang-format off
EM_JS(void, kumori_audio_close, (), {
    var a = Module.kumoriAudio;
    if (!a) return;
    a.voices.slice().forEach(function(v) { a.stop(v); });
    a.clips.forEach(function(c) { if (c.url && c.url.indexOf("blob:") === 0) URL.revokeObjectURL(c.url); });
    a.listeners.forEach(function(l) { l[0].removeEventListener(l[1], l[2], true); });
    a.ctx.close().catch(function() {});
    Module.kumoriAudio = null;
});
// clang-format on

// stream: a media element over the bytes; else the bytes decoded whole.
// clang-format off
EM_JS(int, kumori_audio_load, (const uint8_t* data, int size, int stream), {
    var a = Module.kumoriAudio;
    var bytes = HEAPU8.slice(data, data + size);
    var id = a.next++;
    var clip = {stream: !!stream, buffer: null, failed: false, url: null, element: null, node: null};
    a.clips.set(id, clip);
    if (stream) {
        var b = bytes;
        var type = b[0] === 0x4f && b[1] === 0x67 ? "audio/ogg"
                 : b[0] === 0x52 && b[1] === 0x49 ? "audio/wav"
                 : b[0] === 0x66 && b[1] === 0x4c ? "audio/flac" : "audio/mpeg";
        clip.url = URL.createObjectURL(new Blob([bytes], {type: type}));
        return id;
    }
    var done = function(buffer) { clip.buffer = buffer; a.kick(); };
    var fail = function() { clip.failed = true; a.kick(); };
    try {
        var p = a.ctx.decodeAudioData(bytes.buffer, done, fail);
        if (p && p.catch) p.catch(fail);
    } catch (e) {
        fail();
    }
    return id;
});
// clang-format on

// A sound the page fetches: music streams from its address, an effect is
// decoded once its bytes came. 0 when the file is not one of those.
// clang-format off
EM_JS(int, kumori_audio_load_served, (const char* path, int stream), {
    var a = Module.kumoriAudio;
    var url = a.servedUrl(UTF8ToString(path));
    if (!url) return 0;
    var id = a.next++;
    var clip = {stream: !!stream, buffer: null, failed: false, url: null, element: null, node: null};
    a.clips.set(id, clip);
    if (stream) {
        clip.url = url;
        clip.remote = true;
        return id;
    }
    var fail = function() { clip.failed = true; a.kick(); };
    a.fetchBytes(url).then(function(bytes) {
        // decodeAudioData takes the buffer over: a copy, so a second clip of the file can decode it too.
        var p = a.ctx.decodeAudioData(bytes.slice(0), function(buffer) { clip.buffer = buffer; a.kick(); }, fail);
        if (p && p.catch) p.catch(fail);
    }).catch(fail);
    return id;
});
// clang-format on

// clang-format off
EM_JS(void, kumori_audio_release, (int id), {
    var a = Module.kumoriAudio;
    if (!a) return;
    var clip = a.clips.get(id);
    if (!clip) return;
    a.voices.slice().forEach(function(v) { if (v.clip === clip) a.stop(v); });
    if (clip.node) clip.node.disconnect();
    if (clip.url && clip.url.indexOf("blob:") === 0) URL.revokeObjectURL(clip.url);
    a.clips.delete(id);
});
// clang-format on

// clang-format off
EM_JS(void, kumori_audio_play, (int id, int channel, int loops), {
    var a = Module.kumoriAudio;
    var clip = a.clips.get(id);
    if (!clip || clip.failed) return;
    // Before the player's first gesture an effect is lost rather than kept.
    if (!clip.stream && !a.canStart(clip)) { a.dropped++; return; }
    a.voices.push({channel: channel, clip: clip, loops: loops, asked: performance.now(), state: "waiting",
                   source: null, element: null});
    a.kick();
});
// clang-format on

// clang-format off
EM_JS(void, kumori_audio_halt, (int channel), {
    var a = Module.kumoriAudio;
    a.voices.slice().forEach(function(v) { if (channel === 0 || v.channel === channel) a.stop(v); });
});
// clang-format on

// clang-format off
EM_JS(int, kumori_audio_playing, (int channel), {
    var a = Module.kumoriAudio;
    a.kick();
    return a.voices.some(function(v) { return v.channel === channel; }) ? 1 : 0;
});
// clang-format on

// clang-format off
EM_JS(void, kumori_audio_volume, (int channel, double v), {
    var a = Module.kumoriAudio;
    var g = channel === 0 ? a.master : a.gains[channel];
    if (g) g.gain.value = v;
});
// clang-format on

// clang-format off
EM_JS(void, kumori_audio_reset_volumes, (), {
    var a = Module.kumoriAudio;
    a.master.gain.value = 1;
    a.gains.forEach(function(g) { g.gain.value = 1; });
});
// clang-format on

int idOf(void* native) { return static_cast<int>(reinterpret_cast<intptr_t>(native)); }

void* load(const std::string& absPath, bool stream, double& durationMs) {
    if (!hasSoundHeader(absPath)) return nullptr;
    if (const int id = kumori_audio_load_served(absPath.c_str(), stream ? 1 : 0)) {
        durationMs = -1;
        return reinterpret_cast<void*>(static_cast<intptr_t>(id));
    }
    const auto bytes = readFile(absPath);
    if (!bytes || bytes->empty()) return nullptr;
    durationMs = -1;  // the device answers whether it still plays
    const int id = kumori_audio_load(reinterpret_cast<const uint8_t*>(bytes->data()), static_cast<int>(bytes->size()),
                                     stream ? 1 : 0);
    return reinterpret_cast<void*>(static_cast<intptr_t>(id));
}

}  // namespace

bool open(bool, double masterVolume) { return kumori_audio_open(kChannels, masterVolume, kEffectWaitMs) != 0; }
void close() { kumori_audio_close(); }
bool looksLikeSound(const std::string& absPath) { return hasSoundHeader(absPath); }
void* loadStream(const std::string& absPath, double& durationMs) { return load(absPath, true, durationMs); }
void* decodeEffect(const std::string& absPath, double& durationMs) { return load(absPath, false, durationMs); }
void release(void* native, bool) { kumori_audio_release(idOf(native)); }
void play(void* native, bool, int channel, int loops) { kumori_audio_play(idOf(native), channel, loops); }
bool playing(int channel) { return kumori_audio_playing(channel) != 0; }
void halt(int channel) { kumori_audio_halt(channel); }
void setVolume(int channel, double volume) { kumori_audio_volume(channel, volume); }
void resetVolumes() { kumori_audio_reset_volumes(); }

}  // namespace platform::audio::device
