// The browser build of the game, served under /play/: which file a request path
// names, with its content type and caching.
#pragma once

#include "http_server.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kumori::server {

inline constexpr const char* kPlayPath = "/play/";

struct PlayFile {
    std::filesystem::path path;  // a regular file inside the root
    std::string content_type;
    std::string cache_control;
};

// The file under `root` named by `relative` (the decoded request path after
// /play/; empty names index.html). Nothing for a name that leaves the root or
// reaches a hidden file (a "..", "." or empty step, a step starting with '.',
// a backslash or NUL, a symbolic link pointing out), and for a missing file.
std::optional<PlayFile> resolve_play_file(const std::filesystem::path& root, const std::string& relative);

// The answer to a GET or HEAD under /play/ (and a redirect from /play): the
// file with its type, caching and ETag, 304 when the browser's copy is current
// (If-None-Match), one byte range (206, or 416 past the end; If-Range), 404 for
// what resolve_play_file refuses or when root is empty. A compressible file goes
// as the build's brotli stream beside it (FILE.br, when it is not older than
// the file) to a browser that takes brotli, else gzipped to one that takes
// gzip, when that is smaller (Content-Encoding, an ETag of its own). Each version of a file is read and compressed once and its
// bytes shared by every answer that sends it.
HttpResponse play_answer(const std::string& root, const HttpRequest& req);

// Whether an If-None-Match value names this entity tag: "*", or the tag in its list, weak or strong
// (the weak comparison a GET or HEAD is answered 304 by).
bool if_none_match(std::string_view header, std::string_view etag);

// One "bytes=first-last" range (or "bytes=-N", "bytes=N-") of a body of that size: [first, last], or
// unsatisfiable. Other forms, several ranges among them, are no range: the whole body is answered.
enum class RangeKind { whole, one, unsatisfiable };
struct ByteRange {
    RangeKind kind = RangeKind::whole;
    std::size_t first = 0, last = 0;
};
ByteRange parse_range(const std::string& header, std::size_t size);

// Sends shared bytes as the answer's body: one range of them for a GET with a Range header when
// range_allowed (206 with Content-Range, 416 past the end), else all of them.
void answer_bytes(HttpResponse& res, std::shared_ptr<const std::string> bytes, const HttpRequest& req,
                  bool range_allowed);

// The content type of a file name by its extension.
std::string play_content_type(const std::string& name);

// Whether an Accept-Encoding header lets a gzip answer in ("gzip", "x-gzip"
// or "*" with a quality above 0, and gzip itself not refused with q=0).
bool accepts_gzip(std::string_view accept_encoding);

// The same for brotli ("br"), and whether brotli is to be chosen over gzip
// (taken, with a quality at least gzip's).
bool accepts_brotli(std::string_view accept_encoding);
bool prefers_brotli(std::string_view accept_encoding);

// Whether files of this content type are worth compressing (the page, its
// scripts, the program and its data; pictures and sounds are compressed already).
bool play_compressible(const std::string& content_type);

// The gzip stream of bytes.
std::string gzip_bytes(std::string_view bytes);

}  // namespace kumori::server
