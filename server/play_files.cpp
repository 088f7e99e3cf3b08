/*
 * Answers browser requests for the game's files with the right type, caching, encoding and byte
 * range. play_answer takes the path through resolve_play_file, builds a version from size and
 * modification time, and gets the bytes from served, which holds a mutex-guarded cache shared by
 * all requests. It then picks brotli, gzip or plain, and the entity tag must be settled before the
 * 304 check and the If-Range comparison, because both compare against the tag of the chosen
 * encoding. answer_bytes finishes with the whole body or one range of it.
 */
#include "play_files.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <map>
#include <mutex>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include <zlib.h>

namespace kumori::server {

namespace fs = std::filesystem;

std::string play_content_type(const std::string& name) {
    static const std::array<std::pair<const char*, const char*>, 18> types{{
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
        {".webp", "image/webp"},
        {".webmanifest", "application/manifest+json; charset=utf-8"},
        {".mp3", "audio/mpeg"},
        {".ogg", "audio/ogg"},
        {".wav", "audio/wav"},
        {".ttf", "font/ttf"},
        {".woff2", "font/woff2"},
    }};
    // Only the last extension counts, so "app.wasm.br" is looked up as ".br" and falls through to
    // the default type.
    std::string ext = fs::path(name).extension().string();
    // Lowercasing lets "A.PNG" match ".png". The unsigned char parameter matters: std::tolower is
    // undefined for negative values.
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

// The sizes are compared first because std::equal reads as many characters of b as a has.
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
        // Skips any parameter that is not "q", optional blanks, then "=". In "level=1; q = 0.5"
        // the first is passed over and the second gives 0.5.
        if (p.size() < 2 || (p[0] != 'q' && p[0] != 'Q') || trim(p.substr(1)).empty() || trim(p.substr(1))[0] != '=')
            continue;
        const std::string v(trim(trim(p.substr(1)).substr(1)));
        // Five characters leave room for "0.125"; signs and exponents are refused by the character
        // test. What still cannot be converted, such as ".", makes std::stod throw and counts as
        // 0.
        if (v.empty() || v.size() > 5 || v.find_first_not_of("0123456789.") != std::string::npos) return 0;
        try {
            return std::stod(v);
        } catch (...) {
            return 0;
        }
    }
    return 1;
}

// One version of a file as served: its bytes and, when that is smaller, its gzip stream, each held once
// and shared by every answer that sends it.
struct Served {
    // The cache key, not the entity tag: size and time of the file, plus the time of the brotli
    // file when one is used.
    std::string version;
    std::shared_ptr<const std::string> plain;
    std::shared_ptr<const std::string> gzip;    // null: not compressible, or compressing does not make it smaller
    std::shared_ptr<const std::string> brotli;  // the build's FILE.br beside it, when there is a current one
};
std::mutex g_served_mutex;
// One entry for each resolved path; a new version replaces the old one. Touch it only with
// g_served_mutex held.
std::map<fs::path, Served> g_served;

// Null means the file could not be opened or read. An empty file gives a pointer to an empty
// string, so it is still served.
std::shared_ptr<const std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) return nullptr;
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return nullptr;
    return std::make_shared<const std::string>(std::move(bytes));
}

// The file's current version, read (and compressed) once for all the answers that send it. The lock is held
// while reading, so that many first asks for a new version make one copy, not one each.
std::optional<Served> served(const fs::path& path, const std::string& version, bool compressible) {
    // The brotli stream the build made beside the file counts while it is not older than the file.
    fs::path br = path;
    // Appends to the file name itself; the / operator would look for a child named ".br" instead.
    br += ".br";
    std::error_code ec;
    const auto br_time = compressible ? fs::last_write_time(br, ec) : fs::file_time_type{};
    // The order matters, because each filesystem call overwrites ec: the first !ec judges the time
    // lookup above, the later ones the calls just before them. A missing brotli file sets ec and
    // ends the test. Equal times count as current.
    const bool br_current =
        compressible && !ec && fs::is_regular_file(br, ec) && !ec && br_time >= fs::last_write_time(path, ec) && !ec;
    // With the brotli time in the key, adding, replacing or removing that file causes a fresh read
    // although the main file is unchanged: "1200-77" becomes "1200-77+80".
    const std::string key =
        version + (br_current ? "+" + std::to_string(br_time.time_since_epoch().count()) : std::string{});
    std::lock_guard<std::mutex> lock(g_served_mutex);
    auto it = g_served.find(path);
    // Copies the shared pointers, not the bytes, so the answer keeps its version alive after the
    // lock is released and the entry replaced.
    if (it != g_served.end() && it->second.version == key) return it->second;
    Served s;
    s.version = key;
    s.plain = read_file(path);
    // Leaves before the map is written, so a failed read is not cached and the next request tries
    // again.
    if (!s.plain) return std::nullopt;
    if (compressible) {
        std::string packed = gzip_bytes(*s.plain);
        // An empty result means compression failed. Very small files grow from the gzip header and
        // trailer, and stay plain.
        if (!packed.empty() && packed.size() < s.plain->size())
            s.gzip = std::make_shared<const std::string>(std::move(packed));
        if (br_current) {
            auto b = read_file(br);
            if (b && !b->empty() && b->size() < s.plain->size()) s.brotli = std::move(b);
        }
    }
    // An older version lives on only in the answers still sending it.
    g_served[path] = s;
    return s;
}

// Entity tags of an If-None-Match or If-Range value, split at commas outside quotes.
std::vector<std::string_view> entity_tags(std::string_view header) {
    // The views point into the header, whose characters must outlive them.
    std::vector<std::string_view> tags;
    std::size_t start = 0;
    bool quoted = false;
    // Runs one step past the end so that the last tag is stored without a closing comma. The value
    // "a,b", W/"c" gives two tags, since the first comma is inside quotes.
    for (std::size_t i = 0; i <= header.size(); ++i) {
        if (i < header.size() && header[i] == '"') quoted = !quoted;
        if (i == header.size() || (header[i] == ',' && !quoted)) {
            const std::string_view tag = trim(header.substr(start, i - start));
            if (!tag.empty()) tags.push_back(tag);
            start = i + 1;
        }
    }
    return tags;
}

// Drops the weak mark but keeps the quotes, so W/"x" and "x" compare equal.
std::string_view opaque(std::string_view tag) {
    if (tag.size() >= 2 && (tag[0] == 'W' || tag[0] == 'w') && tag[1] == '/') tag.remove_prefix(2);
    return tag;
}

}  // namespace

namespace {

// The quality an Accept-Encoding header gives a coding (or one of its aliases): its own entry's,
// else that of "*", else 0.
double coding_quality(std::string_view header, std::initializer_list<std::string_view> names) {
    // -1 stands for "not mentioned", which must differ from an explicit 0. With "gzip;q=0,
    // *;q=0.5", gzip gets 0 while brotli takes 0.5 from the star.
    double named = -1, any = -1;
    while (!header.empty()) {
        const std::size_t comma = header.find(',');
        const std::string_view entry = header.substr(0, comma);
        header = comma == std::string_view::npos ? std::string_view{} : header.substr(comma + 1);
        const std::size_t semi = entry.find(';');
        const std::string_view coding = trim(entry.substr(0, semi));
        const double q = semi == std::string_view::npos ? 1 : quality(entry.substr(semi + 1));
        // When a coding and its alias both appear, the higher quality wins.
        for (const std::string_view n : names)
            if (iequals(coding, n)) named = std::max(named, q);
        if (coding == "*") any = q;
    }
    return named >= 0 ? named : std::max(any, 0.0);
}

}  // namespace

bool accepts_gzip(std::string_view header) { return coding_quality(header, {"gzip", "x-gzip"}) > 0; }

bool accepts_brotli(std::string_view header) { return coding_quality(header, {"br"}) > 0; }

// A tie goes to brotli: "gzip, br" picks it, while "gzip, br;q=0.5" does not.
bool prefers_brotli(std::string_view header) {
    const double br = coding_quality(header, {"br"});
    return br > 0 && br >= coding_quality(header, {"gzip", "x-gzip"});
}

// Types that carry a charset are matched by prefix, the others in full. application/octet-stream
// is also what unknown extensions get, so those files are compressed too.
bool play_compressible(const std::string& type) {
    return type.rfind("text/", 0) == 0 || type == "application/wasm" || type.rfind("application/json", 0) == 0 ||
           type.rfind("application/manifest+json", 0) == 0 || type == "application/octet-stream" ||
           type == "image/svg+xml";
}

std::string gzip_bytes(std::string_view in) {
    z_stream z{};
    // 15 is the largest window, and adding 16 makes zlib write a gzip wrapper instead of its own.
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    // deflateBound needs the initialised stream. With that much room a single Z_FINISH call can
    // complete, so no output loop is needed.
    std::string out(deflateBound(&z, static_cast<uLong>(in.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    // Cuts the buffer to the bytes written, or to nothing when the stream did not finish, which
    // the caller reads as failure.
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
        // The empty test must precede front(). It also refuses a leading slash, which would make
        // base / name drop the base, and a trailing one as in "res/".
        if (step.empty() || step.front() == '.') return std::nullopt;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    std::error_code ec;
    // The root is resolved as well, so that both sides of the comparison below are free of links.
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
    // The type follows the requested name, not the target of a symbolic link.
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
    // Must come before the substr below, which would throw for this path because it is one
    // character shorter than kPlayPath.
    if (req.path == "/play") {
        res.status = 302;
        res.set_header("Location", kPlayPath);
        return res;
    }
    const std::string relative = req.path.substr(std::string(kPlayPath).size());
    const auto file = root.empty() ? std::nullopt : resolve_play_file(root, relative);
    std::error_code ec;
    const auto size = file ? fs::file_size(file->path, ec) : 0;
    // An error in either lookup stays in ec and leads to the 404 below, without reading the file.
    const auto mtime = file && !ec ? fs::last_write_time(file->path, ec).time_since_epoch().count() : 0;
    const bool compressible = file && play_compressible(file->content_type);
    const std::string version = std::to_string(size) + "-" + std::to_string(mtime);
    const auto bytes = file && !ec ? served(file->path, version, compressible) : std::nullopt;
    if (!bytes) {
        res.status = 404;
        res.content_type = "text/plain; charset=utf-8";
        res.body = "not found";
        return res;
    }
    std::string etag = "\"" + version + "\"";
    std::shared_ptr<const std::string> body = bytes->plain;
    const std::string accepted = req.header("Accept-Encoding");
    // The second case covers a browser that ranks gzip higher when no gzip stream is held: "gzip,
    // br;q=0.5" then still gets brotli rather than plain bytes.
    if (bytes->brotli && (prefers_brotli(accepted) || (!bytes->gzip && accepts_brotli(accepted)))) {
        etag = "\"" + version + "-br\"";
        body = bytes->brotli;
        res.set_header("Content-Encoding", "br");
    } else if (bytes->gzip && accepts_gzip(accepted)) {
        etag = "\"" + version + "-gz\"";
        body = bytes->gzip;
        res.set_header("Content-Encoding", "gzip");
    }
    res.set_header("Cache-Control", file->cache_control);
    res.set_header("ETag", etag);
    res.set_header("Accept-Ranges", "bytes");
    res.set_header("X-Content-Type-Options", "nosniff");
    // The answer depends on that header: caches keep the two apart.
    if (compressible) res.set_header("Vary", "Accept-Encoding");
    // Checked after the headers are set, so a 304 carries the tag, caching and Vary too.
    if (if_none_match(req.header("If-None-Match"), etag)) {
        res.status = 304;
        return res;
    }
    res.content_type = file->content_type;
    // A range of the representation chosen above, unless If-Range names another version.
    const std::string if_range = req.header("If-Range");
    // If-Range must equal the tag exactly; a date or a weak tag gets the whole body.
    answer_bytes(res, std::move(body), req, if_range.empty() || if_range == etag);
    return res;
}

void answer_bytes(HttpResponse& res, std::shared_ptr<const std::string> bytes, const HttpRequest& req,
                  bool range_allowed) {
    const std::size_t length = bytes->size();
    // A HEAD request is treated as asking for the whole, whatever its Range header says.
    const ByteRange range =
        range_allowed && req.method == "GET" ? parse_range(req.header("Range"), length) : ByteRange{};
    if (range.kind == RangeKind::unsatisfiable) {
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(length));
        res.body.clear();
        return;
    }
    if (range.kind == RangeKind::one) {
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) +
                                            "/" + std::to_string(length));
        // Both ends are inclusive, hence the + 1: 0 to 99 is 100 bytes.
        res.share_body(std::move(bytes), range.first, range.last - range.first + 1);
        return;
    }
    res.share_body(std::move(bytes), 0, length);
}

bool if_none_match(std::string_view header, std::string_view etag) {
    for (const std::string_view tag : entity_tags(header)) {
        if (tag == "*" || opaque(tag) == opaque(etag)) return true;
    }
    return false;
}

// For a body of 1000 bytes, "bytes=200-" gives 200 to 999, "bytes=-300" gives 700 to 999,
// "bytes=990-2000" is cut to 990 to 999, and "bytes=1000-" is unsatisfiable. Malformed input
// returns the default r, meaning the whole body.
ByteRange parse_range(const std::string& header, std::size_t size) {
    ByteRange r;
    const std::string prefix = "bytes=";
    if (header.rfind(prefix, 0) != 0) return r;
    const std::string asked = header.substr(prefix.size());
    // Several ranges get one plain answer: they could ask for the file many times over.
    if (asked.find(',') != std::string::npos) return r;
    const std::size_t dash = asked.find('-');
    if (dash == std::string::npos) return r;
    const std::string a = asked.substr(0, dash), b = asked.substr(dash + 1);
    auto number = [](const std::string& t, std::size_t& out) {
        // Eighteen digits fit in 64 bits, so std::stoull cannot throw here.
        if (t.empty() || t.size() > 18 || t.find_first_not_of("0123456789") != std::string::npos) return false;
        out = std::stoull(t);
        return true;
    };
    std::size_t first = 0, last = 0;
    if (a.empty()) {  // the last N bytes
        if (!number(b, last)) return r;
        if (last == 0 || size == 0) return {RangeKind::unsatisfiable, 0, 0};
        // Here last holds the count N. Capping it at size makes "bytes=-5000" of 1000 bytes start
        // at 0 instead of wrapping.
        return {RangeKind::one, size - std::min(last, size), size - 1};
    }
    if (!number(a, first)) return r;
    if (b.empty()) {
        last = size == 0 ? 0 : size - 1;
    } else if (!number(b, last) || last < first) {
        return r;
    }
    // Also catches an empty body, so size - 1 below cannot wrap.
    if (first >= size) return {RangeKind::unsatisfiable, 0, 0};
    return {RangeKind::one, first, std::min(last, size - 1)};
}

}  // namespace kumori::server
