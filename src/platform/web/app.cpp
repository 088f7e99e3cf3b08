// The program's entry in the browser: settings from the page's query, the
// documents in IndexedDB, one runtime step per animation frame, the canvas
// drawn after each step, pointers as touches and taps. With ?driver=1 the
// page is driven as the headless program is: the virtual clock, no frames of
// its own, and Module.kumoriDriver(line) taking the driver's commands.
#include <emscripten.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <vector>

#include "platform/alert.hpp"
#include "platform/clock.hpp"
#include "platform/content.hpp"
#include "platform/display.hpp"
#include "platform/driver/app.hpp"
#include "platform/driver/driver.hpp"
#include "platform/driver/settings.hpp"
#include "platform/files.hpp"
#include "platform/http.hpp"
#include "platform/media/alert_view.hpp"
#include "platform/random.hpp"
#include "platform/runtime.hpp"
#include "platform/scene.hpp"
#include "platform/services/state.hpp"
#include "platform/services/web_view.hpp"
#include "platform/system.hpp"
#include "platform/web/canvas.hpp"
#include "platform/web/fetch_transport.hpp"
#include "platform/web/share.hpp"

namespace platform::driver {

namespace {

constexpr const char* kDocuments = "/documents";
constexpr const char* kTemporary = "/tmp/kumori";
// A press and release closer than this (content units) is a tap.
constexpr double kTapSlop = 12;
// Frames between two writes of the documents to IndexedDB.
constexpr uint64_t kSyncFrames = 120;
// A visible page without an animation frame for this long runs on timers,
// until this many come one after another again.
constexpr double kStallMs = 250;
constexpr int kSteadyFrames = 30;

// The query as flags: ?seed=1&clock=1700000000&screen=640x1136&server=...;
// the server defaults to the page's own origin, the screen to the window's
// own pixels (640x1136 when driven); driver=1 is --headless. One flag a line.
// clang-format off
EM_JS(char*, kw_query_args, (), {
    const q = new URLSearchParams(location.search);
    const out = [];
    for (const k of ["seed", "clock", "screen", "server", "device-id", "platform"]) {
        const v = q.get(k);
        if (v !== null && v.indexOf(String.fromCharCode(10)) < 0) out.push("--" + k, v);
    }
    if (q.get("server") === null) out.push("--server", location.origin + "/side/velmora/");
    if (q.get("driver") === "1") out.push("--headless");
    return allocateUTF8(out.join(String.fromCharCode(10)));
});
// clang-format on

// The documents folder in IndexedDB. A finished file is handed to it at once:
// a rename into the folder (the end of an atomic write) or the close of a file
// written there stores that file, with the folders above it, in one
// transaction of its own, started before the page's code goes on. IndexedDB
// keeps a transaction whole or not at all, so a page cut off meanwhile keeps
// the old record or the new one. But a page that goes away (a reload, a
// navigation) drops its transactions still waiting to run, so a file whose
// transaction has not completed when the page is left (pagehide), hidden or
// frozen is also put in localStorage (up to 1 MiB a file), which the page
// writes at once; the next load takes such a file over what IndexedDB holds
// and stores it again. The whole folder (removals too) is written back by
// Module.kumoriSaveDocuments(): a Promise, true once written; calls while one
// runs are joined into one more run after it. It also runs when the page is
// left, hidden or frozen, and from the frames' timer. Temporary files of
// atomic writes and downloads are not stored on their own.
// clang-format off
EM_JS(void, kw_mount_documents, (const char* dir), {
    const d = UTF8ToString(dir);
    try { FS.mkdir(d); } catch (e) {}
    const mount = FS.mount(IDBFS, {}, d).mount;
    Module.kwSynced = 0;
    const temporary = function(name) {
        return (name.charAt(0) === "." && name.endsWith(".tmp")) || name.indexOf(".part.") >= 0;
    };
    // Files handed to IndexedDB whose transaction has not completed (path ->
    // the number of its last store), and those of them kept in localStorage
    // (under JOURNAL + path: "MTIME MODE " and the bytes, one char a byte).
    const JOURNAL = "kumori-documents:", journalMax = 1 << 20;
    const pending = new Map(), journaled = new Set();
    let stores = 0, storage = null;
    try { storage = window.localStorage; } catch (e) {}
    const forget = function(p) {
        for (const at of Array.from(journaled)) {
            if (at !== p && at.indexOf(p + "/") !== 0) continue;
            journaled.delete(at);
            try { storage.removeItem(JOURNAL + at); } catch (e) {}
        }
    };
    // A file gone from the folder (removed, moved away) is no longer waited for.
    const drop = function(p) {
        for (const at of Array.from(pending.keys()))
            if (at === p || at.indexOf(p + "/") === 0) pending.delete(at);
        forget(p);
    };
    const stored = function(file, n) {
        if (pending.get(file) !== n) return;   // a later store is on its way
        pending.delete(file);
        forget(file);
    };
    const journal = function() {
        if (!storage) return;
        for (const file of pending.keys()) {
            try {
                const node = FS.lookupPath(file).node;
                if (!FS.isFile(node.mode)) continue;
                const bytes = MEMFS.getFileDataAsTypedArray(node);
                if (bytes.length > journalMax) continue;
                let data = "";
                for (let i = 0; i < bytes.length; i += 0x8000)
                    data += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
                const stat = FS.stat(file);
                storage.setItem(JOURNAL + file, stat.mtime.getTime() + " " + stat.mode + " " + data);
                journaled.add(file);
            } catch (e) {
                console.warn("kumori: " + file + " not kept for the next load", e);
            }
        }
    };
    // The files a page left before IndexedDB had them, over what it holds.
    const journalFiles = function() {
        const files = [];
        if (!storage) return files;
        for (let i = 0; i < storage.length; ++i) {
            const key = storage.key(i);
            if (key && key.indexOf(JOURNAL + mount.mountpoint + "/") === 0) files.push(key.slice(JOURNAL.length));
        }
        return files;
    };
    const storeNow = function(p) {
        let lookup;
        try { lookup = FS.lookupPath(p); } catch (e) { return; }
        if (!lookup.node || lookup.node.mount !== mount || lookup.path === mount.mountpoint) return;
        const file = lookup.path;
        if (temporary(PATH.basename(file))) return;
        // A folder moved: what it holds goes with the whole write-back.
        if (FS.isDir(lookup.node.mode)) return setTimeout(Module.kumoriSaveDocuments, 0);
        // The folders from the top down, then the file, so a load makes each
        // folder before what it holds.
        const paths = [file];
        for (let up = PATH.dirname(file); up.length > mount.mountpoint.length; up = PATH.dirname(up)) paths.unshift(up);
        const n = ++stores;
        pending.set(file, n);
        IDBFS.getDB(mount.mountpoint, function(err, db) {
            if (err) return console.warn("kumori: documents not saved", err);
            try {
                const tx = db.transaction([IDBFS.DB_STORE_NAME], "readwrite");
                const store = tx.objectStore(IDBFS.DB_STORE_NAME);
                tx.oncomplete = function() { stored(file, n); };
                tx.onerror = function(e) {
                    console.warn("kumori: " + file + " not saved", tx.error);
                    e.preventDefault();
                    Module.kumoriSaveDocuments();
                };
                for (const at of paths) {
                    IDBFS.loadLocalEntry(at, function(err, entry) {
                        if (!err) IDBFS.storeRemoteEntry(store, at, entry, function() {});
                    });
                }
                if (tx.commit) tx.commit();
            } catch (e) {
                console.warn("kumori: " + file + " not saved", e);
            }
        });
    };
    // The remote set first and the local one right before the write: the
    // listing, the contents and the transaction then come from one moment
    // (IDBFS's own syncfs lists the folder before it reads IndexedDB, and a
    // file stored in between would be taken for a removed one).
    const writeBack = function(done) {
        IDBFS.getRemoteSet(mount, function(err, remote) {
            if (err) return done(err);
            IDBFS.getLocalSet(mount, function(err, local) {
                if (err) return done(err);
                for (const key of Object.keys(local.entries))
                    if (temporary(PATH.basename(key))) delete local.entries[key];
                IDBFS.reconcile(local, remote, done);
            });
        });
    };
    let running = null, again = null;
    Module.kumoriSaveDocuments = function() {
        if (running) {
            if (!again) {
                again = running.then(function() {
                    again = null;
                    return Module.kumoriSaveDocuments();
                });
            }
            return again;
        }
        running = new Promise(function(resolve) {
            writeBack(function(err) {
                if (err) console.warn("kumori: documents not saved", err);
                running = null;
                resolve(!err);
            });
        });
        return running;
    };
    FS.syncfs(true, function(err) {
        if (err) console.warn("kumori: documents not loaded", err);
        const loaded = [];
        for (const file of journalFiles()) {
            journaled.add(file);
            try {
                const kept = storage.getItem(JOURNAL + file) || "";
                const a = kept.indexOf(" "), b = kept.indexOf(" ", a + 1);
                const time = Number(kept.slice(0, a)), mode = Number(kept.slice(a + 1, b));
                if (a < 0 || b < 0 || !(time >= 0) || !FS.isFile(mode)) throw new Error("not a kept file");
                const data = new Uint8Array(kept.length - b - 1);
                for (let i = 0; i < data.length; ++i) data[i] = kept.charCodeAt(b + 1 + i);
                let have = null;
                try { have = FS.readFile(file); } catch (e) {}
                if (have && have.length === data.length && have.every(function(v, i) { return v === data[i]; })) {
                    forget(file);
                    continue;
                }
                FS.mkdirTree(PATH.dirname(file));
                FS.writeFile(file, data);
                FS.chmod(file, mode);
                FS.utime(file, time, time);
                loaded.push(file);
            } catch (e) {
                console.warn("kumori: " + file + " kept from the last page not loaded", e);
                forget(file);
            }
        }
        for (const file of loaded) storeNow(file);
        // Only now: the load itself writes the files.
        const rename = FS.rename, close = FS.close, unlink = FS.unlink, rmdir = FS.rmdir;
        FS.rename = function(from, to) {
            rename(from, to);
            // A file moved away (not the temporary of an atomic write) is
            // removed from IndexedDB by the write-back.
            const inside = String(from).indexOf(mount.mountpoint + "/") === 0;
            if (inside) drop(PATH.normalize(String(from)));
            storeNow(to);
            if (inside && !temporary(PATH.basename(from))) setTimeout(Module.kumoriSaveDocuments, 0);
        };
        FS.close = function(stream) {
            const written = stream && stream.path && (stream.flags & 3) !== 0;
            const at = written ? stream.path : "";
            close(stream);
            if (written) storeNow(at);
        };
        FS.unlink = function(p) {
            unlink(p);
            drop(PATH.normalize(String(p)));
            setTimeout(Module.kumoriSaveDocuments, 0);
        };
        FS.rmdir = function(p) {
            rmdir(p);
            drop(PATH.normalize(String(p)));
            setTimeout(Module.kumoriSaveDocuments, 0);
        };
        const leaving = function() {
            journal();
            Module.kumoriSaveDocuments();
        };
        window.addEventListener("pagehide", leaving);
        document.addEventListener("freeze", leaving);
        document.addEventListener("visibilitychange", function() {
            if (document.visibilityState !== "visible") leaving();
        });
        Module.kwSynced = 1;
    });
});
// clang-format on

// clang-format off
EM_JS(int, kw_documents_ready, (), { return Module.kwSynced | 0; });
// clang-format on

// clang-format off
EM_JS(void, kw_save_documents, (), { Module.kumoriSaveDocuments(); });
// clang-format on

// The driver's commands from the page's scripts (tests/web/drive.js):
// Module.kumoriDriver(line) gives the JSON answer as a string, null for a line
// that is skipped. wait-net cannot block the page: it gives a Promise of the
// answer, settled from a timer once nothing is in flight. screenshot waits
// (a Promise too) until the pictures on screen are decoded, as the headless
// program draws them from their files at once. Until such an answer is
// settled, another line is refused (one command at a time, as from a script).
// clang-format off
EM_JS(void, kw_install_driver, (), {
    const send = function(fn, line) {
        const n = lengthBytesUTF8(line) + 1;
        stringToUTF8(line, Module._kumori_driver_line(n), n);
        return UTF8ToString(fn());
    };
    const settle = function(resolve) {
        const answer = UTF8ToString(Module._kumori_driver_step_wait());
        if (answer) resolve(answer);
        else setTimeout(settle, 2, resolve);
    };
    const decoded = function(resolve, until) {
        if (!(Module.kcDecoding > 0) || Date.now() > until) resolve();
        else setTimeout(decoded, 5, resolve, until);
    };
    let pending = "";
    const awaited = function(what, promise) {
        pending = what;
        return promise.then(function(answer) {
            pending = "";
            return answer;
        });
    };
    Module.kumoriDriver = function(line) {
        line = String(line);
        if (pending)
            return JSON.stringify({error : "still answering " + pending + ": one command at a time", ok : false});
        const begun = send(Module._kumori_driver_begin_wait, line);
        if (begun === "-") return awaited("wait-net", new Promise(settle));
        if (begun) return begun;
        const run = function() {
            const answer = send(Module._kumori_driver_execute, line);
            return answer ? answer : null;
        };
        // The command word (no backslashes here: this text passes through a C string).
        const command = line.trim().replace(String.fromCharCode(9), " ").split(" ")[0];
        if (command === "screenshot") {
            Module._kumori_driver_draw();
            // ... and for the web views' pages to be pictured (html_view.cpp).
            const pages = function() { return Module.kumoriPagesPictured ? Module.kumoriPagesPictured(3000) : null; };
            return awaited("screenshot", new Promise(function(resolve) { decoded(resolve, Date.now() + 10000); })
                                             .then(pages).then(run));
        }
        return run();
    };
});
// clang-format on

// Pointer events of the canvas, mapped to canvas pixels, handed to
// kumori_pointer; page visibility to kumori_visible. A driven page takes
// neither: the driver's commands are its input.
// clang-format off
EM_JS(void, kw_listen, (), {
    const canvas = document.getElementById("canvas");
    if (!canvas) return;
    const at = function(e, phase) {
        const r = canvas.getBoundingClientRect();
        if (r.width <= 0 || r.height <= 0) return;
        const x = (e.clientX - r.left) * canvas.width / r.width;
        const y = (e.clientY - r.top) * canvas.height / r.height;
        Module._kumori_pointer(phase, x, y);
    };
    canvas.addEventListener("pointerdown", function(e) {
        if (!e.isPrimary) return;
        canvas.setPointerCapture(e.pointerId);
        at(e, 0);
        e.preventDefault();
    });
    canvas.addEventListener("pointermove", function(e) { if (e.isPrimary) at(e, 1); });
    canvas.addEventListener("pointerup", function(e) { if (e.isPrimary) at(e, 2); });
    canvas.addEventListener("pointercancel", function(e) { if (e.isPrimary) at(e, 3); });
    document.addEventListener("visibilitychange", function() {
        Module._kumori_visible(document.visibilityState === "visible" ? 1 : 0);
    });
});
// clang-format on

// The frame loop: one step every 1/60 s, on animation frames where the
// browser gives them (vsync, none in a hidden tab; a faster display skips
// callbacks so the game keeps its 60 steps a second), else on timers. A page
// shown but given no animation frame for kStallMs (as under some headless
// set-ups) goes over to timers, and back once animation frames come steadily
// again (kSteadyFrames of them, each within 100 ms); ?timing=timer stays on
// timers.
// Module.kwTiming says which runs, Module.kwFrameMs holds the cost of the
// last steps (the step and its drawing, in ms; with Module.kwFlush set the
// canvas's pixels are made before the clock is read again).
// clang-format off
EM_JS(void, kw_start_loop, (double frameMs, double stallMs, int steadyFrames), {
    const q = new URLSearchParams(location.search);
    const loop = {next : 0, last : performance.now(), stopped : false, probing : false, steady : 0, seen : 0};
    const timersOnly = q.get("timing") === "timer" || typeof requestAnimationFrame !== "function";
    Module.kwTiming = timersOnly ? "timer" : "raf";
    Module.kwTimingChanges = 0;
    Module.kwFrameMs = [];
    Module.kwStopLoop = function() { loop.stopped = true; };
    const canvas = document.getElementById("canvas");
    // 1 when the step drew something.
    const run = function(now) {
        if (now < loop.next - 2) return -1;
        // Far behind (a stall, a hidden tab): no catching up.
        loop.next = now - loop.next > 100 ? now + frameMs : loop.next + frameMs;
        const t0 = performance.now(), drawn = Module.kcDrawn | 0;
        Module._kumori_frame();
        if (Module.kwFlush && canvas) canvas.getContext("2d").getImageData(0, 0, 1, 1);
        const costs = Module.kwFrameMs;
        costs.push(performance.now() - t0);
        if (costs.length > 600) costs.shift();
        return (Module.kcDrawn | 0) !== drawn ? 1 : 0;
    };
    // While the steps draw nothing, or only now and then (a still screen, a
    // slow move), they run on timers: an animation frame would make the
    // browser go through its rendering steps every time for nothing. Two
    // steps in a row that draw go back to animation frames, in step with the
    // display.
    const idle = {on : false, still : 0, drew : 0};
    Module.kwIdle = false;
    const idleSteps = 2;
    const count = function(drew) {
        if (drew < 0) return;
        idle.still = drew ? 0 : idle.still + 1;
        idle.drew = drew ? idle.drew + 1 : 0;
    };
    const onIdle = function() {
        if (loop.stopped || Module.kwTiming !== "raf" || !idle.on) return;
        // A hidden page steps on nothing, as with animation frames.
        if (document.visibilityState === "visible") {
            count(run(performance.now()));
            loop.last = performance.now();
            if (idle.drew < idleSteps) {
                setTimeout(onIdle, Math.max(0, loop.next - performance.now()));
                return;
            }
        }
        idle.on = Module.kwIdle = false;
        requestAnimationFrame(onFrame);
    };
    const onFrame = function(now) {
        if (loop.stopped || Module.kwTiming !== "raf") return;
        count(run(now));   // the frame's own time
        loop.last = performance.now();   // a long step is no stall
        if (idle.still >= idleSteps && !timersOnly) {
            idle.on = Module.kwIdle = true;
            idle.drew = 0;
            setTimeout(onIdle, Math.max(0, loop.next - performance.now()));
            return;
        }
        requestAnimationFrame(onFrame);
    };
    // On timers, animation frames are still asked for: steady ones bring the loop back.
    const probe = function(now) {
        loop.probing = false;
        if (loop.stopped || Module.kwTiming !== "timer") return;
        loop.steady = now - loop.seen < 100 ? loop.steady + 1 : 1;
        loop.seen = now;
        if (loop.steady < steadyFrames) return;
        Module.kwTiming = "raf";
        Module.kwTimingChanges++;
        idle.on = Module.kwIdle = false;
        loop.last = performance.now();
        watch();
        requestAnimationFrame(onFrame);
    };
    const onTimer = function() {
        if (loop.stopped || Module.kwTiming !== "timer") return;
        run(performance.now());
        if (!timersOnly && !loop.probing) {
            loop.probing = true;
            requestAnimationFrame(probe);
        }
        setTimeout(onTimer, Math.max(0, loop.next - performance.now()));
    };
    // A tab shown again has its first animation frame still to come.
    document.addEventListener("visibilitychange", function() { loop.last = performance.now(); });
    const watch = function() {
        const id = setInterval(function() {
            if (loop.stopped || Module.kwTiming !== "raf") return clearInterval(id);
            if (document.visibilityState === "visible" && performance.now() - loop.last > stallMs) {
                Module.kwTiming = "timer";
                Module.kwTimingChanges++;
                loop.steady = 0;
                clearInterval(id);
                onTimer();
            }
        }, stallMs / 2);
    };
    if (Module.kwTiming === "raf") {
        watch();
        requestAnimationFrame(onFrame);
    } else {
        onTimer();
    }
});
// clang-format on

// Shapes the canvas: by default it fills the window, its pixels the
// window's device pixels (CSS size x devicePixelRatio), and the content area
// is letterboxed into it as in the desktop's window; with ?screen=WxH it has
// that many pixels and is scaled into the window keeping its aspect. Writes
// the canvas's pixel size; checked every frame, so a resize, a rotation or a
// move to a screen of another density shows at the next one.
// clang-format off
EM_JS(void, kw_fit_canvas, (int fixedW, int fixedH, int* outW, int* outH), {
    const c = document.getElementById("canvas");
    if (!c) return;
    // Shaped again when the window may have changed (reading its shape every frame costs).
    const seen = Module.kwShapeSeen;
    if (seen && !seen.fit && c.width > 0 && Module.kwTurned === seen.turned && fixedW === seen.w && fixedH === seen.h) {
        HEAP32[outW >> 2] = c.width;
        HEAP32[outH >> 2] = c.height;
        return;
    }
    if (seen) {
        seen.fit = false;
        seen.turned = Module.kwTurned;
        seen.w = fixedW;
        seen.h = fixedH;
    }
    let vw = Math.max(1, window.innerWidth), vh = Math.max(1, window.innerHeight);
    // A phone held sideways keeps the shape it had upright (kw_sideways); one
    // that starts sideways is shaped as it will be once turned upright.
    if (Module.kwTurned && fixedW <= 0) {
        if (c.width > 0 && Module.kwShaped) {
            HEAP32[outW >> 2] = c.width;
            HEAP32[outH >> 2] = c.height;
            return;
        }
        const t = vw;
        vw = vh;
        vh = t;
    }
    Module.kwShaped = true;
    let w = fixedW, h = fixedH, cssW = vw, cssH = vh;
    if (w > 0 && h > 0) {
        const s = Math.min(vw / w, vh / h);
        cssW = Math.floor(w * s);
        cssH = Math.floor(h * s);
    } else {
        const dpr = window.devicePixelRatio > 0 ? window.devicePixelRatio : 1;
        w = Math.max(1, Math.round(vw * dpr));
        h = Math.max(1, Math.round(vh * dpr));
    }
    if (c.width !== w) c.width = w;
    if (c.height !== h) c.height = h;
    if (c.style.width !== cssW + "px") c.style.width = cssW + "px";
    if (c.style.height !== cssH + "px") c.style.height = cssH + "px";
    HEAP32[outW >> 2] = w;
    HEAP32[outH >> 2] = h;
});
// clang-format on

// When each scene was first drawn and first drawn whole (every picture it
// shows decoded, no scene change running), in ms since the navigation began:
// Module.kwScenes[name] = {shown, settled}. For the page's checks and the
// load benchmark; the launch screen steps aside at the first whole frame.
// clang-format off
EM_JS(void, kw_mark_scene, (const char* scene, int settled, const char* alert), {
    // The alert shown, by its title (for the page's checks); the page hears of one.
    const title = alert ? UTF8ToString(alert) : "";
    if (title !== (Module.kwAlertTitle || "")) {
        Module.kwAlertTitle = title;
        if (title && Module.kwAlert) Module.kwAlert(title);
    }
    const name = UTF8ToString(scene);
    const all = Module.kwScenes || (Module.kwScenes = {});
    let s = all[name];
    if (!s) s = all[name] = {shown : performance.now(), settled : 0};
    if (settled && !s.settled) {
        s.settled = performance.now();
        if (Module.kwSettled) Module.kwSettled(name, name === Module.kwFirstScene);
    }
});
// clang-format on

// Whether the page is a phone held sideways: a touch screen whose shorter
// side is a phone's, wider than tall. The game then waits under the page's
// overlay (#turn) asking to hold the phone upright; desktop windows of any
// shape keep the letterbox. Module.kwTurned says which, for the page's checks.
// clang-format off
EM_JS(int, kw_sideways, (), {
    // The window's shape is read again after a resize, a turn, a change of
    // density or of pointer, and every 30th frame besides.
    let seen = Module.kwShapeSeen;
    if (!seen) {
        seen = Module.kwShapeSeen = {sideways : true, fit : true, frames : 0, density : null};
        const changed = function() {
            seen.sideways = true;
            seen.fit = true;
        };
        window.addEventListener("resize", changed);
        window.addEventListener("orientationchange", changed);
        if (window.visualViewport) visualViewport.addEventListener("resize", changed);
        Module.kwCoarse = window.matchMedia ? matchMedia("(pointer: coarse)") : {matches : false};
        if (Module.kwCoarse.addEventListener) Module.kwCoarse.addEventListener("change", changed);
        seen.changed = changed;
    }
    if (window.matchMedia && seen.dpr !== window.devicePixelRatio) {
        // A move to a screen of another density.
        if (seen.density) seen.density.removeEventListener("change", seen.changed);
        seen.dpr = window.devicePixelRatio;
        seen.density = matchMedia("(resolution: " + seen.dpr + "dppx)");
        if (seen.density.addEventListener) seen.density.addEventListener("change", seen.changed);
        seen.changed();
    }
    if (++seen.frames >= 30) {
        seen.frames = 0;
        seen.changed();
    }
    if (!seen.sideways) return Module.kwTurned ? 1 : 0;
    seen.sideways = false;
    const touch = (navigator.maxTouchPoints | 0) > 0 || Module.kwCoarse.matches;
    const shortSide = Math.min(screen.width || 0, screen.height || 0) || Math.min(innerWidth, innerHeight);
    const turned = touch && shortSide > 0 && shortSide <= 600 && innerWidth > innerHeight;
    if (turned !== !!Module.kwTurned) {
        Module.kwTurned = turned;
        const overlay = document.getElementById("turn");
        if (overlay) overlay.classList.toggle("shown", turned);
        if (Module.kumoriAudioHold) Module.kumoriAudioHold(turned);
    }
    return turned ? 1 : 0;
});
// clang-format on

void fitCanvas() {
    const Settings& s = settings();
    // Driven, the screen is the headless program's unless one is asked for.
    const bool fixed = s.screenWidth > 0 && s.screenHeight > 0;
    const int fw = fixed ? s.screenWidth : s.headless ? 640 : 0, fh = fixed ? s.screenHeight : s.headless ? 1136 : 0;
    int w = 0, h = 0;
    kw_fit_canvas(fw, fh, &w, &h);
    Content& c = Content::get();
    if (w > 0 && h > 0 && (w != c.screenWidth() || h != c.screenHeight())) c.configure(w, h, c.platformName());
}

struct Pointer {
    int phase;
    double x, y;
};
std::vector<Pointer> g_pointers;
bool g_pressed = false, g_far = false;
double g_startX = 0, g_startY = 0;
bool g_booted = false;
std::function<void()> g_boot;

void deliverPointers() {
    Stage& stage = Stage::get();
    for (const Pointer& p : g_pointers) {
        double x = 0, y = 0;
        Content::get().screenToContent(p.x, p.y, x, y);
        if (p.phase == 0) {
            media::syncAlertView();
            g_pressed = true;
            g_far = false;
            g_startX = x, g_startY = y;
            stage.touch(TouchPhase::Began, x, y);
            continue;
        }
        if (!g_pressed) continue;
        if (std::hypot(x - g_startX, y - g_startY) > kTapSlop) g_far = true;
        if (p.phase == 1) {
            stage.touch(TouchPhase::Moved, x, y);
        } else if (p.phase == 2) {
            g_pressed = false;
            stage.touch(TouchPhase::Ended, x, y);
            if (!g_far) stage.tap(x, y);
        } else {
            g_pressed = false;
            stage.touch(TouchPhase::Cancelled, g_startX, g_startY);
        }
    }
    g_pointers.clear();
}

bool g_sideways = false;

void frame() {
    // Held sideways, the game waits: no steps, its clock held, the canvas kept
    // in its upright shape (the first fit of a start in that position takes
    // the upright one), the touches dropped.
    const bool sideways = !settings().headless && kw_sideways() != 0;
    if (sideways != g_sideways) {
        g_sideways = sideways;
        Clock::get().hold(sideways);
        g_pointers.clear();
        if (g_pressed && g_booted) Stage::get().touch(TouchPhase::Cancelled, g_startX, g_startY);
        g_pressed = false;
    }
    if (!g_booted) {
        if (!kw_documents_ready()) return;
        if (!setUpPlatform()) {
            // clang-format off
            EM_ASM({ Module.kwStopLoop(); });
            // clang-format on
            return;
        }
        const bool driven = settings().headless;
        Runtime& rt = Runtime::get();
        rt.addPhaseHook(FramePhase::Input, [](const FrameEvent&) {
            fitCanvas();
            deliverPointers();
        });
        // Driven, frames are drawn when a command is done, as the headless
        // program draws only for a screenshot.
        rt.addPhaseHook(FramePhase::Render, [driven](const FrameEvent& e) {
            media::syncAlertView();
            web::syncTextFields();
            if (!driven) {
                // Drawn whole: no picture on screen still to come (one that
                // failed does not hold it up), and no scene change running.
                const bool whole = web::renderStage() == 0 || web::picturesOnTheirWay() == 0;
                const Scenes& scenes = Scenes::get();
                const Alert* alert = Alerts::get().current();
                kw_mark_scene(scenes.current().c_str(), whole && !scenes.isChanging() ? 1 : 0,
                              alert ? alert->title.c_str() : nullptr);
            }
            if (e.frame % kSyncFrames == 0) kw_save_documents();
        });
        if (!driven) kw_listen();
        g_booted = true;
        if (g_boot) g_boot();
        // The scene the game starts in (its launch screen's), even when it has
        // moved on already: the page's launch screen covers it.
        const Scenes& scenes = Scenes::get();
        const std::string first = scenes.previous().empty() ? scenes.current() : scenes.previous();
        // clang-format off
        EM_ASM({ Module.kwFirstScene = UTF8ToString($0); }, first.c_str());
        // clang-format on
        if (driven) {
            // Time moves only by the driver's commands.
            // clang-format off
            EM_ASM({ Module.kwStopLoop(); });
            // clang-format on
            web::renderStage();
            kw_install_driver();
        }
        return;
    }
    if (sideways) {
        g_pointers.clear();
        return;
    }
    Runtime::get().step();
}

}  // namespace

bool setUpPlatform() {
    Settings& s = settings();
    if (s.documentsDir.empty()) s.documentsDir = kDocuments;
    Files& files = Files::get();
    files.setDirectory(BaseDir::Documents, s.documentsDir);
    files.setDirectory(BaseDir::Resource, s.resourceDir);
    // clang-format off
    EM_ASM({ try { FS.mkdirTree(UTF8ToString($0)); } catch (e) {} }, kTemporary);
    // clang-format on
    files.setDirectory(BaseDir::Temporary, kTemporary);
    sweepStaleTemporaries(files.directory(BaseDir::Documents));

    Content::get().configure(640, 1136, s.platformName);
    fitCanvas();
    applySettings(s, web::makeFetchTransport());
    web::installMeasureHooks();
    // A player's posts leave the page; a driven page's are recorded, as the headless program's.
    if (!s.headless) web::installShareHandOff();
    for (auto& [key, fn] : services::stateProviders()) addStateProvider(key, fn);
    return true;
}

int runApp(int, char**, const std::function<void()>& boot) {
    std::vector<std::string> args;
    char* query = kw_query_args();
    std::string line;
    for (const char* c = query; *c; ++c) {
        if (*c == '\n') {
            args.push_back(line), line.clear();
        } else {
            line += *c;
        }
    }
    if (!line.empty()) args.push_back(line);
    free(query);
    Settings& s = settings();
    if (auto err = parseArgs(args, s)) {
        std::cerr << "kumori: " << *err << "\n";
        return 2;
    }
    g_boot = boot;
    kw_mount_documents(kDocuments);
    kw_start_loop(1000.0 / kFramesPerSecond, kStallMs, kSteadyFrames);
    return 0;
}

}  // namespace platform::driver

extern "C" {

EMSCRIPTEN_KEEPALIVE void kumori_frame() { platform::driver::frame(); }

EMSCRIPTEN_KEEPALIVE void kumori_pointer(int phase, double x, double y) {
    platform::driver::g_pointers.push_back({phase, x, y});
}

// The driven page's side of Module.kumoriDriver: the line is written into
// the buffer kumori_driver_line gives; each call answers with a JSON line
// (kept until the next call), "" for a skipped line.
namespace {
platform::driver::Driver g_driver;
std::string g_line, g_answer;
const char* answer(const nlohmann::json& j) {
    g_answer = j.is_null() ? "" : j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return g_answer.c_str();
}
}  // namespace

EMSCRIPTEN_KEEPALIVE char* kumori_driver_line(int bytes) {
    g_line.assign(static_cast<size_t>(std::max(bytes, 1)), '\0');
    return g_line.data();
}

EMSCRIPTEN_KEEPALIVE const char* kumori_driver_execute() {
    const char* a = answer(g_driver.execute(g_line.c_str()));
    platform::web::syncTextFields();
    platform::web::renderStage();
    return a;
}

// "" when the line is not wait-net, "-" when the wait started, else its answer.
EMSCRIPTEN_KEEPALIVE const char* kumori_driver_begin_wait() {
    nlohmann::json a;
    if (!g_driver.beginNetWait(g_line.c_str(), a)) return answer(nullptr);
    if (a.is_null()) return "-";
    return answer(a);
}

// "" while requests are in flight, then the answer.
EMSCRIPTEN_KEEPALIVE const char* kumori_driver_step_wait() {
    const nlohmann::json a = g_driver.stepNetWait();
    if (!a.is_null()) platform::web::renderStage();
    return answer(a);
}

EMSCRIPTEN_KEEPALIVE void kumori_driver_draw() { platform::web::renderStage(); }

EMSCRIPTEN_KEEPALIVE void kumori_visible(int visible) {
    platform::Lifecycle::get().notify(
        {visible ? platform::LifecycleType::Resume : platform::LifecycleType::Suspend, ""});
}
}
