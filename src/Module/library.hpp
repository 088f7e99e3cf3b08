#pragma once
// Document storage and small utilities shared by every module.
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

#include "platform/display.hpp"  // platform::BaseDir

namespace kumori {

using platform::BaseDir;

// Whole file, or nullopt when it cannot be opened; an empty file gives "".
std::optional<std::string> readText(const std::string& path, BaseDir base = BaseDir::Documents);
// Replaces the file atomically; creates the folders on the path when needed.
// Never reports failure. `mode` is the file mode of a newly written file.
void writeText(const std::string& path, const std::string& text, BaseDir base = BaseDir::Documents, int mode = 0644);
// Called with the path after every file writeText writes in the documents directory.
void onDocumentWritten(std::function<void(const std::string& path)> watcher);
void clearDocumentWatchers();  // tests
// A null name fails "Error!: dirName is nil value".
bool existsDirectory(const char* dirName, BaseDir base = BaseDir::Documents);
void createDirectory(const char* dirName, BaseDir base = BaseDir::Documents);
// A null name fails "Error!: docName is nil value".
void deleteDocument(const char* docName, const char* folder = nullptr);
// An address the picture cache downloads: it begins with "http://" or "https://".
bool isWebAddress(const std::string& text);
// Download-once picture cache.
// The cache file name of an address: its basename, or nullopt when that names
// no file right inside the base ("", ".", "..", separators, NUL) and so can
// never be cached.
std::optional<std::string> downloadCacheName(const std::string& url);
void checkDownload(const std::string& url, std::function<void()> callback = nullptr, BaseDir base = BaseDir::Temporary,
                   const std::string& prefix = "");

// Opens a page of the game server (globals().urlBase + page) with the system.
void openServerPage(const std::string& page);

bool returnTrue();
nlohmann::json deepcopy(const nlohmann::json& v);
std::optional<std::string> url_encode(const std::optional<std::string>& text);
std::string changeSeconds(double seconds);
// string.random(length, class); class "" gives "", nullopt = every byte.
std::string string_random(int length, const std::optional<std::string>& cls = std::nullopt);
std::string basename(const std::string& pathOrUrl);
bool startsWith(const std::string& text, const std::string& prefix);
// The host of an address ("http://127.0.0.1:8765/x" -> "127.0.0.1"); the
// text up to the first ':', '/', '?' or '#' when it has no scheme.
std::string urlHost(const std::string& url);

// The caller's file and line, for the debug print. GCC's library offers
// std::source_location only to compilers with its builtin (not clang 14);
// there the older builtins give the same.
#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
struct SourceLocation {
    static constexpr SourceLocation current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE()) {
        return SourceLocation{file, line};
    }
    constexpr const char* file_name() const { return file_; }
    constexpr unsigned line() const { return line_; }
    const char* file_ = "";
    unsigned line_ = 0;
};
#endif

// Debug print: prints nothing unless isDebug was true when the print was set up.
void initDebugPrint();  // reads globals().isDebug once
void debugPrintLine(const std::vector<std::string>& args, SourceLocation loc = SourceLocation::current());
void debugPrintRecord(const nlohmann::json& record, SourceLocation loc = SourceLocation::current());

}  // namespace kumori
