#pragma once
// Programming errors: a failed check reports its message and aborts.
#include <string>

namespace kumori {
[[noreturn]] void fatal(const std::string& message);
inline void check(bool ok, const char* message) {
    if (!ok) fatal(message);
}
}  // namespace kumori
