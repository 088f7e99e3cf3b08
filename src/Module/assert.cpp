/*
 * Prints and flushes the message first, because abort runs no destructors or exit handlers.
 */
#include "Module/assert.hpp"

#include <cstdio>
#include <cstdlib>

namespace kumori {

void fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace kumori
