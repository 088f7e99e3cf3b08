/*
 * Reads and writes files under a base directory, keeps downloaded pictures, and offers small text
 * helpers. inBase turns a base and a relative path into a real path before the file system is
 * touched. Writes to the documents directory are passed on to a shared list of watchers once they
 * succeed. checkDownload takes its file name from basename by way of downloadCacheName, and uses
 * the file's existence as the only record that a picture was fetched. string_random draws from
 * member lists that are built once per class and then kept.
 */
#include "Module/library.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <system_error>

#include "Module/assert.hpp"
#include "Module/globals.hpp"
#include "platform/files.hpp"
#include "platform/http.hpp"
#include "platform/random.hpp"
#include "platform/system.hpp"

namespace kumori {

namespace {

std::string inBase(BaseDir base, const std::string& path) { return platform::Files::get().resolve(base, path); }

// -1 marks a character that is no hex digit, which percentDecode tests before it uses the value.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes in one pass: "%2F" gives 2 * 16 + 15 = 47, a slash, while "%252F" gives "%2F" and is not
// decoded again. A "%" without two hex digits after it is kept as it stands.
std::string percentDecode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// A cache file name taken from an address must name a file right in the base.
bool safeFileName(const std::string& name) {
    // The decoded form is tested too: "..%2Fa" holds no slash as written but decodes to "../a" and
    // is refused.
    for (const std::string& n : {name, percentDecode(name)}) {
        if (n.empty() || n == "." || n == "..") return false;
        if (n.find('/') != std::string::npos || n.find('\\') != std::string::npos) return false;
        if (n.find('\0') != std::string::npos) return false;
    }
    return true;
}

// Compares ranges directly, so url_encode does not depend on the locale as std::isalnum would.
bool isAsciiAlnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Whether byte c is in the class named by one item of a character-class text
// ("%l", "%d", "a", "%%", ...), as the game's string functions read them.
bool inClassItem(char item, unsigned char c) {
    bool r = false;
    // The letter is lowered to pick the class; its own case is looked at again after the switch.
    switch (std::tolower(static_cast<unsigned char>(item))) {
        case 'a':
            r = std::isalpha(c);
            break;
        case 'c':
            r = std::iscntrl(c);
            break;
        case 'd':
            r = std::isdigit(c);
            break;
        case 'g':
            r = std::isgraph(c);
            break;
        case 'l':
            r = std::islower(c);
            break;
        case 'p':
            r = std::ispunct(c);
            break;
        case 's':
            r = std::isspace(c);
            break;
        case 'u':
            r = std::isupper(c);
            break;
        case 'w':
            r = std::isalnum(c);
            break;
        case 'x':
            r = std::isxdigit(c);
            break;
        default:
            // Returns here so that the inversion below cannot reach a literal: "%Z" matches just
            // "Z".
            return static_cast<unsigned char>(item) == c;  // "%." is the character itself
    }
    // A capital letter means the complement: "%D" is every byte that is not a digit.
    if (std::isupper(static_cast<unsigned char>(item))) r = !r;
    return r;
}

// Reads the text left to right as "%x" items, ranges and single characters, stopping at the first
// match. "a-f%d" takes "c" and "7". A "%" or "-" at the very end stands for itself.
bool inClass(const std::string& cls, unsigned char c) {
    for (size_t i = 0; i < cls.size(); ++i) {
        if (cls[i] == '%' && i + 1 < cls.size()) {
            if (inClassItem(cls[i + 1], c)) return true;
            ++i;
        } else if (i + 2 < cls.size() && cls[i + 1] == '-') {
            if (static_cast<unsigned char>(cls[i]) <= c && c <= static_cast<unsigned char>(cls[i + 2])) return true;
            i += 2;
        } else if (static_cast<unsigned char>(cls[i]) == c) {
            return true;
        }
    }
    return false;
}

// The members of a class in byte order, built once per class.
const std::string& classMembers(const std::optional<std::string>& cls) {
    static std::map<std::optional<std::string>, std::string> lists;
    auto it = lists.find(cls);
    if (it != lists.end()) return it->second;
    std::string members;
    for (int c = 0; c < 256; ++c) {
        if (!cls || inClass(*cls, static_cast<unsigned char>(c))) members += static_cast<char>(c);
    }
    // Map entries do not move when others are added, so the returned reference stays valid across
    // later calls.
    return lists.emplace(cls, std::move(members)).first->second;
}

}  // namespace

std::optional<std::string> readText(const std::string& path, BaseDir base) {
    return platform::readFile(inBase(base, path));
}

namespace {
std::vector<std::function<void(const std::string&)>>& documentWatchers() {
    static std::vector<std::function<void(const std::string&)>> w;
    return w;
}
// Only the documents directory is watched; writes to other bases return here unannounced.
void written(BaseDir base, const std::string& path) {
    if (base != BaseDir::Documents) return;
    // A watcher may add another: go over a copy.
    const auto watchers = documentWatchers();
    for (const auto& w : watchers) w(path);
}
}  // namespace

void onDocumentWritten(std::function<void(const std::string& path)> watcher) {
    documentWatchers().push_back(std::move(watcher));
}

void clearDocumentWatchers() { documentWatchers().clear(); }

void writeText(const std::string& path, const std::string& text, BaseDir base, int mode) {
    // The plain write comes first, so folders are made only after it has failed. Watchers hear of
    // a write once it has succeeded.
    if (platform::writeFileAtomic(inBase(base, path), text, mode)) return written(base, path);
    // Create each folder named on the path, outermost first, then try once more.
    std::string folder;
    size_t start = 0;
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', start)) {
        // For "a/b/c.txt" this makes "a", then "a/b"; the text after the last slash is the file
        // and is never made a folder. Empty parts, as in "a//b", are skipped.
        std::string part = path.substr(start, slash - start);
        start = slash + 1;
        if (part.empty()) continue;
        folder += (folder.empty() ? "" : "/") + part;
        createDirectory(folder.c_str(), base);
    }
    // If this attempt fails as well, no watcher is called.
    if (platform::writeFileAtomic(inBase(base, path), text, mode)) written(base, path);
}

bool existsDirectory(const char* dirName, BaseDir base) {
    check(dirName != nullptr, "Error!: dirName is nil value");
    std::string dir = inBase(base, dirName);
    struct stat st {};
    // Execute permission on a directory is the right to enter it, so one that cannot be entered
    // counts as absent.
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(dir.c_str(), X_OK) == 0;
}

// Makes just the last folder of the path, so its parent must exist; writeText therefore works from
// the outside in. The result of mkdir is dropped, which makes an existing folder no error.
void createDirectory(const char* dirName, BaseDir base) {
    check(dirName != nullptr, "Error!: dirName is nil value");
    ::mkdir(inBase(base, dirName).c_str(), 0755);
}

void deleteDocument(const char* docName, const char* folder) {
    check(docName != nullptr, "Error!: docName is nil value");
    std::string path = folder ? std::string(folder) + "/" + docName : std::string(docName);
    if (std::remove(inBase(BaseDir::Documents, path).c_str()) == 0) {
        debugPrintLine({"deleteDocument: file removed"});
    } else {
        debugPrintLine({"deleteDocument: file does not exist"});
    }
}

std::optional<std::string> downloadCacheName(const std::string& url) {
    std::string name = basename(url);
    if (!safeFileName(name)) return std::nullopt;
    return name;
}

bool isWebAddress(const std::string& text) { return startsWith(text, "http://") || startsWith(text, "https://"); }

void checkDownload(const std::string& url, std::function<void()> callback, BaseDir base, const std::string& prefix) {
    // Wraps the callback so that every path below can call it without testing for an empty one.
    auto done = [callback = std::move(callback)] {
        if (callback) callback();
    };
    // Nothing to fetch: the callback runs before checkDownload returns, as it also does for a file
    // already present.
    if (!isWebAddress(url)) {
        done();
        return;
    }
    const auto name = downloadCacheName(url);
    // The callback is not run in this case, so a caller must not count on hearing back.
    if (!name) return;  // not a picture we can keep

    const std::string file = inBase(base, prefix + *name);
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) {
        done();
        return;
    }
    platform::HttpRequest req;
    req.method = "GET";
    req.url = url;
    req.downloadPath = file;
    // A picture: no endless answer fills the disk, no silent server holds the download open.
    req.maxBytes = platform::kMaxPictureBytes;
    req.timeoutMs = platform::kRequestTimeoutMs;
    // The answer may come after this function has returned, so the path and the callback are
    // captured by value.
    platform::Http::get().send(req, [file, done](const platform::HttpResponse& r) {
        if (r.status < 0) return;  // no answer: no picture, no callback
        std::error_code ec;
        // Whatever was stored for another status is no picture; left in place it would pass for a
        // cached one on the next call.
        if (r.status != 200) std::filesystem::remove(file, ec);
        // Runs for every status that is not negative, so the caller has to check that the file is
        // there.
        done();
    });
}

void openServerPage(const std::string& page) { platform::UrlOpener::get().openURL(globals().urlBase + page); }

bool returnTrue() { return true; }

nlohmann::json deepcopy(const nlohmann::json& v) {
    return v;  // json values own their nested records and lists
}

std::optional<std::string> url_encode(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // An estimate: an escaped byte takes three characters, but a newline takes six and may make
    // the string grow.
    out.reserve(text->size() * 3);
    for (unsigned char c : *text) {
        // A newline becomes the carriage return and line feed pair that form encoding uses, and a
        // space becomes "+".
        if (c == '\n') {
            out += "%0D%0A";
        } else if (c == ' ') {
            out += '+';
        } else if (isAsciiAlnum(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // High four bits first: "&" is 0x26 and gives "%26". Text beyond ASCII is escaped byte
            // by byte.
            out += hex[c >> 4];
            out += hex[c & 0xf];
        }
    }
    return out;
}

std::string changeSeconds(double seconds) {
    // Converting an infinity or NaN to int is undefined, so these count as 0 and give "0:00".
    if (!std::isfinite(seconds)) seconds = 0;
    auto floorMod = [](double a, double m) {
        // fmod keeps the sign of a; adding m moves a negative remainder into range, so -1 second
        // gives "59:59".
        double r = std::fmod(a, m);
        return r < 0 ? r + m : r;
    };
    // Whole hours are dropped: 3725 seconds are 62 minutes, which leaves 2, and the result is
    // "2:05".
    int minutes = static_cast<int>(floorMod(std::floor(seconds / 60), 60));
    int secs = static_cast<int>(std::floor(floorMod(seconds, 60)));
    char buf[16];
    std::snprintf(buf, sizeof buf, "%d:%02d", minutes, secs);
    return buf;
}

std::string string_random(int length, const std::optional<std::string>& cls) {
    if (length <= 0 || (cls && cls->empty())) return "";
    const std::string& members = classMembers(cls);
    // A class can match nothing, such as the reversed range "z-a"; there would be no index to
    // draw.
    if (members.empty()) return "";
    std::string out;
    out.reserve(static_cast<size_t>(length));
    // The highest valid index, not the size, as the upper bound of the draw.
    const auto last = static_cast<int64_t>(members.size()) - 1;
    for (int i = 0; i < length; ++i) out += members[static_cast<size_t>(platform::Random::get().range(0, last))];
    return out;
}

std::string basename(const std::string& pathOrUrl) {
    size_t slash = pathOrUrl.rfind('/');
    std::string name = slash == std::string::npos ? pathOrUrl : pathOrUrl.substr(slash + 1);
    // "a.png.dds" gives "a.png". A bare ".dds" or an address ending in a slash gives "", which
    // safeFileName refuses.
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".dds") == 0) name.resize(name.size() - 4);
    return name;
}

bool startsWith(const std::string& text, const std::string& prefix) {
    // When text is shorter than prefix, compare uses what there is and reports a difference, so
    // the result is false.
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::string urlHost(const std::string& url) {
    const size_t scheme = url.find("://");
    const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    // The search starts after "://", otherwise the scheme's own colon would end the host.
    const size_t end = url.find_first_of(":/?#", start);
    return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace kumori
