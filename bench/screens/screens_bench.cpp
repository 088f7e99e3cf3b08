// The game itself on the headless software screen, driven to its real screens
// against a kumori-server: for each screen 600 frames are recorded into the
// draw list (for screens_bare), then 600 more are timed, every one drawn
// (frame step + render). Also: start to the first drawn frame, the switch from
// the album to the play screen, and the peak memory through every screen.
//
// Usage: screens_bench --server URL --resources DIR --documents DIR --log FILE
//                      --screens story|game|first [--shots DIR] [--turns OUT IN]
//   --shots writes each screen's first recorded frame to DIR/NAME.bmp;
//   --turns takes turns with screens_bare over the FIFOs OUT and IN, a block
//   of frames each (see drawlog::Turns).
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Module/boot.hpp"
#include "draw_log.hpp"
#include "platform/alert.hpp"
#include "platform/driver/app.hpp"
#include "platform/driver/driver.hpp"
#include "platform/driver/settings.hpp"
#include "platform/media/alert_view.hpp"
#include "platform/media/output.hpp"
#include "platform/runtime.hpp"
#include "platform/scene.hpp"

using namespace platform;
using Clk = std::chrono::steady_clock;

namespace {

constexpr int kWarmupFrames = 60, kFrames = 600;

double ms(Clk::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Writes the draw list in the text form bench/screens/draw_log.hpp reads.
class FileLog : public media::DrawLog {
public:
    FileLog(FILE* f, std::string path) : f_(f), path_(std::move(path)) {}
    void screen(const std::string& name) { std::fprintf(f_, "S %s\n", name.c_str()); }
    void flush() { std::fflush(f_); }
    void pass() override {
        if (on) std::fputs("P\n", f_);
    }
    void picture(SDL_Texture* t, const std::string& path) override {
        std::fprintf(f_, "I %d %s\n", name(t, true), path.c_str());
    }
    void text(SDL_Texture* t, const std::string& style, int px, int w, int h, SDL_Color rgb,
              const std::vector<TextLine>& lines) override {
        std::fprintf(f_, "T %d %s %d %d %d %d %d %d %zu\n", name(t, true), style.c_str(), px, w, h, rgb.r, rgb.g,
                     rgb.b, lines.size());
        for (const auto& l : lines) std::fprintf(f_, "L %d %d %s\n", l.x, l.y, l.text.c_str());
    }
    // The pixels go to a file of their own beside the list, a fresh name each time they change.
    void pixels(SDL_Texture* t, int w, int h, const uint32_t* argb) override {
        if (auto it = ids_.find(t); it != ids_.end()) std::fprintf(f_, "D %d\n", it->second);   // its old pixels
        const int id = name(t, true);
        const std::string file = path_ + ".px" + std::to_string(id);
        FILE* px = std::fopen(file.c_str(), "wb");
        const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
        const bool written = px && std::fwrite(argb, sizeof *argb, n, px) == n;
        if (px) std::fclose(px);
        if (written) std::fprintf(f_, "B %d %d %d %s\n", id, w, h, file.c_str());
        else std::fprintf(stderr, "screens_bench: cannot write %s\n", file.c_str());
    }
    void dropped(SDL_Texture* t) override {
        std::fprintf(f_, "D %d\n", name(t, false));
        ids_.erase(t);
    }
    void copy(SDL_Texture* t, const SDL_Rect* src, const SDL_FRect& dst, double angle, SDL_RendererFlip flip) override {
        if (!on) return;
        Uint8 r = 255, g = 255, b = 255, a = 255;
        SDL_GetTextureColorMod(t, &r, &g, &b);
        SDL_GetTextureAlphaMod(t, &a);
        const SDL_Rect s = src ? *src : SDL_Rect{0, 0, 0, 0};
        std::fprintf(f_, "C %d %d %d %d %d %d %d %d %d %d %.3f %.3f %.3f %.3f %.4f %d\n", name(t, false), r, g, b, a,
                     src ? 1 : 0, s.x, s.y, s.w, s.h, dst.x, dst.y, dst.w, dst.h, angle, static_cast<int>(flip));
    }
    void geometry(SDL_Texture* t, const SDL_Vertex* v, int nv, const int* idx, int ni) override {
        if (!on) return;
        std::fprintf(f_, "G %d %d %d\n", t ? name(t, false) : 0, nv, ni);
        for (int i = 0; i < nv; ++i)
            std::fprintf(f_, "V %.3f %.3f %d %d %d %d %.5f %.5f\n", v[i].position.x, v[i].position.y, v[i].color.r,
                         v[i].color.g, v[i].color.b, v[i].color.a, v[i].tex_coord.x, v[i].tex_coord.y);
        std::fputc('X', f_);
        for (int i = 0; i < ni; ++i) std::fprintf(f_, " %d", idx[i]);
        std::fputc('\n', f_);
    }
    void fill(const SDL_FRect& r, SDL_Color c, SDL_BlendMode mode) override {
        if (on)
            std::fprintf(f_, "F %.3f %.3f %.3f %.3f %d %d %d %d %d\n", r.x, r.y, r.w, r.h, c.r, c.g, c.b, c.a,
                         static_cast<int>(mode));
    }
    void clip(const SDL_Rect* r) override {
        if (!on) return;
        if (r) std::fprintf(f_, "K 1 %d %d %d %d\n", r->x, r->y, r->w, r->h);
        else std::fputs("K 0 0 0 0 0\n", f_);
    }
    bool on = false;   // frames are written only while on; textures always

private:
    int name(SDL_Texture* t, bool fresh) {
        auto it = ids_.find(t);
        if (fresh || it == ids_.end()) it = ids_.insert_or_assign(t, ++next_).first;
        return it->second;
    }
    FILE* f_;
    std::string path_;
    std::unordered_map<SDL_Texture*, int> ids_;
    int next_ = 0;
};

struct Bench {
    media::HeadlessScreen screen;
    driver::Driver driver;
    FileLog* log = nullptr;
    std::string shots;   // a folder for each screen's first recorded frame, or none
    drawlog::Turns turns;   // the replay taking turns with us, or none

    bool run(const std::string& line) {
        const auto r = driver.execute(line);
        if (!r.is_null() && !r.value("ok", false)) {
            std::fprintf(stderr, "screens_bench: %s: %s\n", line.c_str(), r.dump().c_str());
            return false;
        }
        return true;
    }
    void frame() {
        Runtime::get().step();
        screen.renderFrame();
    }
    // Records one screen's frames, then times as many more.
    void measure(const std::string& name) {
        for (int i = 0; i < kWarmupFrames; ++i) frame();
        log->screen(name);
        log->on = true;
        for (int i = 0; i < kFrames; ++i) {
            frame();
            if (i == 0 && !shots.empty()) SDL_SaveBMP(screen.surface(), (shots + "/" + name + ".bmp").c_str());
        }
        log->on = false;
        log->flush();   // the replay reads the list up to here
        turns.ask("S " + name);
        std::vector<double> each;
        each.reserve(kFrames);
        for (int k = 0; k * drawlog::kBlockFrames < kFrames; ++k) {
            std::vector<double> block;
            for (int i = 0; i < drawlog::kBlockFrames; ++i) {
                const auto t0 = Clk::now();
                frame();
                block.push_back(ms(Clk::now() - t0));
            }
            each.insert(each.end(), block.begin(), block.end());
            std::printf("block %s %d %.4f\n", name.c_str(), k, drawlog::median(block));
            turns.ask("B " + std::to_string(k));   // the replay's turn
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
            screen.renderFrame();
        }
        std::printf("step %s median_ms %.4f\n", name.c_str(), drawlog::median(steps));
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
        if (a == "--log" && i + 1 < argc) logPath = argv[++i];
        else if (a == "--screens" && i + 1 < argc) screens = argv[++i];
        else if (a == "--shots" && i + 1 < argc) shots = argv[++i];
        else if (a == "--turns" && i + 2 < argc) {
            turnsOut = argv[++i];
            turnsIn = argv[++i];
        }
        else args.push_back(a);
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
        std::signal(SIGPIPE, SIG_IGN);   // a replay gone is a write that fails, and we go on alone
        if (!b.turns.open(turnsOut, turnsIn, true)) std::fprintf(stderr, "screens_bench: no replay to take turns with\n");
    }
    media::setActiveOutput(&b.screen);
    b.screen.renderer()->setDrawLog(&log);
    const ListenerId hook =
        Runtime::get().addPhaseHook(FramePhase::Render, [](const FrameEvent&) { media::syncAlertView(); });
    kumori::boot();
    log.screen("first");
    log.on = true;
    b.screen.renderFrame();   // what boot put on the stage, before any frame runs
    log.on = false;
    std::printf("first_frame_ms %.2f\n", ms(Clk::now() - start));
    if (screens == "first") {   // the start alone
        std::fclose(f);
        std::_Exit(0);
    }

    bool ok = b.run("wait-net 10") && b.run("wait 100") && b.run("wait-net 10") && b.run("wait 1500");
    if (ok && screens == "story") {
        ok = b.at("Controller.screen");
        if (ok) b.measure("story");
    } else if (ok) {
        const std::string home = "tap 80 1076", charge = "tap 240 1076", album = "tap 400 1076";
        ok = b.at("Controller.play");
        if (ok) b.measure("play");
        // Potions appear every 8 s up to the cap: 3 minutes fill the box.
        ok = ok && b.run(charge) && b.run("wait-net 10") && b.run("wait 500") && b.run("wait-net 10") &&
             b.run("wait 180000") && b.at("Controller.charge");
        if (ok) b.measure("charge");
        ok = ok && b.run(album) && b.run("wait-net 10") && b.run("wait 1000") && b.at("Controller.album");
        if (ok) b.measure("album");
        // The switch back: from the tap to the first frame of the play screen drawn.
        std::vector<double> switches;
        for (int i = 0; ok && i < 5; ++i) {
            // A question the album asked (the review prompt) is answered no first.
            for (int k = 0; k < 5 && Alerts::get().current(); ++k)
                Alerts::get().press(static_cast<int>(Alerts::get().current()->buttons.size()));
            b.frame();
            const auto t0 = Clk::now();
            ok = b.run(home);
            b.frame();
            switches.push_back(ms(Clk::now() - t0));
            ok = ok && b.at("Controller.play") && b.run("wait 1000") && b.run("wait-net 10");
            // An interstitial the play screen may open stays over every scene: closed with its x.
            for (const auto& v : driver::stateJson().value("webViews", nlohmann::json::array()))
                if (v.is_object() && v.value("height", 0.0) >= 400) ok = ok && b.run("tap 600 187") && b.run("wait 500");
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
    std::fflush(stdout);
    b.screen.renderer()->setDrawLog(nullptr);
    std::fclose(f);
    Runtime::get().removePhaseHook(hook);
    media::setActiveOutput(nullptr);
    // Straight out: the game's own teardown at exit is not what is measured.
    std::_Exit(ok ? 0 : 1);
}
