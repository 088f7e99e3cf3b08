#pragma once
// Command-line settings of the program, for the windowed game and the
// headless driver alike. The game's boot code reads them (server URL, debug).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class HttpTransport;
}

namespace platform::driver {

struct Settings {
    std::string documentsDir;  // "" = the default folder
    std::string resourceDir = KUMORI_RESOURCE_DIR;
    std::string serverUrl =
        "http://127.0.0.1:8765/side/velmora/";  // game server base URL (the one ./run starts), ends in '/'
    std::string platformName = "Android";
    std::string deviceId;                   // "" = this install's own, kept in the documents folder
    int screenWidth = 0, screenHeight = 0;  // 0 = the mode's default
    std::optional<uint64_t> seed;
    std::optional<int64_t> clockEpoch;
    bool debug = false;
    bool headless = false;
    bool simulator = false;  // the game behaves as in the desktop simulator (no looping music)
    std::string script;      // "" = standard input (headless)
};

// The settings of this run (filled by parseArgs in the program's entry).
Settings& settings();

// Reads the flags into `out`; returns an error text for a bad or unknown flag.
std::optional<std::string> parseArgs(const std::vector<std::string>& args, Settings& out);

std::string usage();

// What a run's settings set up alike in every build, once the documents folder
// is known: the platform's name, this install's device id, the clock, the seed,
// and the transport every call and web view goes through.
void applySettings(const Settings& s, std::shared_ptr<HttpTransport> transport);

}  // namespace platform::driver
