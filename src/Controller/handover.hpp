#pragma once
// What becomes of the player on this device when the account changes hands:
// starting afresh (the account was deleted, or the server no longer knows
// this device's token because the player moved to another device), and
// becoming the player of a transfer. Either way the saved files are replaced,
// the program-wide record follows, and the game starts again from the start
// scene, as on a first start or a returning player's start.
#include <nlohmann/json.hpp>

namespace kumori {

// Forgets the player (profile, record, unlocks, looks, cloud version) and goes to the start scene, which
// registers a new player: the prologue comes again.
void startAfresh();
// The answer of a transfer: its profile becomes the cached one and its save the saved files; then the start
// scene starts as for a returning player.
void becomePlayer(const nlohmann::json& answer);
// The server's word that the player moved to another device starts afresh (once, on the next frame).
void followAccount();

}  // namespace kumori
