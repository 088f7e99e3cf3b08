#include "play_files.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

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
  const std::string etag = "\"" + std::to_string(size) + "-" + std::to_string(mtime) + "\"";
  res.set_header("Cache-Control", file->cache_control);
  res.set_header("ETag", etag);
  res.set_header("X-Content-Type-Options", "nosniff");
  if (req.header("If-None-Match") == etag) {
    res.status = 304;
    return res;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  res.content_type = file->content_type;
  res.body = ss.str();
  return res;
}

}  // namespace kumori::server
