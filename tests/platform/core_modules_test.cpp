#include "platform/modules.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/scene.hpp"
#include "platform/timer.hpp"
#include "support/platform_fixture.hpp"

using platform::Modules;
using Layer = Modules::Layer;

namespace {

// The scenes go first, then the game's layers from the top down, then the
// platform's services and its core; within a layer, in the order they entered.
TEST(Modules, ResetsFromTheTopLayerDown) {
    Modules m;
    std::vector<std::string> ran;
    auto note = [&ran](const char* name) { return [&ran, name] { ran.emplace_back(name); }; };
    m.add(Layer::Core, "core", note("core"));
    m.add(Layer::Model, "model.b", note("model.b"));
    m.add(Layer::Controller, "controller", note("controller"));
    m.add(Layer::Services, "services", note("services"));
    m.add(Layer::Model, "model.a", note("model.a"));
    m.add(Layer::Scenes, "scenes", note("scenes"));
    m.add(Layer::Module, "module", note("module"));

    m.resetAll();

    const std::vector<std::string> order = {"scenes", "controller", "model.b", "model.a", "module", "services", "core"};
    EXPECT_EQ(ran, order);
    EXPECT_EQ(m.names(), order);
}

// A module entered again (a second instance in a test, a slot made again)
// is reset once, by its latest reset.
TEST(Modules, AModuleEnteredTwiceIsResetOnceByItsLatestReset) {
    Modules m;
    int first = 0, second = 0;
    m.add(Layer::Model, "model", [&first] { ++first; });
    m.add(Layer::Model, "model", [&second] { ++second; });
    m.resetAll();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(m.names(), std::vector<std::string>{"model"});
}

// A reset that makes a module of its own (entering it while the resets run)
// leaves it for the next reset.
TEST(Modules, AModuleEnteredByAResetWaitsForTheNextOne) {
    Modules m;
    int later = 0;
    m.add(Layer::Controller, "maker", [&] { m.add(Layer::Model, "made", [&later] { ++later; }); });
    m.resetAll();
    EXPECT_EQ(later, 0);
    m.resetAll();
    EXPECT_EQ(later, 1);
}

class ProgramModules : public PlatformTest {};

// The program's own: one call empties the platform core (scenes, timers).
TEST_F(ProgramModules, OneCallEmptiesThePlatformCore) {
    int fired = 0;
    platform::Timers::get().performWithDelay(10, [&fired](const platform::TimerEvent&) { ++fired; });
    platform::Scenes::get().registerScene("somewhere", [] { return std::make_unique<platform::Scene>(); });
    ASSERT_TRUE(platform::Scenes::get().gotoScene("somewhere"));

    Modules::get().resetAll();
    advance(50);

    EXPECT_EQ(fired, 0);
    EXPECT_EQ(platform::Scenes::get().current(), "");
    EXPECT_FALSE(platform::Scenes::get().isRegistered("somewhere"));
    const auto names = Modules::get().names();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "platform.scenes");
}

}  // namespace
