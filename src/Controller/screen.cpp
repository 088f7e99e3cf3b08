/*
 * Decides where the player goes after the start scene and runs the story pages shown on the way.
 * enter() subscribes one listener to the record and both page views, then reloads the record; the
 * reload event leads through onEvent() to decide(), which either draws pages into the scene's
 * group or goes on to the play scene. Taps come back through the same listener. Ending a story
 * changes the record and leads to decide() again, directly for the prologue and by leaving and
 * re-entering for the epilogue.
 */
#include "Controller/screen.hpp"

#include <memory>

#include "Module/events.hpp"
#include "Module/record_keys.hpp"
#include "Service/experience.hpp"
#include "Service/playerInfo.hpp"
#include "Service/sound.hpp"
#include "Service/strength.hpp"
#include "Model/epilogue_model.hpp"
#include "Plugin/analytics/analytics.hpp"
#include "Model/story_model.hpp"
#include "Module/kept.hpp"
#include "Module/library.hpp"
#include "View/epilogue_view.hpp"
#include "View/prologue_view.hpp"
#include "platform/modules.hpp"
#include "platform/scene.hpp"

namespace kumori {

namespace {

std::unique_ptr<Screen>& instance() { return keptSlot<Screen>(); }

}  // namespace

// A record without the prologue key counts as 0 and so as a first run. The prologue is tested
// first, so it wins even when the epilogue is due.
Screen::Route Screen::route() {
    if (playerInfo().number(recordKey::prologue, 0) == 0) return Route::Prologue;
    if (playerInfo().number(recordKey::epilogue, 0) == 1) return Route::Epilogue;
    return Route::Play;
}

const char* Screen::routeName(Route r) {
    switch (r) {
        case Route::Prologue:
            return "prologue";
        case Route::Epilogue:
            return "epilogue";
        case Route::Play:
            return "play";
    }
    return "";
}

Screen::Screen() {
    listener = makeListener([this](const Event& e) { onEvent(e); });
}

// The listener goes on before reload(), whose event is what makes decide() run; the group is
// stored even earlier because decide() draws into it.
void Screen::enter(platform::Group* sceneView) {
    view = sceneView;
    playerInfo().addEventListener(listener);
    prologue_view().addEventListener(listener);
    epilogue_view().addEventListener(listener);
    story_model().init();
    playerInfo().reload();
}

void Screen::leave() {
    playerInfo().removeEventListener(listener);
    prologue_view().removeEventListener(listener);
    epilogue_view().removeEventListener(listener);
    prologue_view().destroy();
    epilogue_view().destroy();
    shownRoute.clear();
    view = nullptr;
}

void Screen::onEvent(const Event& e) {
    const std::string name = eventText(e, "name");
    if (name == event::playerInfoReload)
        decide();
    else if (name == "prologue_view-tapEventListener")
        onTap(e, false);
    else if (name == "epilogue_view-tapEventListener")
        onTap(e, true);
    else if (name == event::prologueViewGotoStoryFinished)
        endPrologue();
}

void Screen::decide() {
    const Route r = route();
    shownRoute = routeName(r);
    switch (r) {
        case Route::Prologue:
            sound().loopPlay("tutorial");
            // Another record change while the pages run must not restart them.
            if (prologue_view().create(view)) page = 1;
            break;
        case Route::Epilogue:
            sound().loopPlay("tutorial");
            // The guard keeps a further reload event from resetting the page and reporting the
            // epilogue a second time while its pages are up.
            if (!epilogue_view().exists()) {
                const nlohmann::json look =
                    playerInfoData().is_object() && playerInfoData().contains(recordKey::cachedLevel)
                        ? playerInfoData()[recordKey::cachedLevel]
                        : nlohmann::json();
                epilogue_model().new_(look);
                epilogue_view().create(view, EpilogueModel::lookOf(look));
                page = 1;
                analytics().report("epilogue", {{"look", numberJson(EpilogueModel::lookOf(look))}});
            }
            break;
        case Route::Play: {
            strength().init();
            experience().init();
            auto& scenes = platform::Scenes::get();
            // shownRoute already reads "play" here, also when no play scene is registered and the
            // story screen stays.
            if (!scenes.isRegistered(kPlay)) {
                debugPrintLine({"screen: no play scene registered"});
                return;
            }
            scenes.removeHidden();
            scenes.gotoScene(kPlay);
            break;
        }
    }
}

void Screen::onTap(const Event& e, bool epilogue) {
    StoryPageView& v = epilogue ? static_cast<StoryPageView&>(epilogue_view()) : prologue_view();
    const auto value = e.value("value", std::string());
    if (value == "next") {
        // The views count pages for themselves, so this counter must step with every moveStory(),
        // or the popup lookup below would open the text of another page.
        ++page;
        v.moveStory();
    } else if (value == "popup") {
        auto it = v.text.find(page);
        if (it != v.text.end()) it->second->show();
    } else if (value == "ended" && epilogue) {
        endEpilogue();
    }
}

void Screen::stopMusic() {
    sound().stop(sound().loopPlayer);
    sound().loopPlayer = 0;
}

void Screen::endPrologue() {
    if (playerInfo().number(recordKey::prologue, 0) == 1) return;  // already ended
    stopMusic();
    auto& d = playerInfoData();
    // A record that is not an object is replaced, since assigning by key to a JSON array or string
    // would throw.
    if (!d.is_object()) d = nlohmann::json::object();
    d[recordKey::tutorial] = 0;
    d[recordKey::prologue] = 1;
    playerInfo().save();
    // The route now leads to the play scene.
    decide();
}

void Screen::endEpilogue() {
    stopMusic();
    epilogue_view().destroy();
    playerInfo().restart();
    // leave() sets view to null, so the group is held here for enter(). Entering again reloads the
    // restarted record and picks the route from it.
    platform::Group* group = view;
    leave();
    enter(group);
}

Screen& screen() {
    auto& s = instance();
    if (!s) s = std::make_unique<Screen>();
    return *s;
}

void resetScreen() {
    auto& s = instance();
    // leave() takes the listener off the record and both views before the screen that holds it
    // goes; the views are reset last because leave() still uses them.
    if (s) s->leave();
    s.reset();
    resetPrologueView();
    resetEpilogueView();
}

void registerScreenScene() {
    platform::Scenes::get().registerScene(
        Screen::kScene,
        platform::sceneFactory({[](const platform::SceneEvent&, platform::Group* view) { screen().enter(view); },
                                [] { screen().leave(); }, nullptr}));
}

// Returned to a fresh start with every program-wide module (platform::Modules).
[[maybe_unused]] const bool kScreenEntered =
    platform::Modules::get().add(platform::Modules::Layer::Controller, "Controller.screen", resetScreen);

}  // namespace kumori
