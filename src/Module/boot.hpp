#pragma once
// The game's boot sequence, run once the platform is set up.
namespace kumori {
void boot();
}
