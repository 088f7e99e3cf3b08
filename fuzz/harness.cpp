/*
 * Gives each fuzz input a clean game inside one long-lived process. The first call into the setup
 * makes a private folder tree, points the platform's files at it and installs a fake HTTP
 * transport; later calls reuse both. A target calls freshGame first, then writes its documents,
 * drives the game, and moves time or answers requests by hand. Documents written before freshGame
 * would be wiped by it.
 */
#include "harness.hpp"

#include <stdlib.h>

#include <filesystem>
#include <system_error>

#include "Service/experience.hpp"
#include "Service/playerInfo.hpp"
#include "Service/strength.hpp"
#include "Model/avatar_model.hpp"
#include "Model/shop_model.hpp"
#include "Model/story_model.hpp"
#include "Model/user_model.hpp"
#include "Module/globals.hpp"
#include "Module/network/network.hpp"
#include "Widget/remote_popup.hpp"
#include "Plugin/ads/ads.hpp"
#include "Plugin/notification/notification.hpp"
#include "platform/files.hpp"
#include "platform/services/ad_networks.hpp"
#include "platform/services/notifications.hpp"
#include "platform/services/push.hpp"
#include "platform/services/web_view.hpp"
#include "support/fresh_platform.hpp"

namespace fuzz {

namespace fs = std::filesystem;

namespace {

constexpr int64_t kWallEpoch = 1766000000;

struct Setup {
    std::shared_ptr<platform::FakeHttpTransport> transport = std::make_shared<platform::FakeHttpTransport>();
    fs::path root;
    fs::path documents, temporary;

    Setup() {
        // Memory-backed when there is one: every write is flushed to disk.
        std::error_code ec;
        std::string base = fs::is_directory("/dev/shm", ec) ? "/dev/shm" : fs::temp_directory_path(ec).string();
        // mkdtemp fills in the X's in place, so each process gets its own folder and parallel runs
        // don't mix.
        std::string tmpl = base + "/kumori-fuzz-XXXXXX";
        if (!mkdtemp(tmpl.data())) abort();
        root = tmpl;
        documents = root / "documents";
        temporary = root / "temporary";
        fs::create_directories(documents);
        fs::create_directories(temporary);
        auto& files = platform::Files::get();
        files.setDirectory(platform::BaseDir::Documents, documents.string());
        files.setDirectory(platform::BaseDir::Temporary, temporary.string());
        files.setDirectory(platform::BaseDir::Resource, KUMORI_FUZZ_RESOURCES);
        platform::Http::get().setTransport(transport);
        // Runs at normal exit. It can still use the setup, which is never deleted.
        atexit([] {
            std::error_code ignored;
            fs::remove_all(setup().root, ignored);
        });
    }
    static Setup& setup() {
        static Setup* s = new Setup;
        return *s;
    }
};

// Removes what is inside but keeps the folder, as the constructor creates it only once. A folder
// that can't be opened ends the loop at once.
void emptyFolder(const fs::path& dir) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);
    }
}

}  // namespace

platform::FakeHttpTransport& http() { return *Setup::setup().transport; }

void freshGame() {
    using namespace platform;
    Setup& s = Setup::setup();
    // Every module fresh, the game's and the platform's, in one call.
    fresh_platform::start(kWallEpoch);
    kumori::globals().urlBase = "http://127.0.0.1:9/side/velmora/";

    // Works on a copy, as cancelling may change the transport's own list. The logs are cleared
    // afterwards, so nothing the cancels record reaches the next input.
    auto pending = s.transport->pending();
    for (const auto& p : pending) s.transport->cancel(p.id);
    s.transport->sent.clear();
    s.transport->cancelled.clear();
    emptyFolder(s.documents);
    emptyFolder(s.temporary);
}

void writeDocument(const std::string& name, const std::string& bytes) {
    // Makes sure Documents already points at the private folder before the name is resolved.
    Setup::setup();
    platform::writeFileAtomic(platform::Files::get().resolve(platform::BaseDir::Documents, name), bytes);
}

void advance(double ms) { platform::Runtime::get().advance(ms); }

// The queue is looked at anew each turn, so requests sent in reply are answered too. The limit
// ends a chain in which every answer triggers another request: with limit 8, such a chain gets 8
// answers and the ninth request stays waiting.
void answerAll(int status, const std::string& body, int limit) {
    auto& t = http();
    for (int i = 0; i < limit && !t.pending().empty(); ++i) t.respond(status, body);
}

}  // namespace fuzz
