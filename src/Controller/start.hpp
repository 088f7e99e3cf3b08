#pragma once
// Controller.start: the first scene. Loads the player record and the
// counters, reopens the daily share chance, registers or re-inits the user
// with the server, and moves on to "Controller.screen" once, as soon as a
// profile is known. director.init() runs on every "user_model-initListener"
// while the scene listens.
#include <memory>

#include "Service/watch.hpp"
#include "Module/object.hpp"
#include "platform/scene.hpp"

namespace kumori {

class Start {
public:
    static constexpr const char* kScene = "Controller.start";
    static constexpr const char* kNext = "Controller.screen";

    // First use: creates director, strength, experience, share_timer and fever_timer.
    Start();

    bool movedOn = false;
    Listener listener;

    void willShow();  // the scene is about to appear
    void leaving();   // the scene is being left

private:
    void onEvent(const Event& e);
};

Start& start();
void resetStart();  // tests

// The two recovery clocks the start scene creates, kept for the whole run:
// "share_timer" (1800 s) and "fever_timer" (3600 s).
Watch& share_timer();
Watch& fever_timer();
void resetRecoveryTimers();  // tests

// Registers the scene under "Controller.start".
void registerStartScene();

}  // namespace kumori
