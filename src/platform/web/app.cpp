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

// Module.kumoriSaveDocuments() writes the documents to IndexedDB: a Promise,
// true once they are written.
EM_JS(void, kw_mount_documents, (const char* dir), {
    const d = UTF8ToString(dir);
    try { FS.mkdir(d); } catch (e) {}
    FS.mount(IDBFS, {}, d);
    Module.kwSynced = 0;
    FS.syncfs(true, function(err) {
        if (err) console.warn("kumori: documents not loaded", err);
        Module.kwSynced = 1;
    });
    Module.kumoriSaveDocuments = function() {
        return new Promise(function(resolve) {
            FS.syncfs(false, function(err) {
                if (err) console.warn("kumori: documents not saved", err);
                resolve(!err);
            });
        });
    };
});

EM_JS(int, kw_documents_ready, (), { return Module.kwSynced | 0; });

EM_JS(void, kw_save_documents, (), {
    if (Module.kwSaving) return;
    Module.kwSaving = 1;
    Module.kumoriSaveDocuments().then(function() { Module.kwSaving = 0; });
});

// The driver's commands from the page's scripts (tests/web/drive.js):
// Module.kumoriDriver(line) gives the JSON answer as a string, null for a line
// that is skipped. wait-net cannot block the page: it gives a Promise of the
// answer, settled from a timer once nothing is in flight. screenshot waits
// (a Promise too) until the pictures on screen are decoded, as the headless
// program draws them from their files at once. Until such an answer is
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
        if (document.visibilityState !== "visible") Module.kumoriSaveDocuments();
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
