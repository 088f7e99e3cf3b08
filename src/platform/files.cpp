/*
 * Holds the base folder paths and does whole-file work on disk: reading, atomic replacement,
 * removal of leftovers, and JSON decoding with a depth limit. writeFileAtomic skips the write when
 * holds finds the same content, and otherwise fills a file named by tempName and renames it over
 * the target. A process killed before the rename leaves that file behind, and
 * sweepStaleTemporaries finds it through temporaryWriter, so the name format in those two helpers
 * must change together.
 */
#include "platform/files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <system_error>

namespace platform {

namespace fs = std::filesystem;

namespace {

// Index into dirs_ and pending_, which have three entries each. A new base needs a case here and
// larger arrays, or it would share the resource folder's entry.
int slot(BaseDir base) {
    switch (base) {
        case BaseDir::Resource:
            return 0;
        case BaseDir::Documents:
            return 1;
        case BaseDir::Temporary:
            return 2;
    }
    return 0;
}

// A variable that is set but empty counts as unset.
std::string envOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return (v && *v) ? std::string(v) : fallback;
}

std::string homeDir() {
    std::error_code ec;
    return envOr("HOME", fs::temp_directory_path(ec).string());
}

// Keeps a lone "/" as it is. "/data//" becomes "/data", so resolve can add its own separator.
std::string stripTrailingSlash(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

// write may take fewer bytes than asked, so the loop goes on from where it stopped. A call
// interrupted by a signal is repeated; any other error ends the attempt.
bool writeAll(int fd, const std::string& data) {
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// A fresh name beside the target; O_EXCL makes a clash simply retry.
std::string tempName(const std::string& dir, const std::string& file) {
    static std::atomic<uint64_t> counter{0};
    static const uint64_t salt = std::random_device{}();
    uint64_t n = counter.fetch_add(1) ^ (salt << 20);
    // The longest suffix needs 34 bytes: three for the dots around the pid and before the "tmp"
    // tail, 11 for the pid, 16 hex digits, "tmp" and the final null.
    char suffix[40];
    std::snprintf(suffix, sizeof suffix, ".%d.%llx.tmp", static_cast<int>(::getpid()),
                  static_cast<unsigned long long>(n));
    return dir + "/." + file + suffix;
}

// A rename changes the folder, not the file, so the folder needs its own flush for the new name to
// survive a power loss. Errors are ignored because the rename has already taken place.
void syncDirectory(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

Files::Files() {
    std::string data = envOr("XDG_DATA_HOME", homeDir() + "/.local/share");
    std::string cache = envOr("XDG_CACHE_HOME", homeDir() + "/.cache");
    // The default folders are made on first use, so a run that sets its own
    // folders leaves nothing behind in the home folder.
    dirs_[slot(BaseDir::Resource)] = stripTrailingSlash(KUMORI_RESOURCE_DIR);
    dirs_[slot(BaseDir::Documents)] = data + "/kumori/documents";
    dirs_[slot(BaseDir::Temporary)] = cache + "/kumori/tmp";
    // The resource folder is not marked, so directory never tries to create it.
    pending_[slot(BaseDir::Documents)] = pending_[slot(BaseDir::Temporary)] = true;
}

Files& Files::get() {
    static Files* f = new Files;  // outlives exit: destructors of others may still call in
    return *f;
}

// Clearing the pending mark keeps the default folder of this base from being created later.
void Files::setDirectory(BaseDir base, const std::string& absDir) {
    std::string dir = stripTrailingSlash(absDir);
    std::error_code ec;
    fs::create_directories(dir, ec);  // a read-only resource folder may refuse; that is fine
    dirs_[slot(base)] = dir;
    pending_[slot(base)] = false;
}

// Creates a default folder on its first use, hence the mutable pending_. This is tried once,
// whatever the outcome; a folder that could not be made shows up when a file in it is opened. The
// reference points into dirs_, so a later setDirectory changes the text behind it.
const std::string& Files::directory(BaseDir base) const {
    int i = slot(base);
    if (pending_[i]) {
        std::error_code ec;
        fs::create_directories(dirs_[i], ec);
        pending_[i] = false;
    }
    return dirs_[i];
}

std::string Files::resolve(BaseDir base, const std::string& rel) const {
    const std::string& dir = directory(base);
    if (rel.empty()) return dir;
    return dir + "/" + rel;
}

std::optional<std::string> readFile(const std::string& absPath) {
    int fd = ::open(absPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    // A folder can be opened for reading like a file, so it has to be turned away here.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string out;
    // The size only saves reallocations. The loop reads to the end of the file, so one that
    // reports 0 bytes or grows meanwhile is still read.
    if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

namespace {

// True when the file is a regular file of that mode holding exactly data.
// Small files only: the game's records are rewritten whole at every change,
// often with what they already hold, and each flush costs milliseconds.
bool holds(const std::string& absPath, const std::string& data, int mode) {
    // 1048576 bytes: data of exactly that size is still compared, one byte more goes straight to a
    // rewrite.
    constexpr size_t kCompareMax = 1 << 20;
    if (data.size() > kCompareMax) return false;
    struct stat st {};
    // The mask drops the file type bits from st_mode. A file with the right bytes but other
    // permissions does not match, so it gets rewritten.
    if (::stat(absPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) != data.size() ||
        (st.st_mode & 07777) != static_cast<mode_t>(mode))
        return false;
    const int fd = ::open(absPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string have(data.size(), '\0');
    size_t got = 0;
    while (got < have.size()) {
        const ssize_t n = ::read(fd, have.data() + got, have.size() - got);
        // A read error or a file shortened since the stat leaves got too small, and the answer is
        // false. That costs no more than a write that was perhaps not needed.
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    return got == data.size() && have == data;
}

}  // namespace

bool writeFileAtomic(const std::string& absPath, const std::string& data, int mode) {
    fs::path target(absPath);
    std::string file = target.filename().string();
    // A path ending in "/" has no file name and is refused here.
    if (file.empty() || file == "." || file == "..") return false;
    std::string dir = target.has_parent_path() ? target.parent_path().string() : ".";

    if (holds(absPath, data, mode)) return true;  // already on disk: no write, no flush

    std::string tmp;
    int fd = -1;
    // Only a name clash is worth another try, with up to 16 names; a missing folder or a lack of
    // permission would fail the same way each time.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        tmp = tempName(dir, file);
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;

    // The content must be on disk before the rename, or a crash could leave the target's name on
    // an empty or partial file.
    bool ok = writeAll(fd, data) && ::fsync(fd) == 0;
    // close may report a write error that came late, so it counts as a failure and must come
    // before the rename.
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(tmp.c_str(), absPath.c_str()) != 0) ok = false;
    if (!ok) {
        ::unlink(tmp.c_str());
        return false;
    }
    syncDirectory(dir);
    return true;
}

namespace {

// The characters go through unsigned char because the ctype functions are undefined for negative
// values. Empty text gives false, so a name with an empty field does not match.
bool allOf(const std::string& s, int (*pred)(int)) {
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (!pred(c)) return false;
    return true;
}

// The writer's process id when `name` is one of tempName's names.
std::optional<pid_t> temporaryWriter(const std::string& name) {
    static const std::string kTail = ".tmp";
    if (name.size() < 2 + kTail.size() || name[0] != '.' ||
        name.compare(name.size() - kTail.size(), kTail.size(), kTail) != 0)
        return std::nullopt;
    const std::string stem = name.substr(1, name.size() - 1 - kTail.size());  // NAME.PID.N
    // Searched from the right because NAME may hold dots itself. ".save.json.812.3fa.tmp" has the
    // stem "save.json.812.3fa": the counter's dot is at 13, the pid's at 9, and the pid text is
    // "812".
    const size_t counter = stem.rfind('.');
    if (counter == std::string::npos || counter == 0) return std::nullopt;
    const size_t pid = stem.rfind('.', counter - 1);
    if (pid == std::string::npos || pid == 0) return std::nullopt;
    const std::string pidText = stem.substr(pid + 1, counter - pid - 1);
    // The counter is written in hex and the pid in decimal. At most nine digits keep the value
    // within a 32-bit pid_t, and stol from throwing.
    if (!allOf(stem.substr(counter + 1), ::isxdigit) || !allOf(pidText, ::isdigit) || pidText.size() > 9)
        return std::nullopt;
    return static_cast<pid_t>(std::stol(pidText));
}

// A download's temporary file (NAME.part.XXXXXX, from mkstemp).
bool downloadPart(const std::string& name) {
    static const std::string kPart = ".part.";
    const size_t at = name.rfind(kPart);
    // "map.png.part.aB3xYz" matches: at is 7, and 7 + 6 + 6 is its length of 19.
    if (at == std::string::npos || at == 0 || name.size() != at + kPart.size() + 6) return false;
    return allOf(name.substr(at + kPart.size()), ::isalnum);
}

bool writerAlive(pid_t pid) {
    if (pid <= 0 || pid == ::getpid()) return false;  // our own pid: a former process's
    // Signal 0 delivers nothing and only checks that the process exists. EPERM means it does, but
    // belongs to another user.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace

size_t sweepStaleTemporaries(const std::string& absDir) {
    constexpr auto kStale = std::chrono::minutes(1);
    size_t removed = 0;
    // An error in ec ends the walk, and a missing folder thus gives 0. Errors on a single file go
    // to fileEc, so the walk carries on past them.
    std::error_code ec;
    fs::recursive_directory_iterator it(absDir, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::directory_entry& e = *it;
        std::error_code fileEc;
        if (!e.is_regular_file(fileEc) || e.is_symlink(fileEc)) continue;
        const std::string name = e.path().filename().string();
        const auto writer = temporaryWriter(name);
        // Tested only when no writer was found, so a file that gets past the next line and is not
        // a part has a writer to dereference.
        const bool part = !writer && downloadPart(name);
        if (!writer && !part) continue;
        const auto written = fs::last_write_time(e.path(), fileEc);
        // A file whose time cannot be read counts as not old. An atomic write's file of ten
        // seconds goes if its writer is dead and stays if it runs; after more than a minute it
        // goes either way.
        const bool old = !fileEc && fs::file_time_type::clock::now() - written > kStale;
        // A download names no writer: only its age tells.
        if (!old && (part || writerAlive(*writer))) continue;
        if (fs::remove(e.path(), fileEc)) ++removed;
    }
    return removed;
}

std::optional<nlohmann::json> parseJson(const std::string& text) {
    struct TooDeep {};
    // The depth given is that of the enclosing containers; the parser itself
    // keeps no recursion, so stopping here bounds everything built from the result.
    auto bound = [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        using E = nlohmann::json::parse_event_t;
        // The outermost container starts at depth 0, so 64 nested ones pass with depths 0 to 63,
        // and the 65th throws.
        if ((event == E::object_start || event == E::array_start) && depth >= kMaxJsonDepth) throw TooDeep{};
        return true;
    };
    try {
        // With exceptions turned off, bad syntax gives a discarded value. The catch is for TooDeep
        // and for failures such as running out of memory.
        nlohmann::json j = nlohmann::json::parse(text, bound, false);
        if (j.is_discarded()) return std::nullopt;
        return j;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace platform
