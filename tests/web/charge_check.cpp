// The charge screen's potions over five minutes in the browser's physics
// engine, run by node (scripts/web-check) on the real pictures: the same
// measure and bounds as the native view test. One line per seed with the
// speeds; exits 0 when every seed keeps them.
//   node charge_check.js RESOURCE_DIR WORK_DIR
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "Service/playerInfo.hpp"
#include "Service/sound.hpp"
#include "Model/charge_model.hpp"
#include "Model/user_model.hpp"
#include "Module/globals.hpp"
#include "View/charge_view.hpp"
#include "platform/audio/audio.hpp"
#include "platform/files.hpp"
#include "platform/http.hpp"
#include "platform/physics/physics.hpp"
#include "support/charge_drift.hpp"
#include "support/fresh_platform.hpp"

int main(int argc, char** argv) {
    using namespace platform;
    if (argc != 3) {
        std::fprintf(stderr, "usage: charge_check RESOURCE_DIR WORK_DIR\n");
        return 2;
    }
    const std::filesystem::path work = argv[2];
    for (const char* d : {"documents", "temporary"}) std::filesystem::create_directories(work / d);
    int failures = 0;
    for (uint64_t seed : {1, 2, 3}) {
        fresh_platform::start(1766000000);
        Http::get().setTransport(std::make_shared<FakeHttpTransport>());
        Files::get().setDirectory(BaseDir::Resource, argv[1]);
        Files::get().setDirectory(BaseDir::Documents, (work / "documents").string());
        Files::get().setDirectory(BaseDir::Temporary, (work / "temporary").string());
        // Every module fresh again, now on these folders.
        Modules::get().resetAll();
        kumori::globals().isDeveloped = false;
        kumori::playerInfo().init();

        const auto d = kumori::test::chargeDrift(seed);
        const auto faults = kumori::test::driftFaults(d);
        std::printf(
            "%s seed %d: %d potions, mean speed first seconds %.0f, over five minutes %.0f to %.0f units/s, "
            "fastest potion %.0f, %d along an axis\n",
            faults.empty() && d.potions == 20 ? "ok" : "FAIL", static_cast<int>(seed), d.potions, d.first, d.lowest,
            d.highest, d.fastest, d.aligned);
        for (const auto& f : faults) std::printf("  %s\n", f.c_str());
        if (!faults.empty() || d.potions != 20) ++failures;
        kumori::resetChargeView();
        kumori::resetChargeModel();
        physics::World::get().reset();
    }
    return failures ? 1 : 0;
}
