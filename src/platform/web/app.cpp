// The program's entry in the browser: settings from the page's query, the
// documents in IndexedDB, one runtime step per animation frame, the canvas
// drawn after each step, pointers as touches and taps. With ?driver=1 the
// page is driven as the headless program is: the virtual clock, no frames of
// its own, and Module.kumoriDriver(line) taking the driver's commands.
#include <emscripten.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <random>
#include <vector>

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
#include "platform/services/state.hpp"
#include "platform/services/web_view.hpp"
#include "platform/system.hpp"
#include "platform/web/canvas.hpp"
#include "platform/web/fetch_transport.hpp"

namespace platform::driver {

namespace {

constexpr const char* kDocuments = "/documents";
constexpr const char* kTemporary = "/tmp/kumori";
// A press and release closer than this (content units) is a tap.
constexpr double kTapSlop = 12;
// Frames between two writes of the documents to IndexedDB.
constexpr uint64_t kSyncFrames = 120;

// The query as flags: ?seed=1&clock=1700000000&screen=640x1136&server=...;
// the server defaults to the page's own origin, the screen to 640x1136 (the
// page scales it into the window); driver=1 is --headless. One flag a line.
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

// The documents folder in IndexedDB. A finished file reaches it at once: a
// rename into the folder (the end of an atomic write) or the close of a file
// written there stores that file, with the folders above it, in one
// transaction of its own, started before the page's code goes on. IndexedDB
// keeps a transaction whole or not at all, so a page cut off meanwhile keeps
// the old record or the new one. The whole folder (removals too) is written
// back by Module.kumoriSaveDocuments(): a Promise, true once written; calls
// while one runs are joined into one more run after it. It also runs when the
// page is hidden, left (pagehide) or frozen, and from the frames' timer.
// Temporary files of atomic writes and downloads are not stored on their own.
EM_JS(void, kw_mount_documents, (const char* dir), {
    const d = UTF8ToString(dir);
    try { FS.mkdir(d); } catch (e) {}
    const mount = FS.mount(IDBFS, {}, d).mount;
    Module.kwSynced = 0;
    const temporary = function(name) {
        return (name.charAt(0) === "." && name.endsWith(".tmp")) || name.indexOf(".part.") >= 0;
    };
    const storeNow = function(p) {
        let lookup;
        try { lookup = FS.lookupPath(p); } catch (e) { return; }
        if (!lookup.node || lookup.node.mount !== mount || lookup.path === mount.mountpoint) return;
        const file = lookup.path;
        if (temporary(PATH.basename(file))) return;
        // The folders from the top down, then the file, so a load makes each
        // folder before what it holds.
        const paths = [file];
        for (let up = PATH.dirname(file); up.length > mount.mountpoint.length; up = PATH.dirname(up)) paths.unshift(up);
        IDBFS.getDB(mount.mountpoint, function(err, db) {
            if (err) return console.warn("kumori: documents not saved", err);
            try {
                const tx = db.transaction([IDBFS.DB_STORE_NAME], "readwrite");
                const store = tx.objectStore(IDBFS.DB_STORE_NAME);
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
        // Only now: the load itself writes the files.
        const rename = FS.rename, close = FS.close, unlink = FS.unlink, rmdir = FS.rmdir;
        FS.rename = function(from, to) {
            rename(from, to);
            storeNow(to);
        };
        FS.close = function(stream) {
            const written = stream && stream.path && (stream.flags & 3) !== 0;
            const at = written ? stream.path : "";
            close(stream);
            if (written) storeNow(at);
        };
        FS.unlink = function(p) {
            unlink(p);
            setTimeout(Module.kumoriSaveDocuments, 0);
        };
        FS.rmdir = function(p) {
            rmdir(p);
            setTimeout(Module.kumoriSaveDocuments, 0);
        };
        window.addEventListener("pagehide", function() { Module.kumoriSaveDocuments(); });
        document.addEventListener("freeze", function() { Module.kumoriSaveDocuments(); });
        document.addEventListener("visibilitychange", function() {
            if (document.visibilityState !== "visible") Module.kumoriSaveDocuments();
        });
        Module.kwSynced = 1;
    });
});

EM_JS(int, kw_documents_ready, (), { return Module.kwSynced | 0; });

EM_JS(void, kw_save_documents, (), { Module.kumoriSaveDocuments(); });

// The driver's commands from the page's scripts (tests/web/drive.js):
// Module.kumoriDriver(line) gives the JSON answer as a string, null for a line
// that is skipped. wait-net cannot block the page: it gives a Promise of the
// answer, settled from a timer once nothing is in flight. screenshot waits
// (a Promise too) until the pictures on screen are decoded, as the headless
// program draws them from their files at once, and the web views' frames are
// drawn into it (the native views are in the picture). Until such an answer is
// settled, another line is refused (one command at a time, as from a script).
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
    // The web views' frames lie over the canvas, so a screenshot of the
    // canvas alone would miss them: each shown frame's page (same origin) is
    // copied, its pictures as data addresses, into an SVG foreignObject,
    // drawn into the picture at the frame's rectangle. Null for a frame not
    // shown.
    const framePicture = function(p, c, cr) {
        const d = p.frame.contentDocument;
        const win = d && d.defaultView;
        const fr = p.frame.getBoundingClientRect();
        if (!d || !d.documentElement || !win || fr.width <= 0 || fr.height <= 0) return null;
        const w = p.frame.clientWidth, h = p.frame.clientHeight;
        const copy = d.documentElement.cloneNode(true);
        const live = d.querySelectorAll("img"), copies = copy.querySelectorAll("img");
        for (let i = 0; i < live.length && i < copies.length; i++) {
            const img = live[i], to = copies[i];
            to.removeAttribute("srcset");
            to.removeAttribute("src");
            if (!img.complete || !img.naturalWidth) continue;
            const t = document.createElement("canvas");
            t.width = img.naturalWidth;
            t.height = img.naturalHeight;
            t.getContext("2d").drawImage(img, 0, 0);
            to.setAttribute("src", t.toDataURL("image/png"));
        }
        for (const e of Array.from(copy.querySelectorAll("script, link, base, iframe, object, embed"))) e.remove();
        // A page's background fills its frame, not only its own box.
        const clear = function(color) { return color === "transparent" || color === "rgba(0, 0, 0, 0)"; };
        let bg = win.getComputedStyle(d.documentElement).backgroundColor;
        if (clear(bg) && d.body) bg = win.getComputedStyle(d.body).backgroundColor;
        if (!clear(bg)) copy.style.setProperty("background-color", bg);
        copy.style.setProperty("min-height", h + "px");
        const fullW = Math.max(w, d.documentElement.scrollWidth), fullH = Math.max(h, d.documentElement.scrollHeight);
        const svg = "<svg xmlns='http://www.w3.org/2000/svg' width='" + w + "' height='" + h + "'>" +
                    "<foreignObject x='" + -win.scrollX + "' y='" + -win.scrollY + "' width='" + fullW + "' height='" +
                    fullH + "'>" + new XMLSerializer().serializeToString(copy) + "</foreignObject></svg>";
        const img = new Image();
        img.src = "data:image/svg+xml;charset=utf-8," + encodeURIComponent(svg);
        const sx = c.width / cr.width, sy = c.height / cr.height;
        return img.decode().then(function() {
            return {img : img, x : (fr.left - cr.left) * sx, y : (fr.top - cr.top) * sy, w : fr.width * sx, h : fr.height * sy};
        });
    };
    // The shown frames' pictures for the screenshot (Module.kc.views, drawn
    // between the canvas and the overlay); gives how many could not be made.
    const viewPictures = function() {
        const kv = Module.kv, c = document.getElementById("canvas");
        const pages = kv && c ? Array.from(kv.pages.values()).filter(function(p) { return p.loaded; }) : [];
        const cr = c ? c.getBoundingClientRect() : null;
        if (!pages.length || cr.width <= 0 || cr.height <= 0) return Promise.resolve(0);
        const made = pages.map(function(p) {
            let m;
            try {
                m = Promise.resolve(framePicture(p, c, cr));
            } catch (e) {
                m = Promise.reject(e);
            }
            return m.catch(function(e) {
                console.warn("kumori: a web view left out of the screenshot", e);
                return false;
            });
        });
        return Promise.all(made).then(function(list) {
            Module.kc.views = list.filter(function(f) { return f; });
            return list.filter(function(f) { return f === false; }).length;
        });
    };
    const framed = function(missing, answer) {
        Module.kc.views = null;
        const j = answer ? JSON.parse(answer) : null;
        if (!j || !j.ok || !missing) return answer;
        j.webViewsMissing = missing;
        return JSON.stringify(j);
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
            return awaited("screenshot", new Promise(function(resolve) { decoded(resolve, Date.now() + 10000); })
                                             .then(viewPictures)
                                             .then(function(missing) { return framed(missing, run()); }));
        }
        return run();
    };
});

// Pointer events of the canvas, mapped to canvas pixels, handed to
// kumori_pointer; page visibility to kumori_visible. A driven page takes
// neither: the driver's commands are its input.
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

void frame() {
    if (!g_booted) {
        if (!kw_documents_ready()) return;
        if (!setUpPlatform()) {
            emscripten_cancel_main_loop();
            return;
        }
        const bool driven = settings().headless;
        Runtime& rt = Runtime::get();
        rt.addPhaseHook(FramePhase::Input, [](const FrameEvent&) { deliverPointers(); });
        // Driven, frames are drawn when a command is done, as the headless
        // program draws only for a screenshot.
        rt.addPhaseHook(FramePhase::Render, [driven](const FrameEvent& e) {
            media::syncAlertView();
            if (!driven) web::renderStage();
            if (e.frame % kSyncFrames == 0) kw_save_documents();
        });
        if (!driven) kw_listen();
        g_booted = true;
        if (g_boot) g_boot();
        if (driven) {
            // Time moves only by the driver's commands.
            emscripten_cancel_main_loop();
            web::renderStage();
            kw_install_driver();
        }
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
    EM_ASM({ try { FS.mkdirTree(UTF8ToString($0)); } catch (e) {} }, kTemporary);
    files.setDirectory(BaseDir::Temporary, kTemporary);
    sweepStaleTemporaries(files.directory(BaseDir::Documents));

    const int w = s.screenWidth > 0 ? s.screenWidth : 640, h = s.screenHeight > 0 ? s.screenHeight : 1136;
    Content::get().configure(w, h, s.platformName);
    systemInfo().platformName = s.platformName;
    systemInfo().simulator = s.simulator;
    const std::string deviceId =
        s.deviceId.empty() ? installDeviceId(files.directory(BaseDir::Documents) + "/device_id.txt") : s.deviceId;
    systemInfo().deviceId = deviceId;
    systemInfo().iosIdentifierForVendor = deviceId;

    Clock& clock = Clock::get();
    clock.setVirtual(s.headless);
    if (s.clockEpoch) clock.setWall(*s.clockEpoch);
    Random::get().seed(s.seed ? *s.seed : std::random_device{}());

    auto transport = web::makeFetchTransport();
    Http::get().setTransport(transport);
    services::WebViews::get().setTransport(transport);
    UrlOpener::get().setSpawn(!s.headless);
    web::installMeasureHooks();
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
    // Timed frames: headless chromium runs no animation frames.
    emscripten_set_main_loop(frame, 0, 0);
    emscripten_set_main_loop_timing(EM_TIMING_SETTIMEOUT, 1000 / kFramesPerSecond);
    return 0;
}

}  // namespace platform::driver

extern "C" {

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
