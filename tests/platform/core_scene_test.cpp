/*
 * Drives the scene manager through scenes that write each notice into one shared log, then
 * compares that log with an exact sequence. Factories registered in SetUp build the scenes on
 * demand, and hooks let a test act from inside a notice. Calling take() between steps empties the
 * log, so an expectation covers just what happened since the last one. Changes without an effect
 * finish inside the call; those with one need advance() to step frames before the "did" notices
 * arrive.
 */
#include <functional>
#include <string>
#include <vector>

#include "support/platform_fixture.hpp"

using namespace platform;

namespace {

// Scenes that write every notice they get into one log.
class LoggedScene : public Scene {
public:
    // The log is held by reference and shared by all scenes of a test, which is what makes the
    // order between scenes visible. The vector must outlive every scene that writes to it.
    LoggedScene(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
    void create(const SceneEvent& e) override { note("create", e); }
    void show(const SceneEvent& e) override { note("show", e); }
    void hide(const SceneEvent& e) override { note("hide", e); }
    // Destroy is logged bare, with neither phase nor parent, so an overlay ends with "Pop.destroy"
    // and not "Pop.destroy@A".
    void destroy(const SceneEvent&) override { log_.push_back(name_ + ".destroy"); }
    std::function<void(const std::string&)> onNotice;  // called with "show-did" etc.

private:
    // Builds lines such as "Pop.show-will@A": scene, notice, phase, then the parent if there is
    // one. Create leaves the phase out of the log, yet the hook still gets it appended. The hook
    // runs after the line is stored, so whatever it sets off is logged behind the notice that
    // caused it.
    void note(const char* what, const SceneEvent& e) {
        const std::string phase = e.phase == SceneEvent::Phase::Will ? "will" : "did";
        std::string line = name_ + "." + what + (std::string(what) == "create" ? "" : "-" + phase);
        if (!e.parent.empty()) line += "@" + e.parent;
        log_.push_back(line);
        if (onNotice) onNotice(std::string(what) + "-" + phase);
    }
    std::string name_;
    std::vector<std::string>& log_;
};

class CoreScenes : public PlatformTest {
protected:
    std::vector<std::string> log;
    // Borrowed pointers to the latest instance made under each name. Entries are not erased when a
    // scene is destroyed, so look one up only while its scene still exists.
    std::map<std::string, LoggedScene*> live;
    // Copied into a scene when its factory runs, so a hook must be set before the scene is first
    // made; a later change does not reach a living scene.
    std::map<std::string, std::function<void(const std::string&)>> hooks;

    void SetUp() override {
        PlatformTest::SetUp();
        for (const char* n : {"A", "B", "C", "Pop"}) {
            // The name is captured by value: it points to a string literal and stays valid after
            // the loop. Hooks are looked up when the factory is called, not at registration, so a
            // test may fill them after SetUp.
            Scenes::get().registerScene(n, [this, n] {
                auto s = std::make_unique<LoggedScene>(n, log);
                if (hooks.count(n)) s->onNotice = hooks[n];
                live[n] = s.get();
                return s;
            });
        }
    }
    std::vector<std::string> take() {
        // A moved-from vector is valid but its content is unspecified, hence the explicit clear()
        // before the log is used again.
        auto out = std::move(log);
        log.clear();
        return out;
    }
};

using Log = std::vector<std::string>;

// The old scene hears hide-will before the new one is even created, and its hide-did falls between
// the new scene's two show notices. After the purge, B.create appears again, which proves that B
// was really dropped and not just hidden.
TEST_F(CoreScenes, NoticesOfASceneChangePurgeAndReturn) {
    EXPECT_EQ(Scenes::get().current(), "");
    ASSERT_TRUE(Scenes::get().gotoScene("A"));
    EXPECT_EQ(take(), (Log{"A.create", "A.show-will", "A.show-did"}));
    Scenes::get().gotoScene("B");
    EXPECT_EQ(take(), (Log{"A.hide-will", "B.create", "B.show-will", "A.hide-did", "B.show-did"}));
    EXPECT_EQ(Scenes::get().current(), "B");
    EXPECT_EQ(Scenes::get().previous(), "A");
    EXPECT_FALSE(live["A"]->view->isVisible);
    // Back to the cached A: no second create.
    Scenes::get().gotoScene("A");
    EXPECT_EQ(take(), (Log{"B.hide-will", "A.show-will", "B.hide-did", "A.show-did"}));
    Scenes::get().removeHidden();
    EXPECT_EQ(take(), (Log{"B.destroy"}));
    Scenes::get().gotoScene("B");
    EXPECT_EQ(take(), (Log{"A.hide-will", "B.create", "B.show-will", "A.hide-did", "B.show-did"}));
    EXPECT_EQ(Scenes::get().currentScene(), live["B"]);
    EXPECT_EQ(live["B"]->view->parent(), Scenes::get().stageGroup().get());
    EXPECT_EQ(Scenes::get().stageGroup()->parent(), Stage::get().root().get());
}

TEST_F(CoreScenes, UnknownOrCurrentSceneChangesNothing) {
    Scenes::get().gotoScene("A");
    take();
    EXPECT_FALSE(Scenes::get().gotoScene("Nowhere"));
    EXPECT_FALSE(Scenes::get().showOverlay("Nowhere"));
    // Going to the scene already shown counts as success but sends no notices, and previous()
    // stays empty instead of becoming "A".
    EXPECT_TRUE(Scenes::get().gotoScene("A"));
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(Scenes::get().current(), "A");
    EXPECT_EQ(Scenes::get().previous(), "");
}

TEST_F(CoreScenes, OverlayNoticesNameTheirParentAndEndWithDestroy) {
    Scenes::get().gotoScene("A");
    take();
    GotoOptions o;
    o.params = {{"id", 3}};
    ASSERT_TRUE(Scenes::get().showOverlay("Pop", o));
    EXPECT_EQ(take(), (Log{"Pop.create@A", "Pop.show-will@A", "Pop.show-did@A"}));
    EXPECT_EQ(Scenes::get().overlay(), "Pop");
    EXPECT_EQ(Scenes::get().current(), "A");
    // The overlay's view lies above the scene's.
    const auto& kids = Scenes::get().stageGroup()->children();
    // Children are drawn in order, so the last one lies on top.
    EXPECT_EQ(kids.back(), live["Pop"]->view);
    Scenes::get().hideOverlay();
    EXPECT_EQ(take(), (Log{"Pop.hide-will@A", "Pop.hide-did@A", "Pop.destroy"}));
    EXPECT_EQ(Scenes::get().overlay(), "");
    // A scene change hides an open overlay first.
    Scenes::get().showOverlay("Pop");
    take();
    // The overlay runs through its whole ending, destroy included, before A gets its first hide
    // notice.
    Scenes::get().gotoScene("B");
    EXPECT_EQ(take(), (Log{"Pop.hide-will@A", "Pop.hide-did@A", "Pop.destroy", "A.hide-will", "B.create", "B.show-will",
                           "A.hide-did", "B.show-did"}));
}

TEST_F(CoreScenes, ModalOverlaySwallowsTouchesToTheSceneBeneath) {
    Scenes::get().gotoScene("A");
    auto button = newRect(live["A"]->view.get(), 320, 500, 200, 200);
    int taps = 0;
    button->addTap([&](const TapEvent&) {
        ++taps;
        return true;
    });
    GotoOptions o;
    o.isModal = true;
    Scenes::get().showOverlay("Pop", o);
    Stage::get().tap(320, 500);
    EXPECT_EQ(taps, 0);
    Scenes::get().hideOverlay();
    // The same tap now counts, which shows that the zero above came from the modal overlay and not
    // from a tap that missed the button.
    Stage::get().tap(320, 500);
    EXPECT_EQ(taps, 1);
}

TEST_F(CoreScenes, EffectBlocksTouchesAndDidComesWhenItEnds) {
    Scenes::get().gotoScene("A");
    auto button = newRect(live["A"]->view.get(), 320, 500, 200, 200);
    int taps = 0;
    button->addTap([&](const TapEvent&) {
        ++taps;
        return true;
    });
    take();
    GotoOptions o;
    o.effect = "slideLeft";
    o.time = 400;
    Scenes::get().gotoScene("B", o);
    EXPECT_EQ(take(), (Log{"A.hide-will", "B.create", "B.show-will"}));
    EXPECT_TRUE(Scenes::get().isChanging());
    EXPECT_EQ(live["B"]->view->x, 640);  // starts off to the right
    // Tapped while the slide is running; the count is checked at the end, after the block has been
    // lifted, and must still be zero.
    Stage::get().tap(320, 500);
    advance(200);
    EXPECT_TRUE(take().empty());
    EXPECT_LT(live["A"]->view->x, 0);
    // 200 + 250 = 450 ms, past the 400 ms of the effect, so both "did" notices are due by now.
    advance(250);
    EXPECT_EQ(take(), (Log{"A.hide-did", "B.show-did"}));
    EXPECT_FALSE(Scenes::get().isChanging());
    EXPECT_EQ(live["B"]->view->x, 0);
    EXPECT_EQ(live["A"]->view->x, 0);  // put back at rest, hidden
    EXPECT_FALSE(live["A"]->view->isVisible);
    EXPECT_EQ(taps, 0);
}

// Runs once per effect name. The empty and the unknown name are in the list too, since they must
// leave the new scene at rest just like a real effect.
class CoreSceneEffects : public CoreScenes, public ::testing::WithParamInterface<const char*> {};

TEST_P(CoreSceneEffects, EveryEffectEndsWithTheNewSceneAtRest) {
    Scenes::get().gotoScene("A");
    GotoOptions o;
    o.effect = GetParam();
    o.time = 300;
    Scenes::get().gotoScene("B", o);
    advance(400);
    EXPECT_FALSE(Scenes::get().isChanging()) << GetParam();
    EXPECT_FALSE(Stage::get().rootInputBlocked());
    const auto& v = *live["B"]->view;
    EXPECT_EQ(v.x, 0);
    EXPECT_EQ(v.y, 0);
    EXPECT_EQ(v.alpha, 1);
    EXPECT_EQ(v.xScale, 1);
    EXPECT_TRUE(v.isVisible);
    EXPECT_FALSE(live["A"]->view->isVisible);
    EXPECT_EQ(log.back(), "B.show-did");
}

INSTANTIATE_TEST_SUITE_P(All, CoreSceneEffects,
                         ::testing::Values("fade", "crossFade", "slideLeft", "slideRight", "slideUp", "slideDown",
                                           "fromRight", "fromLeft", "zoomOutIn", "", "unknownEffect"));

TEST_F(CoreScenes, EffectCancelledFromOutsideStillEndsTheChange) {
    Scenes::get().gotoScene("A");
    GotoOptions o;
    o.effect = "crossFade";
    o.time = 500;
    Scenes::get().gotoScene("B", o);
    // Stops the effect's tweens midway. The change must still complete, with B at full alpha, or
    // the manager would stay in the changing state.
    Transitions::get().cancelAll();
    advance(20);
    EXPECT_FALSE(Scenes::get().isChanging());
    EXPECT_EQ(live["B"]->view->alpha, 1);
    EXPECT_EQ(log.back(), "B.show-did");
}

TEST_F(CoreScenes, ChangeAskedInsideANoticeRunsAfterTheCurrentOne) {
    // B goes straight on to C as soon as it has appeared, purging first.
    hooks["B"] = [](const std::string& notice) {
        if (notice == "show-did") {
            Scenes::get().removeHidden();
            Scenes::get().gotoScene("C");
        }
        if (notice == "show-will") Scenes::get().gotoScene("C");  // asked twice: one change
    };
    Scenes::get().gotoScene("A");
    take();
    Scenes::get().gotoScene("B");
    EXPECT_EQ(take(), (Log{"A.hide-will", "B.create", "B.show-will", "A.hide-did", "B.show-did", "B.hide-will",
                           "C.create", "C.show-will", "B.hide-did", "C.show-did", "A.destroy", "B.destroy"}));
    EXPECT_EQ(Scenes::get().current(), "C");
    EXPECT_EQ(Scenes::get().previous(), "B");
}

TEST_F(CoreScenes, ChangeAskedDuringAnEffectWaitsForIt) {
    Scenes::get().gotoScene("A");
    GotoOptions o;
    o.effect = "fade";
    o.time = 200;
    Scenes::get().gotoScene("B", o);
    Scenes::get().gotoScene("C");
    // The name switches as soon as the effect starts, long before B's show-did. C has no effect of
    // its own, so once the 200 ms fade is over its change completes within the same advance.
    EXPECT_EQ(Scenes::get().current(), "B");
    advance(300);
    EXPECT_EQ(Scenes::get().current(), "C");
    EXPECT_FALSE(live["B"]->view->isVisible);
    EXPECT_TRUE(live["C"]->view->isVisible);
}

TEST_F(CoreScenes, RemoveSceneSparesTheCurrentOne) {
    Scenes::get().gotoScene("A");
    Scenes::get().gotoScene("B");
    take();
    Scenes::get().removeScene("B");
    EXPECT_TRUE(take().empty());
    Scenes::get().removeScene("A");
    EXPECT_EQ(take(), (Log{"A.destroy"}));
    Scenes::get().gotoScene("A");
    // Entry 0 is B.hide-will, so a fresh create must come second.
    EXPECT_EQ(take().at(1), "A.create");  // made afresh
}

TEST_F(CoreScenes, ResetDestroysEveryScene) {
    Scenes::get().gotoScene("A");
    Scenes::get().gotoScene("B");
    Scenes::get().showOverlay("Pop");
    take();
    Scenes::get().reset();
    auto out = take();
    // Sorted because the order of destruction is not part of the promise. The exact list also
    // shows that a reset sends no hide notices.
    std::sort(out.begin(), out.end());
    EXPECT_EQ(out, (Log{"A.destroy", "B.destroy", "Pop.destroy"}));
    EXPECT_FALSE(Scenes::get().isRegistered("A"));
    EXPECT_EQ(Scenes::get().current(), "");
}

}  // namespace
