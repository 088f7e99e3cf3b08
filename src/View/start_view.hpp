#pragma once
// View.start_view: the launch picture on black that stays up while the game
// starts. Its group lives on the stage itself, not in the scene's group.
#include <string>

#include "Module/object.hpp"
#include "platform/display.hpp"

namespace kumori {

class StartView : public EventEmitter {
public:
    static constexpr double kFadeMs = 200;

    platform::GroupPtr group;  // while shown

    // The launch picture for a visible height of `h` content units.
    static std::string launchPicture(double h);
    // Builds and returns the group; when it exists already, nothing (null).
    platform::GroupPtr create();
    // Fades the group out, then removes it and clears `group`.
    void destroy();
};

StartView& start_view();
void resetStartView();  // tests

}  // namespace kumori
