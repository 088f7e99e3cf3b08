#pragma once
// The game's boot sequence, run once the platform is set up: the global
// switches, the configuration, the services (ads, notifications, analytics,
// share), the user, the player record and sound, then the start scene.
#include "Module/object.hpp"

namespace kumori {

void boot();

// The entry's listener on ads: "hidden_wall" decides restricted mode and
// keeps the server's share data.
void onHiddenWall(const Event& e);
const Listener& hiddenWallListener();

// The driver's `state` sections of the game: "playerInfoData", "userInfoData", "game".
void addGameStateProviders();

}  // namespace kumori
