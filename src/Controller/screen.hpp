#pragma once
// Controller.screen: the story screen between the start scene and the play
// scene. On entering it reloads the player record and, on every
// "playerInfo-reload" while it listens, picks the route: the prologue on a
// first run, the epilogue when one is due, else the play scene.
//
// The story pages and the play scene are not built yet: until they are
// registered, the route shows a plain page saying where the game goes next.
#include <string>

#include "Module/object.hpp"
#include "platform/display.hpp"

namespace kumori {

class Screen {
public:
    static constexpr const char* kScene = "Controller.screen";
    static constexpr const char* kPlay = "Controller.play";

    enum class Route { Prologue, Epilogue, Play };
    // The route the record asks for.
    static Route route();
    static const char* routeName(Route r);   // "prologue", "epilogue", "play"

    Screen();
    Listener listener;
    platform::Group* view = nullptr;     // the scene's group while entered
    std::string shownRoute;              // the route the page shows ("" when none)
    platform::GroupPtr page;

    void enter(platform::Group* sceneView);
    void leave();

private:
    void onEvent(const Event& e);
    void decide();
    void showPage(Route r);
};

Screen& screen();
void resetScreen();   // tests

// The first page text of the prologue, or of the epilogue of `look`.
std::string firstProloguePage();
std::string firstEpiloguePage(double look);

void registerScreenScene();

}  // namespace kumori
