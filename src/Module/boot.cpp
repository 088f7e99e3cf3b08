/*
 * Writes one notice line to standard error, then returns at once.
 */
#include "Module/boot.hpp"

#include <iostream>

namespace kumori {

void boot() { std::cerr << "kumori: the game modules are not wired yet\n"; }

}  // namespace kumori
