/*
 * Starts the program in one of two modes and returns its exit status. Flags land in the shared
 * settings object, which the setup then reads and completes, for instance with a default documents
 * folder. Folders must be registered before the content area, settings and fonts are set up, and
 * all of that happens before the caller's boot function runs. After boot, control passes either to
 * a loop reading text commands or to the window's own loop.
 */
#include "platform/driver/app.hpp"

#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "platform/clock.hpp"
#include "platform/content.hpp"
#include "platform/driver/driver.hpp"
#include "platform/driver/settings.hpp"
#include "platform/files.hpp"
#include "platform/http.hpp"
#include "platform/media/alert_view.hpp"
#include "platform/media/fonts.hpp"
#include "platform/media/output.hpp"
#include "platform/media/window.hpp"
#include "platform/net/curl_transport.hpp"
#include "platform/random.hpp"
#include "platform/runtime.hpp"
#include "platform/services/state.hpp"
#include "platform/services/web_view.hpp"
#include "platform/system.hpp"

namespace platform::driver {

namespace fs = std::filesystem;

namespace {

// An empty variable counts the same as an unset one. With no XDG_DATA_HOME and HOME=/home/u the
// result is /home/u/.local/share/kumori/Documents.
std::string defaultDocuments() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    fs::path base = xdg && *xdg     ? fs::path(xdg)
                    : home && *home ? fs::path(home) / ".local" / "share"
                                    : fs::path("/tmp");
    return (base / "kumori" / "Documents").string();
}

// Beside the documents folder when that can be used, else a fresh /tmp/kumori-XXXXXX.
std::string temporaryFor(const std::string& documents) {
    std::error_code ec;
    const fs::path parent = fs::absolute(documents, ec).parent_path();
    // For /data/kumori/Documents the candidate is /data/kumori/tmp. A parent that is the root or
    // the system's temporary folder is refused, so no plain "tmp" gets made there.
    if (!ec && !parent.empty() && parent != parent.root_path() && parent != fs::temp_directory_path(ec)) {
        fs::path tmp = parent / "tmp";
        fs::create_directories(tmp, ec);
        // Creating a folder that already exists succeeds even when it is read-only, so write
        // access is tested separately.
        if (!ec && ::access(tmp.c_str(), W_OK) == 0) return tmp.string();
    }
    std::string tmpl = (fs::temp_directory_path() / "kumori-XXXXXX").string();
    // mkdtemp overwrites the X characters in place, so from here on tmpl holds the real folder
    // name.
    if (mkdtemp(tmpl.data())) {
        // Ours alone: removed when the program ends normally.
        static const std::string made = tmpl;
        // atexit takes a plain function without captures, which is why the path sits in a static.
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(made, ignored);
        });
        return tmpl;
    }
    return fs::temp_directory_path().string();
}

}  // namespace

bool setUpPlatform() {
    Settings& s = settings();
    if (s.headless) {
        // The final 0 keeps a driver already chosen in the environment. SDL reads these when a
        // subsystem starts, so they must be set before then.
        setenv("SDL_VIDEODRIVER", "dummy", 0);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
    }
    if (s.documentsDir.empty()) s.documentsDir = defaultDocuments();
    std::error_code ec;
    fs::create_directories(s.documentsDir, ec);
    if (ec) {
        std::cerr << "kumori: cannot make the documents folder " << s.documentsDir << ": " << ec.message() << "\n";
        return false;
    }
    Files& files = Files::get();
    // Absolute paths keep the folders valid if the working directory changes later.
    files.setDirectory(BaseDir::Documents, fs::absolute(s.documentsDir).string());
    files.setDirectory(BaseDir::Resource, fs::absolute(s.resourceDir).string());
    files.setDirectory(BaseDir::Temporary, temporaryFor(s.documentsDir));
    // Writes killed before their rename leave their temporary files behind.
    sweepStaleTemporaries(files.directory(BaseDir::Documents));
    // temporaryFor falls back to the shared system folder as a last resort, and files of other
    // programs may lie there.
    if (fs::path(files.directory(BaseDir::Temporary)) != fs::temp_directory_path(ec))  // not the system's
        sweepStaleTemporaries(files.directory(BaseDir::Temporary));

    int w = s.screenWidth, h = s.screenHeight;
    // One unusable dimension replaces both: 800 by 0 becomes 640 by 1136 when headless.
    if (w <= 0 || h <= 0) {
        w = s.headless ? 640 : 360;
        h = s.headless ? 1136 : 640;
    }
    Content::get().configure(w, h, s.platformName);
    applySettings(s, net::makeCurlTransport());

    // Initialising with 0 starts no subsystem. A failure here or in the fonts is only reported,
    // and setup still returns true.
    if (SDL_Init(0) != 0) std::cerr << "kumori: SDL: " << SDL_GetError() << "\n";
    IMG_Init(IMG_INIT_PNG | IMG_INIT_JPG);
    if (!media::initFonts()) std::cerr << "kumori: SDL_ttf: " << SDL_GetError() << "\n";
    media::installMeasureHooks();
    for (auto& [key, fn] : services::stateProviders()) addStateProvider(key, fn);
    return true;
}

int runApp(int argc, char** argv, const std::function<void()>& boot) {
    std::vector<std::string> args(argv + 1, argv + argc);
    Settings& s = settings();
    if (auto err = parseArgs(args, s)) {
        std::cerr << "kumori: " << *err << "\n" << usage();
        // Status 2 means the run never started; the driver itself returns 0 or 1.
        return 2;
    }
    if (!setUpPlatform()) return 2;

    if (s.headless) {
        std::ifstream file;
        if (!s.script.empty()) {
            file.open(s.script);
            if (!file) {
                std::cerr << "kumori: cannot open the script " << s.script << "\n";
                return 2;
            }
        }
        // The screen lives on this stack frame, so the global output pointer set next has to be
        // cleared before returning.
        media::HeadlessScreen screen;
        media::setActiveOutput(&screen);
        // Frames keep the alert dialog in step; drawing happens when asked for.
        const ListenerId hook =
            Runtime::get().addPhaseHook(FramePhase::Render, [](const FrameEvent&) { media::syncAlertView(); });
        if (boot) boot();
        Driver driver;
        // The cast gives both branches the same stream type, so the driver reads the script or
        // standard input through one reference.
        const int status = driver.run(s.script.empty() ? std::cin : static_cast<std::istream&>(file), std::cout);
        Runtime::get().removePhaseHook(hook);
        media::setActiveOutput(nullptr);
        return status;
    }

    std::string error;
    // The size comes from Content rather than the settings, since setUpPlatform may have replaced
    // an unset size with its default.
    auto window =
        media::Window::open(Content::get().screenWidth(), Content::get().screenHeight(), "くもりのカノジョ", error);
    if (!window) {
        std::cerr << "kumori: cannot open a window: " << error << " (try --headless)\n";
        return 2;
    }
    media::setActiveOutput(window.get());
    if (boot) boot();
    const int status = window->run();
    // Cleared while the window still exists; the unique owner destroys it on return.
    media::setActiveOutput(nullptr);
    return status;
}

}  // namespace platform::driver
