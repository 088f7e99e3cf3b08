#pragma once
// System information (settings), app lifecycle notices, and opening a URL with
// the system (spawned with an argument vector, never a shell; recorded).
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime.hpp"  // ListenerId

namespace platform {

struct SystemInfo {
    std::string platformName = "Android";  // "Android" or "iPhone OS"
    std::string model = "KumoriPhone";
    std::string platformVersion = "13";
    std::string deviceId;                // the platform's device identifier; empty = absent
    std::string iosIdentifierForVendor;  // iPhone OS only; empty = absent
    std::string language = "ja";
    bool simulator = false;
    std::string appVersionString = "1.0";
    std::string urlScheme = "kumori";  // the scheme of addresses that open this app
};
SystemInfo& systemInfo();

// This install's own device id, as a phone gives each install one: the id
// kept in `file` when it holds a usable one, else a new one made of 128 bits
// from the system's CSPRNG (written as a UUID) and saved there. A new id that
// cannot be saved still serves this run. "" when no random bytes could be had.
std::string installDeviceId(const std::string& file);
// An id worth keeping: 1 to 128 letters, digits, '.', '_', ':' or '-'.
bool usableDeviceId(const std::string& id);

enum class LifecycleType { Suspend, Resume, Exit, OpenUrl };
const char* lifecycleName(LifecycleType t);  // "applicationSuspend", ...

struct LifecycleEvent {
    LifecycleType type;
    std::string url;  // OpenUrl
};

class Lifecycle {
public:
    static Lifecycle& get();
    ListenerId addListener(std::function<void(const LifecycleEvent&)> fn);
    void removeListener(ListenerId id);
    void notify(const LifecycleEvent& e);  // the driver and the window call this
    // The URL the app was launched with, if any.
    std::optional<std::string> launchUrl;
    void reset();
};

// Hands an address to the system: the desktop spawns `command` with it, the
// browser opens a new tab. False when that could not be done.
bool launchUrl(const std::string& command, const std::string& url);

class UrlOpener {
public:
    static UrlOpener& get();
    // Records the URL; spawns the command (default "xdg-open") with the URL as
    // its one argument unless spawning is off (headless and tests). False when
    // the URL is empty, its scheme is not one of the open schemes (then it is
    // not opened, only kept in refused()) or the spawn failed.
    bool openURL(const std::string& url);
    const std::vector<std::string>& opened() const { return opened_; }
    const std::vector<std::string>& refused() const { return refused_; }
    void setSpawn(bool on, const std::string& command = "xdg-open");
    // The schemes handed to the system, compared without case (an empty list
    // keeps the default one).
    static const std::vector<std::string>& defaultSchemes();
    void setSchemes(const std::vector<std::string>& schemes);
    const std::vector<std::string>& schemes() const { return schemes_; }
    // The scheme of an address in lower case, "" when it has none.
    static std::string schemeOf(const std::string& url);
    void reset();

private:
    std::vector<std::string> opened_, refused_;
    std::vector<std::string> schemes_ = defaultSchemes();
    bool spawn_ = false;
    std::string command_ = "xdg-open";
};

}  // namespace platform
