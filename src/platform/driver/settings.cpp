/*
 * Turns the command line into a Settings value, then hands that value to the process-wide
 * services. parseArgs writes only to the struct it is given and stops at the first bad flag with a
 * text for the user; applySettings has the side effects, on the system info, clock, random
 * generator, transports and URL opener. With no device id given, applySettings asks Files for the
 * documents folder, so a chosen folder must be set there before the call.
 */
#include "platform/driver/settings.hpp"

#include <charconv>
#include <random>
#include <string>

#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/http.hpp"
#include "platform/random.hpp"
#include "platform/services/web_view.hpp"
#include "platform/system.hpp"

namespace platform::driver {

// Built with the struct's defaults on the first call, so code that reads it before parseArgs has
// filled it sees those defaults.
Settings& settings() {
    static Settings s;
    return s;
}

namespace {

// The whole text must be one number: from_chars takes no leading space or plus sign, and the end
// check refuses trailing text. A number too large for T fails as well. "12px" returns false but
// has already put 12 in out, so callers must ignore out after a failure.
template <class T>
bool parseInt(const std::string& s, T& out) {
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

std::string usage() {
    return "usage: kumori [--headless] [--script FILE] [--documents DIR] [--resources DIR] [--server URL]\n"
           "              [--platform NAME] [--screen WxH] [--seed N] [--clock EPOCH] [--debug]\n"
           "              [--simulator] [--device-id ID]\n";
}

// Flags apply from left to right, so a repeated one takes its last value. After an error, the
// flags before it are already in out. The list must not hold the program's name, which would count
// as an unknown flag.
std::optional<std::string> parseArgs(const std::vector<std::string>& args, Settings& out) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Moves i onto the value, so the loop does not read it as a flag next. The reference a
        // stays bound to the flag itself, which the error text needs.
        auto value = [&](std::string& v) -> bool {
            if (i + 1 >= args.size()) return false;
            v = args[++i];
            return true;
        };
        std::string v;
        if (a == "--headless") {
            out.headless = true;
        } else if (a == "--debug") {
            out.debug = true;
        } else if (a == "--simulator") {
            out.simulator = true;
        } else if (a == "--script" || a == "--documents" || a == "--resources" || a == "--server" ||
                   a == "--platform" || a == "--screen" || a == "--seed" || a == "--clock" || a == "--device-id") {
            if (!value(v)) return a + " needs a value";
            if (a == "--script") {
                out.script = v;
            } else if (a == "--documents") {
                if (v.empty()) return "--documents needs a folder";
                out.documentsDir = v;
            } else if (a == "--resources") {
                if (v.empty()) return "--resources needs a folder";
                out.resourceDir = v;
            } else if (a == "--server") {
                // rfind from position 0 tests the prefix only. An empty value fails here too,
                // which keeps the v.back() below valid.
                if (v.rfind("http://", 0) != 0 && v.rfind("https://", 0) != 0)
                    return "--server needs an http:// or https:// URL: " + v;
                if (v.find_first_of(" \t\r\n") != std::string::npos) return "--server URL has spaces: " + v;
                if (v.back() != '/') v += '/';
                out.serverUrl = v;
            } else if (a == "--device-id") {
                if (!platform::usableDeviceId(v))
                    return "--device-id needs 1 to 128 letters, digits, '.', '_', ':' or '-': " + v;
                out.deviceId = v;
            } else if (a == "--platform") {
                if (v.empty()) return "--platform needs a name";
                out.platformName = v;
            } else if (a == "--screen") {
                // For "640x1136" x is 3, giving 640 and 1136; "640x11x36" fails because "11x36" is
                // no whole number. The npos test must come first: x + 1 would wrap to 0, and a
                // plain "640" would pass as 640 by 640.
                const size_t x = v.find('x');
                int w = 0, h = 0;
                if (x == std::string::npos || !parseInt(v.substr(0, x), w) || !parseInt(v.substr(x + 1), h) || w <= 0 ||
                    h <= 0 || w > 8192 || h > 8192)
                    return "--screen needs WxH (for example 640x1136): " + v;
                out.screenWidth = w;
                out.screenHeight = h;
            } else if (a == "--seed") {
                // Parsed into a local, so a bad value leaves out.seed unset. A seed of 0 still
                // counts as given, since applySettings tests the optional and not the number.
                uint64_t s = 0;
                if (!parseInt(v, s)) return "--seed needs a whole number: " + v;
                out.seed = s;
            } else if (a == "--clock") {
                int64_t e = 0;
                if (!parseInt(v, e) || e < Clock::kWallMin || e > Clock::kWallMax)
                    return "--clock needs epoch seconds from " + std::to_string(Clock::kWallMin) + " to " +
                           std::to_string(Clock::kWallMax) + ": " + v;
                out.clockEpoch = e;
            }
        } else {
            return "unknown flag: " + a;
        }
    }
    return std::nullopt;
}

void applySettings(const Settings& s, std::shared_ptr<HttpTransport> transport) {
    systemInfo().platformName = s.platformName;
    systemInfo().simulator = s.simulator;
    // One id for this install, whatever the platform calls it.
    const std::string deviceId = s.deviceId.empty()
                                     ? installDeviceId(Files::get().directory(BaseDir::Documents) + "/device_id.txt")
                                     : s.deviceId;
    systemInfo().deviceId = deviceId;
    systemInfo().iosIdentifierForVendor = deviceId;

    Clock& clock = Clock::get();
    clock.setVirtual(s.headless);
    if (s.clockEpoch) clock.setWall(*s.clockEpoch);
    Random::get().seed(s.seed ? *s.seed : std::random_device{}());

    // Web views load their pages through the same transport as every call.
    Http::get().setTransport(transport);
    // The move has to stay after the copy given to Http: a pointer moved from is empty, and Http
    // would then fall back to the transport that answers nothing.
    services::WebViews::get().setTransport(std::move(transport));
    UrlOpener::get().setSpawn(!s.headless);
}

}  // namespace platform::driver
