#include "platform/modules.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Module/globals.hpp"
#include "Service/playerInfo.hpp"
#include "Service/strength.hpp"
#include "support/platform_fixture.hpp"

using namespace kumori;

namespace {

class GameModules : public PlatformTest {};

// The game's modules are in the program's one owner (each one whose code the
// program holds; with boot, as in this test program, all of them), each layer
// below the one that uses it, and one call gives their fresh state back.
TEST_F(GameModules, OneCallResetsThemAllFromTheTopLayerDown) {
    const std::vector<std::string> names = platform::Modules::get().names();
    auto at = [&names](const std::string& name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
    const std::vector<std::string> downwards = {"platform.scenes", "Controller.play",  "View.play_view",
                                                "Widget.header",   "Model.user_model", "Service.playerInfo",
                                                "Module.globals",  "platform.timers"};
    for (size_t i = 0; i < downwards.size(); ++i) {
        SCOPED_TRACE(downwards[i]);
        ASSERT_LT(at(downwards[i]), static_cast<long>(names.size()));
        if (i > 0) {
            EXPECT_LT(at(downwards[i - 1]), at(downwards[i]));
        }
    }

    const std::string freshBase = globals().urlBase;
    globals().urlBase = "http://elsewhere.example/";
    playerInfo().set("storyPhase", 5);
    strength().point = 7;
    platform::Modules::get().resetAll();
    EXPECT_EQ(globals().urlBase, freshBase);
    EXPECT_FALSE(playerInfoData().contains("storyPhase"));
    EXPECT_FALSE(strength().point.has_value());
}

}  // namespace
