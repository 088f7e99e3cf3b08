#pragma once
// The three base directories, whole-file reads and atomic writes, JSON and digests.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/display.hpp"  // BaseDir

namespace platform {

class Files {
public:
    static Files& get();
    void setDirectory(BaseDir base, const std::string& absDir);  // created if missing
    const std::string& directory(BaseDir base) const;
    // Absolute path of a relative path in a base ("/" separated).
    std::string resolve(BaseDir base, const std::string& rel) const;

private:
    Files();
    std::string dirs_[3];
    mutable bool pending_[3] = {false, false, false};  // default folder not made yet
};

// Whole content, or nullopt when the file cannot be opened (empty file -> "").
std::optional<std::string> readFile(const std::string& absPath);
// Atomic replace: temporary file in the same folder, flush to disk, rename over
// the target, sync the folder. False on failure (the target is then unchanged).
// A target that already holds exactly this data with this mode is left alone.
bool writeFileAtomic(const std::string& absPath, const std::string& data, int mode = 0644);

// Deepest nesting of arrays and objects parseJson takes. Our files and the
// server's answers stay within a few levels; anything deeper is broken input
// (and would overflow the stack when copied or printed).
constexpr int kMaxJsonDepth = 64;

// Removes, in the folder and below, the temporary files that atomic writes
// left behind when killed before their rename (".NAME.PID.N.tmp"; only when
// their writer is gone or they are older than a minute) and downloads cut off
// before theirs ("NAME.part.XXXXXX", older than a minute). Names of no other
// form are touched. Gives the number removed. Run at start.
size_t sweepStaleTemporaries(const std::string& absDir);

// JSON decode that never throws: nullopt on bad input, including a text
// nested deeper than kMaxJsonDepth.
std::optional<nlohmann::json> parseJson(const std::string& text);

std::string sha1Hex(const std::string& data);
std::string sha256Hex(const std::string& data);

}  // namespace platform
