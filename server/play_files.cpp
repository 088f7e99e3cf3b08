#include "play_files.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>
#include <utility>

#include <zlib.h>

namespace kumori::server {

namespace fs = std::filesystem;

std::string play_content_type(const std::string& name) {
    static const std::array<std::pair<const char*, const char*>, 16> types{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".wasm", "application/wasm"},
        {".data", "application/octet-stream"},
        {".json", "application/json; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".svg", "image/svg+xml"},
        {".mp3", "audio/mpeg"},
        {".ogg", "audio/ogg"},
        {".wav", "audio/wav"},
        {".ttf", "font/ttf"},
        {".woff2", "font/woff2"},
    }};
    std::string ext = fs::path(name).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const auto& [e, type] : types) {
        if (ext == e) return type;
    }
    return "application/octet-stream";
}

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// The quality of one Accept-Encoding entry ("gzip;q=0.5"): 1 without one, 0 for what does not read as one.
double quality(std::string_view params) {
    while (!params.empty()) {
        const std::size_t semi = params.find(';');
        const std::string_view p = trim(params.substr(0, semi));
        params = semi == std::string_view::npos ? std::string_view{} : params.substr(semi + 1);
        if (p.size() < 2 || (p[0] != 'q' && p[0] != 'Q') || trim(p.substr(1)).empty() || trim(p.substr(1))[0] != '=')
            continue;
        const std::string v(trim(trim(p.substr(1)).substr(1)));
        if (v.empty() || v.size() > 5 || v.find_first_not_of("0123456789.") != std::string::npos) return 0;
        try {
            return std::stod(v);
        } catch (...) {
            return 0;
        }
    }
    return 1;
}

// Compressed copies of the files served, by path, while their ETag stays.
struct Compressed {
    std::string etag;
    std::string bytes;  // empty: compressing does not make it smaller
};
std::mutex g_compressed_mutex;
std::map<fs::path, Compressed> g_compressed;

}  // namespace

bool accepts_gzip(std::string_view header) {
    double gzip = -1, any = -1;
    while (!header.empty()) {
        const std::size_t comma = header.find(',');
        const std::string_view entry = header.substr(0, comma);
        header = comma == std::string_view::npos ? std::string_view{} : header.substr(comma + 1);
        const std::size_t semi = entry.find(';');
        const std::string_view coding = trim(entry.substr(0, semi));
        const double q = semi == std::string_view::npos ? 1 : quality(entry.substr(semi + 1));
        if (iequals(coding, "gzip") || iequals(coding, "x-gzip")) gzip = std::max(gzip, q);
        if (coding == "*") any = q;
    }
    return gzip >= 0 ? gzip > 0 : any > 0;
}

bool play_compressible(const std::string& type) {
    return type.rfind("text/", 0) == 0 || type == "application/wasm" || type.rfind("application/json", 0) == 0 ||
           type == "application/octet-stream" || type == "image/svg+xml";
}

std::string gzip_bytes(std::string_view in) {
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    std::string out(deflateBound(&z, static_cast<uLong>(in.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(rc == Z_STREAM_END ? z.total_out : 0);
    deflateEnd(&z);
    return out;
}

std::optional<PlayFile> resolve_play_file(const fs::path& root, const std::string& relative) {
    std::string name = relative.empty() ? "index.html" : relative;
    if (name.find('\\') != std::string::npos || name.find('\0') != std::string::npos) return std::nullopt;
    // Every step a plain, visible name.
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = name.find('/', start);
        const std::string step = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (step.empty() || step.front() == '.') return std::nullopt;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    std::error_code ec;
    const fs::path base = fs::canonical(root, ec);
    if (ec) return std::nullopt;
    const fs::path file = fs::canonical(base / name, ec);
    if (ec) return std::nullopt;
    // Symbolic links may not lead out of the root.
    const auto [b, f] = std::mismatch(base.begin(), base.end(), file.begin(), file.end());
    if (b != base.end()) return std::nullopt;
    if (!fs::is_regular_file(file, ec)) return std::nullopt;

    PlayFile out;
    out.path = file;
    out.content_type = play_content_type(name);
    // The page and its program keep their names from build to build: the
    // browser asks again each time (ETag). Resources may be kept an hour.
    const bool program = name.rfind("res/", 0) != 0;
    out.cache_control = program ? "no-cache" : "public, max-age=3600";
    return out;
}

HttpResponse play_answer(const std::string& root, const HttpRequest& req) {
    HttpResponse res;
    if (req.method != "GET" && req.method != "HEAD") {
        res.status = 405;
        res.content_type = "text/plain; charset=utf-8";
        res.body = "method not allowed";
        res.set_header("Allow", "GET, HEAD");
        return res;
    }
    if (req.path == "/play") {
        res.status = 302;
        res.set_header("Location", kPlayPath);
        return res;
    }
    const std::string relative = req.path.substr(std::string(kPlayPath).size());
    const auto file = root.empty() ? std::nullopt : resolve_play_file(root, relative);
    std::error_code ec;
    const auto size = file ? fs::file_size(file->path, ec) : 0;
    const auto mtime = file && !ec ? fs::last_write_time(file->path, ec).time_since_epoch().count() : 0;
    std::ifstream in;
    if (file && !ec) in.open(file->path, std::ios::binary);
    if (!file || ec || !in.is_open()) {
        res.status = 404;
        res.content_type = "text/plain; charset=utf-8";
        res.body = "not found";
        return res;
    }
    const std::string version = std::to_string(size) + "-" + std::to_string(mtime);
    auto read_all = [&in] {
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    };
    const bool compressible = play_compressible(file->content_type);
    std::string etag = "\"" + version + "\"", body;
    bool compressed = false, read = false;
    if (compressible && accepts_gzip(req.header("Accept-Encoding"))) {
        // The compressed copy, made once for this version of the file.
        const std::string gz_etag = "\"" + version + "-gz\"";
        std::lock_guard<std::mutex> lock(g_compressed_mutex);
        Compressed& c = g_compressed[file->path];
        if (c.etag != gz_etag) {
            body = read_all();
            read = true;
            std::string packed = gzip_bytes(body);
            c = {gz_etag, packed.size() < body.size() ? std::move(packed) : std::string{}};
        }
        if (!c.bytes.empty()) {
            compressed = true;
            etag = gz_etag;
            body = c.bytes;
            res.set_header("Content-Encoding", "gzip");
        }
    }
    res.set_header("Cache-Control", file->cache_control);
    res.set_header("ETag", etag);
    res.set_header("X-Content-Type-Options", "nosniff");
    // The answer depends on that header: caches keep the two apart.
    if (compressible) res.set_header("Vary", "Accept-Encoding");
    if (req.header("If-None-Match") == etag) {
        res.status = 304;
        return res;
    }
    res.content_type = file->content_type;
    res.body = compressed || read ? std::move(body) : read_all();
    return res;
}

}  // namespace kumori::server
