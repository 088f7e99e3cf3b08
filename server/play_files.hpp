// The browser build of the game, served under /play/: which file a request path
// names, with its content type and caching.
#pragma once

#include "http_server.hpp"

#include <filesystem>
#include <optional>
#include <string>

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
// file with its type, caching and ETag, 304 when the browser's copy is current,
// 404 for what resolve_play_file refuses or when root is empty.
HttpResponse play_answer(const std::string& root, const HttpRequest& req);

// The content type of a file name by its extension.
std::string play_content_type(const std::string& name);

}  // namespace kumori::server
