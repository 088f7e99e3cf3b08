#pragma once
// Controller.screen: the story screen between the start scene and the play
// scene. On entering it reloads the player record and, on every
// "playerInfo-reload" while it listens, picks the route: the prologue on a
// first run, the epilogue when one is due, else the play scene. The pages are
// drawn by View.prologue_view / View.epilogue_view; this scene follows their
// taps and keeps its own page counter.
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
    static const char* routeName(Route r);  // "prologue", "epilogue", "play"

    Screen();
    Listener listener;                // on the record and both story views
    platform::Group* view = nullptr;  // the scene's group while entered
    std::string shownRoute;           // the route last chosen while entered ("" when none)
    int page = 1;                     // the page on screen (the views keep their own)

    void enter(platform::Group* sceneView);
    void leave();

private:
    void onEvent(const Event& e);
    void decide();
    void onTap(const Event& e, bool epilogue);
    void endPrologue();
    void endEpilogue();
    void stopMusic();
};

Screen& screen();
void resetScreen();  // tests

void registerScreenScene();

}  // namespace kumori
