// The game itself on the headless software screen, driven to its real screens
// against a kumori-server: for each screen 600 frames are timed, every one
// drawn (frame step + render), and recorded into the draw list for
// screens_bare; then 600 more with the frame step timed alone. Also: start
// to the first drawn frame, the switch from the album to the play screen, and
// the peak memory through every screen.
//
// Usage: screens_bench --server URL --resources DIR --documents DIR --log FILE
//                      --screens story|game|first [--shots DIR] [--turns OUT IN]
//   --shots writes each screen's first recorded frame to DIR/NAME.bmp;
//   --turns takes turns with screens_bare over the FIFOs OUT and IN, a block
//   of frames each (see drawlog::Turns).
#include <algorithm>
#include <chrono>
#include <csignal>
#include <sys/resource.h>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/boot.hpp"
#include "draw_log.hpp"
#include "platform/alert.hpp"
#include "platform/driver/app.hpp"
#include "platform/driver/driver.hpp"
#include "platform/driver/settings.hpp"
#include "platform/media/alert_view.hpp"
#include "platform/media/output.hpp"
#include "platform/media/window.hpp"
#include "platform/content.hpp"
#include "platform/runtime.hpp"
#include "platform/scene.hpp"

using namespace platform;
using Clk = std::chrono::steady_clock;

namespace {

constexpr int kWarmupFrames = 60, kFrames = 600;
// The window build at rest: 10 s, so that a few busy moments of the machine weigh little.
constexpr int kWindowFrames = 600;

double ms(Clk::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Keeps the draw list in memory while frames are drawn (the timed frames are
// the recorded ones, so recording must cost next to nothing), and writes it in
// the text form bench/screens/draw_log.hpp reads between blocks (write()).
class FileLog : public media::DrawLog {
public:
    FileLog(FILE* f, std::string path) : f_(f), path_(std::move(path)) { entries_.reserve(8192); }
    void screen(const std::string& name) { add('S').text = name; }
    void pass() override {
        if (on) add('P');
    }
    void picture(SDL_Texture* t, const std::string& path) override {
        Entry& e = add('I');
        e.id = name(t, true);
        e.text = path;
    }
    void text(SDL_Texture* t, const std::string& style, int px, int w, int h, SDL_Color rgb,
              const std::vector<TextLine>& lines) override {
        Entry& e = add('T');
        e.id = name(t, true);
        e.text = style;
        e.n[0] = px, e.n[1] = w, e.n[2] = h, e.n[3] = rgb.r, e.n[4] = rgb.g, e.n[5] = rgb.b;
        e.lines = lines;
    }
    // The pixels go to a file of their own beside the list, a fresh name each time they change.
    void pixels(SDL_Texture* t, int w, int h, const uint32_t* argb) override {
        if (auto it = ids_.find(t); it != ids_.end()) add('D').id = it->second;  // its old pixels
        Entry& e = add('B');
        e.id = name(t, true);
        e.n[0] = w, e.n[1] = h;
        e.px.assign(argb, argb + static_cast<size_t>(w) * static_cast<size_t>(h));
    }
    void dropped(SDL_Texture* t) override {
        add('D').id = name(t, false);
        ids_.erase(t);
    }
    void copy(SDL_Texture* t, const SDL_Rect* src, const SDL_FRect& dst, double angle, SDL_RendererFlip flip) override {
        if (!on) return;
        Uint8 r = 255, g = 255, b = 255, a = 255;
        SDL_GetTextureColorMod(t, &r, &g, &b);
        SDL_GetTextureAlphaMod(t, &a);
        const SDL_Rect sr = src ? *src : SDL_Rect{0, 0, 0, 0};
        Entry& e = add('C');
        e.id = name(t, false);
        e.n[0] = r, e.n[1] = g, e.n[2] = b, e.n[3] = a, e.n[4] = src ? 1 : 0;
        e.n[5] = sr.x, e.n[6] = sr.y, e.n[7] = sr.w, e.n[8] = sr.h, e.n[9] = static_cast<int>(flip);
        e.f = dst;
        e.angle = angle;
    }
    void geometry(SDL_Texture* t, const SDL_Vertex* v, int nv, const int* idx, int ni) override {
        if (!on) return;
        Entry& e = add('G');
        e.id = t ? name(t, false) : 0;
        e.verts.assign(v, v + nv);
        e.idx.assign(idx, idx + ni);
    }
    void fill(const SDL_FRect& r, SDL_Color c, SDL_BlendMode mode) override {
        if (!on) return;
        Entry& e = add('F');
        e.f = r;
        e.n[0] = c.r, e.n[1] = c.g, e.n[2] = c.b, e.n[3] = c.a, e.n[4] = static_cast<int>(mode);
    }
    void clip(const SDL_Rect* r) override {
        if (!on) return;
        Entry& e = add('K');
        if (r) e.n[0] = 1, e.n[1] = r->x, e.n[2] = r->y, e.n[3] = r->w, e.n[4] = r->h;
    }
    // Writes out what was kept; the replay reads the list up to here.
    void write() {
        for (const Entry& e : entries_) put(e);
        entries_.clear();
        std::fflush(f_);
    }
    bool on = false;  // frames are kept only while on; textures always

private:
    struct Entry {
        char kind = 0;
        int id = 0;
        int n[10] = {};
        SDL_FRect f{};
        double angle = 0;
        std::string text;
        std::vector<TextLine> lines;
        std::vector<SDL_Vertex> verts;
        std::vector<int> idx;
        std::vector<uint32_t> px;
    };
    Entry& add(char kind) {
        entries_.emplace_back().kind = kind;
        return entries_.back();
    }
    void put(const Entry& e) {
        const int* n = e.n;
        switch (e.kind) {
            case 'S':
                std::fprintf(f_, "S %s\n", e.text.c_str());
                break;
            case 'P':
                std::fputs("P\n", f_);
                break;
            case 'I':
                std::fprintf(f_, "I %d %s\n", e.id, e.text.c_str());
                break;
            case 'T':
                std::fprintf(f_, "T %d %s %d %d %d %d %d %d %zu\n", e.id, e.text.c_str(), n[0], n[1], n[2], n[3], n[4],
                             n[5], e.lines.size());
                for (const auto& l : e.lines) std::fprintf(f_, "L %d %d %s\n", l.x, l.y, l.text.c_str());
                break;
            case 'B': {
                const std::string file = path_ + ".px" + std::to_string(e.id);
                FILE* px = std::fopen(file.c_str(), "wb");
                const bool written = px && std::fwrite(e.px.data(), sizeof(uint32_t), e.px.size(), px) == e.px.size();
                if (px) std::fclose(px);
                if (written)
                    std::fprintf(f_, "B %d %d %d %s\n", e.id, n[0], n[1], file.c_str());
                else
                    std::fprintf(stderr, "screens_bench: cannot write %s\n", file.c_str());
                break;
            }
            case 'D':
                std::fprintf(f_, "D %d\n", e.id);
                break;
            case 'C':
                std::fprintf(f_, "C %d %d %d %d %d %d %d %d %d %d %.3f %.3f %.3f %.3f %.4f %d\n", e.id, n[0], n[1],
                             n[2], n[3], n[4], n[5], n[6], n[7], n[8], e.f.x, e.f.y, e.f.w, e.f.h, e.angle, n[9]);
                break;
            case 'G':
                std::fprintf(f_, "G %d %zu %zu\n", e.id, e.verts.size(), e.idx.size());
                for (const auto& v : e.verts)
                    std::fprintf(f_, "V %.3f %.3f %d %d %d %d %.5f %.5f\n", v.position.x, v.position.y, v.color.r,
                                 v.color.g, v.color.b, v.color.a, v.tex_coord.x, v.tex_coord.y);
                std::fputc('X', f_);
                for (int i : e.idx) std::fprintf(f_, " %d", i);
                std::fputc('\n', f_);
                break;
            case 'F':
                std::fprintf(f_, "F %.3f %.3f %.3f %.3f %d %d %d %d %d\n", e.f.x, e.f.y, e.f.w, e.f.h, n[0], n[1], n[2],
                             n[3], n[4]);
                break;
            case 'K':
                std::fprintf(f_, "K %d %d %d %d %d\n", n[0], n[1], n[2], n[3], n[4]);
                break;
        }
    }
    int name(SDL_Texture* t, bool fresh) {
        auto it = ids_.find(t);
        if (fresh || it == ids_.end()) it = ids_.insert_or_assign(t, ++next_).first;
        return it->second;
    }
    FILE* f_;
    std::string path_;
    std::vector<Entry> entries_;
    std::unordered_map<SDL_Texture*, int> ids_;
    int next_ = 0;
};

struct Bench {
    media::HeadlessScreen screen;
    driver::Driver driver;
    FileLog* log = nullptr;
    std::string shots;     // a folder for each screen's first recorded frame, or none
    drawlog::Turns turns;  // the replay taking turns with us, or none

    bool run(const std::string& line) {
        const auto r = driver.execute(line);
        if (!r.is_null() && !r.value("ok", false)) {
            std::fprintf(stderr, "screens_bench: %s: %s\n", line.c_str(), r.dump().c_str());
            return false;
        }
        return true;
    }
    // As the game draws: only what changed since the last frame.
    void frame() {
        Runtime::get().step();
        screen.renderFrame();
    }
    // Every frame drawn whole, as the game drew before it kept track of changes.
    void wholeFrame() {
        Runtime::get().step();
        screen.renderer()->invalidate();
        screen.renderFrame();
    }
    // Times one screen's frames in blocks and records those same frames; after
    // each block the replay takes its turn on the frames that block drew.
    void measure(const std::string& name) {
        for (int i = 0; i < kWarmupFrames; ++i) wholeFrame();
        log->screen(name);
        log->write();
        turns.ask("S " + name);
        std::vector<double> each;
        each.reserve(kFrames);
        for (int k = 0; k * drawlog::kBlockFrames < kFrames; ++k) {
            std::vector<double> block;
            log->on = true;
            for (int i = 0; i < drawlog::kBlockFrames; ++i) {
                const auto t0 = Clk::now();
                wholeFrame();
                block.push_back(ms(Clk::now() - t0));
                if (k == 0 && i == 0 && !shots.empty())
                    SDL_SaveBMP(screen.surface(), (shots + "/" + name + ".bmp").c_str());
            }
            log->on = false;
            log->write();  // the replay reads the list up to here
            each.insert(each.end(), block.begin(), block.end());
            std::printf("block %s %d %.4f\n", name.c_str(), k, drawlog::median(block));
            turns.ask("B " + std::to_string(k));  // the replay's turn
        }
        std::printf("screen %s %s scene %s\n", name.c_str(), drawlog::frameStats(each).c_str(),
                    Scenes::get().current().c_str());
        // Then what our side does above the drawing: the frame step timed alone, apart from the pairs.
        std::vector<double> steps;
        steps.reserve(kFrames);
        for (int i = 0; i < kFrames; ++i) {
            const auto t0 = Clk::now();
            Runtime::get().step();
            steps.push_back(ms(Clk::now() - t0));
            screen.renderer()->invalidate();
            screen.renderFrame();
        }
        std::printf("step %s median_ms %.4f\n", name.c_str(), drawlog::median(steps));
        regions(name);
    }
    // The same screen as the game draws it, only what changed each frame; then
    // frames drawn so, each against the same frame drawn whole.
    void regions(const std::string& name) {
        frame();
        const media::RenderStats before = screen.renderer()->stats();
        std::vector<double> each;
        each.reserve(kFrames);
        double area = 0, rects = 0;
        for (int i = 0; i < kFrames; ++i) {
            const auto t0 = Clk::now();
            frame();
            each.push_back(ms(Clk::now() - t0));
            area += static_cast<double>(screen.renderer()->stats().lastArea);
            rects += static_cast<double>(screen.renderer()->stats().lastRects);
        }
        const media::RenderStats after = screen.renderer()->stats();
        const SDL_Surface* s = screen.surface();
        std::printf("regions %s %s still %llu parts %llu whole %llu area %.3f rects %.1f\n", name.c_str(),
                    drawlog::frameStats(each).c_str(),
                    static_cast<unsigned long long>(after.stillFrames - before.stillFrames),
                    static_cast<unsigned long long>(after.regionPasses - before.regionPasses),
                    static_cast<unsigned long long>(after.fullPasses - before.fullPasses),
                    s ? area / kFrames / (static_cast<double>(s->w) * s->h) : 0.0, rects / kFrames);
        long differing = 0;
        int checked = 0;
        std::vector<uint32_t> drawn;
        for (int k = 0; k < 30; ++k) {
            for (int i = 0; i < 10; ++i) frame();
            SDL_Surface* out = screen.surface();
            if (!out) break;
            const size_t words = static_cast<size_t>(out->pitch / 4) * static_cast<size_t>(out->h);
            const auto* px = static_cast<const uint32_t*>(out->pixels);
            drawn.assign(px, px + words);
            screen.renderer()->invalidate();
            screen.renderFrame();
            for (size_t i = 0; i < words; ++i) differing += drawn[i] != px[i];
            ++checked;
        }
        std::printf("regions_diff %s %ld %d\n", name.c_str(), differing, checked);
    }
    // The process's CPU time over the wall time of `frames` frames of the
    // window build's own loop (60 a second) on the screen shown now, as a
    // percentage of one core; drawn as the game draws, or whole each frame.
    void windowCost(bool whole, int frames) {
        std::string error;
        auto window = media::Window::open(Content::get().screenWidth(), Content::get().screenHeight(), "bench", error);
        if (!window) {
            std::fprintf(stderr, "screens_bench: no window: %s\n", error.c_str());
            return;
        }
        media::setActiveOutput(window.get());
        window->loop(30);
        ListenerId hook = 0;
        if (whole)
            hook = Runtime::get().addPhaseHook(FramePhase::Input,
                                               [&](const FrameEvent&) { window->renderer()->invalidate(); });
        const double cpu0 = cpuMs(RUSAGE_SELF), main0 = cpuMs(RUSAGE_THREAD);
        const auto t0 = Clk::now();
        window->loop(static_cast<uint64_t>(frames));
        const double wall = ms(Clk::now() - t0), cpu = cpuMs(RUSAGE_SELF) - cpu0, main = cpuMs(RUSAGE_THREAD) - main0;
        if (hook) Runtime::get().removePhaseHook(hook);
        // The frame loop's own thread apart (the rest is the sound device's mixing).
        std::printf("window %s %.3f still %llu loop %.3f\n", whole ? "whole" : "regions",
                    wall > 0 ? 100 * cpu / wall : 0.0,
                    static_cast<unsigned long long>(window->renderer()->stats().stillFrames),
                    wall > 0 ? 100 * main / wall : 0.0);
        media::setActiveOutput(&screen);
    }
    // RUSAGE_SELF: the process; RUSAGE_THREAD: the calling thread.
    static double cpuMs(int who) {
        rusage u{};
        getrusage(who, &u);
        return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
    }
    // An interstitial the play screen may open stays over every scene: closed with its x.
    bool closeInterstitial() {
        bool ok = true;
        for (const auto& v : driver::stateJson().value("webViews", nlohmann::json::array()))
            if (v.is_object() && v.value("height", 0.0) >= 400) ok = ok && run("tap 600 187") && run("wait 500");
        return ok;
    }
    // What a walk meets on the way closed: an interstitial, a question (answered
    // with its last button), a popup with a close button (the review prompt).
    bool settle() {
        bool ok = closeInterstitial();
        for (int k = 0; k < 5 && Alerts::get().current(); ++k)
            Alerts::get().press(static_cast<int>(Alerts::get().current()->buttons.size()));
        if (ok && Stage::get().findNamed("review"))
            ok = run("tap 600 118") && run("wait 800");  // the review prompt's x
        return ok;
    }
    // The names of the shown objects that begin so, in drawing order.
    static std::vector<std::string> named(const std::string& prefix) {
        std::vector<std::string> out;
        std::function<void(const DisplayObject&)> walk = [&](const DisplayObject& o) {
            if (!o.isVisible) return;
            if (o.name.rfind(prefix, 0) == 0) out.push_back(o.name);
            if (o.type == NodeType::Group)
                for (const auto& c : static_cast<const Group&>(o).children()) walk(*c);
        };
        walk(*Stage::get().root());
        return out;
    }
    // A tap at the centre of the top-most object of that name, shown or a
    // clear tap area (which tap-name does not see); false when there is none.
    bool tapArea(const std::string& name) {
        const auto at = centre(name);
        if (!at) {
            std::fprintf(stderr, "screens_bench: no %s to tap\n", name.c_str());
            return false;
        }
        Stage::get().tap(at->first, at->second);
        return true;
    }
    static std::optional<std::pair<double, double>> centre(const std::string& name) {
        const DisplayObject* found = nullptr;
        std::function<void(const DisplayObject&)> walk = [&](const DisplayObject& o) {
            if (!o.isVisible) return;
            if (o.name == name) found = &o;
            if (o.type == NodeType::Group)
                for (const auto& c : static_cast<const Group&>(o).children()) walk(*c);
        };
        walk(*Stage::get().root());
        walk(*Stage::get().overlayRoot());
        if (!found) return std::nullopt;
        const Bounds b = found->contentBounds();
        return std::pair<double, double>{(b.xMin + b.xMax) / 2, (b.yMin + b.yMax) / 2};
    }
    double record(const std::string& key) {
        const auto r = driver::stateJson().value("playerInfoData", nlohmann::json::object());
        return r.is_object() && r.contains(key) && r[key].is_number() ? r[key].get<double>() : 0;
    }
    bool at(const std::string& scene) {
        if (Scenes::get().current() == scene) return true;
        std::fprintf(stderr, "screens_bench: expected %s, the scene is %s\n", scene.c_str(),
                     Scenes::get().current().c_str());
        return false;
    }
};

}  // namespace

int main(int argc, char** argv) {
    const auto start = Clk::now();
    std::string logPath, screens = "game", shots, turnsOut, turnsIn;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--log" && i + 1 < argc)
            logPath = argv[++i];
        else if (a == "--screens" && i + 1 < argc)
            screens = argv[++i];
        else if (a == "--shots" && i + 1 < argc)
            shots = argv[++i];
        else if (a == "--turns" && i + 2 < argc) {
            turnsOut = argv[++i];
            turnsIn = argv[++i];
        } else
            args.push_back(a);
    }
    driver::Settings& s = driver::settings();
    std::vector<std::string> flags = {"--headless", "--seed", "1"};
    flags.insert(flags.end(), args.begin(), args.end());
    if (auto err = driver::parseArgs(flags, s)) {
        std::fprintf(stderr, "screens_bench: %s\n", err->c_str());
        return 2;
    }
    FILE* f = logPath.empty() ? nullptr : std::fopen(logPath.c_str(), "w");
    if (!f || !driver::setUpPlatform()) return 2;
    FileLog log(f, logPath);

    Bench b;
    b.log = &log;
    b.shots = shots;
    if (!turnsOut.empty()) {
        std::signal(SIGPIPE, SIG_IGN);  // a replay gone is a write that fails, and we go on alone
        if (!b.turns.open(turnsOut, turnsIn, true))
            std::fprintf(stderr, "screens_bench: no replay to take turns with\n");
    }
    media::setActiveOutput(&b.screen);
    b.screen.renderer()->setDrawLog(&log);
    const ListenerId hook =
        Runtime::get().addPhaseHook(FramePhase::Render, [](const FrameEvent&) { media::syncAlertView(); });
    kumori::boot();
    log.screen("first");
    log.on = true;
    b.screen.renderFrame();  // what boot put on the stage, before any frame runs
    log.on = false;
    std::printf("first_frame_ms %.2f\n", ms(Clk::now() - start));
    log.write();
    if (screens == "first") {  // the start alone
        std::fclose(f);
        std::_Exit(0);
    }

    bool ok = b.run("wait-net 10") && b.run("wait 100") && b.run("wait-net 10") && b.run("wait 1500");
    const bool walk = screens == "walk";
    if (ok && screens == "story") {
        ok = b.at("Controller.screen");
        if (ok) b.measure("story");
    } else if (ok) {
        const std::string home = "tap 80 1076", charge = "tap 240 1076", album = "tap 400 1076";
        if (walk) {
            // A first run: the prologue, then the tutorial over the play screen, tapped through.
            ok = b.at("Controller.screen");
            if (ok) b.measure("story");
            for (int i = 0;
                 ok && i < 40 && !(Scenes::get().current() == "Controller.play" && b.record("tutorial") >= 1); ++i)
                ok = b.run("tap 320 560") && b.run("wait 300") && b.run("tap 320 1036") && b.run("wait 1200");
            ok = ok && b.run("wait-net 10") && b.run("wait 1500") && b.at("Controller.play");
            // Two replies, each to its result popup closed and the look's change played.
            for (int i = 0; ok && i < 2; ++i) {
                ok = b.run("tap 170 910") && b.run("wait 400") && b.run("tap 470 896") && b.run("wait 5400") &&
                     b.run("wait-net 10") && b.run("tap 320 952") && b.run("wait 3000") && b.run("wait-net 10");
                ok = ok && b.settle();
            }
        }
        ok = ok && b.at("Controller.play");
        if (ok) b.measure("play");
        // Potions appear every 8 s up to the cap: 3 minutes fill the box.
        ok = ok && b.run(charge) && b.run("wait-net 10") && b.run("wait 500") && b.run("wait-net 10") &&
             b.run("wait 180000") && (!walk || b.settle()) && b.at("Controller.charge");
        if (ok) b.measure("charge");
        ok = ok && b.run(album) && b.run("wait-net 10") && b.run("wait 1000") && b.at("Controller.album");
        if (ok) b.measure("album");
        if (ok && walk) {
            // The card of the first look, closed; then the comebacks' tab and the first one unlocked, open.
            // Closing the card may bring up an interstitial, closed with its x.
            ok = b.run("tap-name cell:1") && b.run("wait 1000") && b.tapArea("close") && b.run("wait 1000") &&
                 b.settle() && b.tapArea("story") && b.run("wait 1000");
            for (const std::string& row : b.named("row:")) {
                const auto at = b.centre(row);
                if (!at || at->second < 250 || at->second > 950) continue;  // scrolled out of the list's view
                if (!ok || !b.tapArea(row) || !b.run("wait 1000")) break;
                if (Alerts::get().current()) {  // still locked
                    Alerts::get().press(1);
                    continue;
                }
                if (Scenes::get().overlay().empty()) continue;  // not a comeback's row
                ok = b.tapArea("back") && b.run("wait 1000");
                break;
            }
            ok = ok && b.settle();
            if (ok && b.centre("growth") && b.tapArea("growth")) ok = b.run("wait 1000");
        }
        // The switch back: from the tap to the first frame of the play screen drawn.
        std::vector<double> switches;
        for (int i = 0; ok && i < 5; ++i) {
            // A question the album asked (the review prompt) is answered no first.
            for (int k = 0; k < 5 && Alerts::get().current(); ++k)
                Alerts::get().press(static_cast<int>(Alerts::get().current()->buttons.size()));
            b.wholeFrame();
            const auto t0 = Clk::now();
            ok = b.run(home);
            b.wholeFrame();
            switches.push_back(ms(Clk::now() - t0));
            ok = ok && b.at("Controller.play") && b.run("wait 1000") && b.run("wait-net 10");
            ok = ok && b.closeInterstitial();
            // Back as the footer goes (the play screen may be showing an interstitial over it).
            Scenes::get().removeHidden();
            Scenes::get().gotoScene("Controller.album");
            ok = ok && b.run("wait 1000") && b.run("wait-net 10") && b.at("Controller.album");
        }
        if (ok) {
            std::sort(switches.begin(), switches.end());
            std::printf("switch_album_play_ms %.2f median_ms %.2f\n", switches.front(), switches[switches.size() / 2]);
        }
    }
    std::printf("peak_rss_kb %ld\n", drawlog::peakRssKb());
    {
        const auto [libraries, libraryKb] = drawlog::sharedLibraries();
        std::printf("libraries %d %ld\n", libraries, libraryKb);
    }
    std::fflush(stdout);
    // Last (a window's textures of its own would count in the peak): the play
    // screen at rest in the window build, as the game draws and drawn whole.
    if (ok && screens != "story" && b.run("tap 80 1076") && b.run("wait 2000") && b.run("wait-net 10") &&
        b.closeInterstitial() && b.at("Controller.play")) {
        b.windowCost(false, kWindowFrames);
        b.windowCost(true, 300);
    }
    std::fflush(stdout);  // _Exit below writes nothing more out
    b.screen.renderer()->setDrawLog(nullptr);
    log.write();
    std::fclose(f);
    Runtime::get().removePhaseHook(hook);
    media::setActiveOutput(nullptr);
    // Straight out: the game's own teardown at exit is not what is measured.
    std::_Exit(ok ? 0 : 1);
}
