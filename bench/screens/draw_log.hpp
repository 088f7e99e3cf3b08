#pragma once
// The draw list both screen programs share: one line per SDL call of our
// renderer, grouped by screen and frame.
//
//   S NAME                       a screen's frames begin
//   P                            a frame begins
//   I ID PATH                    texture ID made from the picture file PATH
//   T ID STYLE PX W H R G B N    texture ID made from N lines of text, each
//   L X Y TEXT                   ... a line drawn at X Y
//   B ID W H PATH                texture ID made from W x H ARGB pixels in the
//                                file PATH (a web view's page), blended
//   D ID                         texture ID dropped
//   C ID R G B A SRC SX SY SW SH DX DY DW DH ANGLE FLIP   a copy with its modulation
//   G ID NV NI                   a triangle list (ID 0: no texture), then
//   V X Y R G B A U V            ... NV vertices
//   X I0 I1 ...                  ... and one line of NI indices
//   F X Y W H R G B A BLEND      a filled rectangle
//   K ON X Y W H                 the clip rectangle (ON 0: none)
#include <SDL2/SDL.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <string>
#include <unordered_map>
#include <vector>

namespace drawlog {

struct Op {
    char kind = 0;  // C, G, F, K
    int tex = 0;
    SDL_Color mod{255, 255, 255, 255};
    bool hasSrc = false;
    SDL_Rect src{};
    SDL_FRect dst{};
    double angle = 0;
    int flip = 0;
    std::vector<SDL_Vertex> verts;
    std::vector<int> idx;
    int blend = 0;
    bool clipOn = false;
    SDL_Rect clip{};
};

struct TextureDef {
    bool picture = false;
    bool pixels = false;
    std::string path;   // picture, or the pixels' file (w x h)
    std::string style;  // text
    int px = 0, w = 0, h = 0;
    SDL_Color rgb{};
    struct Line {
        int x, y;
        std::string text;
    };
    std::vector<Line> lines;
};

struct Screen {
    std::string name;
    std::vector<std::vector<Op>> frames;
    std::vector<int> textures;  // ids made while it was recorded or before
};

struct Log {
    std::unordered_map<int, TextureDef> textures;
    std::vector<Screen> screens;
};

// Both programs' measures: the peak resident memory so far, and "frame_ms MEAN
// median_ms MEDIAN" of per-frame times.
inline long peakRssKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Shared libraries mapped now, and the resident kB of those files' pages
// (the part of the memory that is neither pictures nor the program's own).
inline std::pair<int, long> sharedLibraries() {
    FILE* f = std::fopen("/proc/self/smaps", "r");
    if (!f) return {0, 0};
    std::unordered_map<std::string, long> kb;
    std::string current;
    char line[4096];
    while (std::fgets(line, sizeof line, f)) {
        unsigned long a = 0, b = 0;
        char path[4096] = "";
        if (std::sscanf(line, "%lx-%lx %*s %*s %*s %*s %4095s", &a, &b, path) >= 2 && std::strchr(line, '-')) {
            const std::string p = path;
            current = p.find(".so") != std::string::npos && p[0] == '/' ? p : "";
            if (!current.empty()) kb.emplace(current, 0);
            continue;
        }
        long rss = 0;
        if (!current.empty() && std::sscanf(line, "Rss: %ld kB", &rss) == 1) kb[current] += rss;
    }
    std::fclose(f);
    long total = 0;
    for (const auto& [p, k] : kb) total += k;
    return {static_cast<int>(kb.size()), total};
}

inline double median(std::vector<double> ms) {
    if (ms.empty()) return 0;
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

inline std::string frameStats(const std::vector<double>& ms) {
    if (ms.empty()) return "frame_ms - median_ms -";
    double sum = 0;
    for (double v : ms) sum += v;
    char buf[96];
    std::snprintf(buf, sizeof buf, "frame_ms %.4f median_ms %.4f", sum / static_cast<double>(ms.size()), median(ms));
    return buf;
}

// Taking turns: the game and the replay time the same screen in alternating
// blocks of kBlockFrames frames (the replay's block k is the frames the game's
// block k drew and recorded), so both see the machine in the same state.
// Each prints "block NAME K MEDIAN_MS" per block. The game sends one line a
// turn over a pipe ("S NAME": the list has reached screen NAME; "B K": the list
// holds block K, time it) and waits for the replay's one-line answer.
constexpr int kBlockFrames = 50;

class Turns {
public:
    // The game opens its way out first, the replay its way in: FIFOs open in the same order on both sides.
    bool open(const std::string& out, const std::string& in, bool outFirst) {
        if (outFirst) {
            out_ = std::fopen(out.c_str(), "w");
            in_ = out_ ? std::fopen(in.c_str(), "r") : nullptr;
        } else {
            in_ = std::fopen(in.c_str(), "r");
            out_ = in_ ? std::fopen(out.c_str(), "w") : nullptr;
        }
        if (!in_ || !out_) close();
        return on();
    }
    bool on() const { return in_ && out_; }
    void close() {
        if (in_) std::fclose(in_);
        if (out_) std::fclose(out_);
        in_ = out_ = nullptr;
    }
    // False, and no more turns, once the other side is gone.
    bool say(const std::string& line) {
        if (!on()) return false;
        if (std::fprintf(out_, "%s\n", line.c_str()) < 0 || std::fflush(out_) != 0) close();
        return on();
    }
    bool hear(std::string& line) {
        line.clear();
        if (!on()) return false;
        char buf[256];
        if (!std::fgets(buf, sizeof buf, in_)) {
            close();
            return false;
        }
        line = buf;
        if (!line.empty() && line.back() == '\n') line.pop_back();
        return true;
    }

    // The game's turn ends: it waits until the replay has done its part.
    bool ask(const std::string& line) {
        std::string answer;
        return say(line) && hear(answer);
    }

private:
    FILE* in_ = nullptr;
    FILE* out_ = nullptr;
};

// Reads a list as it grows: more() parses what was written since the last call.
class Reader {
public:
    explicit Reader(Log& log) : log_(log) {}
    ~Reader() {
        if (f_) std::fclose(f_);
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    bool open(const std::string& path) {
        f_ = std::fopen(path.c_str(), "r");
        return f_ != nullptr;
    }
    void more() {
        if (!f_) return;
        std::clearerr(f_);
        FILE* f = f_;
        Log& log = log_;
        std::vector<char>& buf = buf_;
        std::unordered_map<int, bool>& live = live_;
        auto lineOf = [&](std::string& out) {
            out.clear();
            while (std::fgets(buf.data(), static_cast<int>(buf.size()), f)) {
                out += buf.data();
                if (!out.empty() && out.back() == '\n') {
                    out.pop_back();
                    return true;
                }
            }
            return !out.empty();
        };
        std::string line;
        Screen* screen = current_ < log.screens.size() ? &log.screens[current_] : nullptr;
        while (lineOf(line)) {
            if (line.empty()) continue;
            const char k = line[0];
            const char* s = line.c_str() + 1;
            if (k == 'S') {
                log.screens.push_back({line.size() > 2 ? line.substr(2) : "", {}, {}});
                screen = &log.screens.back();
                current_ = log.screens.size() - 1;
                for (auto& [id, on] : live)
                    if (on) screen->textures.push_back(id);
            } else if (k == 'P') {
                if (screen) screen->frames.emplace_back();
            } else if (k == 'I') {
                int id = 0, n = 0;
                std::sscanf(s, " %d %n", &id, &n);
                TextureDef d;
                d.picture = true;
                d.path = s + n;
                log.textures[id] = d;
                live[id] = true;
                if (screen) screen->textures.push_back(id);
            } else if (k == 'B') {
                int id = 0, n = 0;
                TextureDef d;
                d.pixels = true;
                std::sscanf(s, " %d %d %d %n", &id, &d.w, &d.h, &n);
                d.path = s + n;
                log.textures[id] = d;
                live[id] = true;
                if (screen) screen->textures.push_back(id);
            } else if (k == 'T') {
                int id = 0, r = 0, g = 0, b = 0, count = 0;
                char style[32] = {};
                TextureDef d;
                std::sscanf(s, " %d %31s %d %d %d %d %d %d %d", &id, style, &d.px, &d.w, &d.h, &r, &g, &b, &count);
                d.style = style;
                d.rgb = {static_cast<Uint8>(r), static_cast<Uint8>(g), static_cast<Uint8>(b), 255};
                for (int i = 0; i < count && lineOf(line); ++i) {
                    int x = 0, y = 0, n = 0;
                    std::sscanf(line.c_str() + 1, " %d %d %n", &x, &y, &n);
                    d.lines.push_back({x, y, line.substr(1 + static_cast<size_t>(n))});
                }
                log.textures[id] = d;
                live[id] = true;
                if (screen) screen->textures.push_back(id);
            } else if (k == 'D') {
                live[std::atoi(s)] = false;
            } else if (!screen || screen->frames.empty()) {
                continue;
            } else if (k == 'C') {
                Op o;
                o.kind = 'C';
                int r, g, b, a, hasSrc;
                std::sscanf(s, " %d %d %d %d %d %d %d %d %d %d %f %f %f %f %lf %d", &o.tex, &r, &g, &b, &a, &hasSrc,
                            &o.src.x, &o.src.y, &o.src.w, &o.src.h, &o.dst.x, &o.dst.y, &o.dst.w, &o.dst.h, &o.angle,
                            &o.flip);
                o.mod = {static_cast<Uint8>(r), static_cast<Uint8>(g), static_cast<Uint8>(b), static_cast<Uint8>(a)};
                o.hasSrc = hasSrc != 0;
                screen->frames.back().push_back(std::move(o));
            } else if (k == 'G') {
                Op o;
                o.kind = 'G';
                int nv = 0, ni = 0;
                std::sscanf(s, " %d %d %d", &o.tex, &nv, &ni);
                for (int i = 0; i < nv && lineOf(line); ++i) {
                    SDL_Vertex v{};
                    int r, g, b, a;
                    std::sscanf(line.c_str() + 1, " %f %f %d %d %d %d %f %f", &v.position.x, &v.position.y, &r, &g, &b,
                                &a, &v.tex_coord.x, &v.tex_coord.y);
                    v.color = {static_cast<Uint8>(r), static_cast<Uint8>(g), static_cast<Uint8>(b),
                               static_cast<Uint8>(a)};
                    o.verts.push_back(v);
                }
                if (lineOf(line)) {
                    const char* p = line.c_str() + 1;
                    int v = 0, n = 0;
                    while (static_cast<int>(o.idx.size()) < ni && std::sscanf(p, " %d%n", &v, &n) == 1) {
                        o.idx.push_back(v);
                        p += n;
                    }
                }
                screen->frames.back().push_back(std::move(o));
            } else if (k == 'F') {
                Op o;
                o.kind = 'F';
                int r, g, b, a;
                std::sscanf(s, " %f %f %f %f %d %d %d %d %d", &o.dst.x, &o.dst.y, &o.dst.w, &o.dst.h, &r, &g, &b, &a,
                            &o.blend);
                o.mod = {static_cast<Uint8>(r), static_cast<Uint8>(g), static_cast<Uint8>(b), static_cast<Uint8>(a)};
                screen->frames.back().push_back(std::move(o));
            } else if (k == 'K') {
                Op o;
                o.kind = 'K';
                int on = 0;
                std::sscanf(s, " %d %d %d %d %d", &on, &o.clip.x, &o.clip.y, &o.clip.w, &o.clip.h);
                o.clipOn = on != 0;
                screen->frames.back().push_back(std::move(o));
            }
        }
    }

private:
    Log& log_;
    FILE* f_ = nullptr;
    std::vector<char> buf_ = std::vector<char>(1 << 16);
    std::unordered_map<int, bool> live_;
    size_t current_ = static_cast<size_t>(-1);  // the screen being read
};

inline bool read(const std::string& path, Log& log) {
    Reader r(log);
    if (!r.open(path)) return false;
    r.more();
    return true;
}

}  // namespace drawlog
