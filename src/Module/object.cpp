#include "Module/object.hpp"

#include <algorithm>

#include "Module/assert.hpp"

namespace kumori {

int EventEmitter::addEventListener(const Listener& l) {
    check(l != nullptr && static_cast<bool>(*l), "ERROR : not found listener!");
    if (std::find(listeners_.begin(), listeners_.end(), l) != listeners_.end()) return -1;
    listeners_.push_back(l);
    return 1;
}

void EventEmitter::removeEventListener(const Listener& l) {
    auto it = std::find(listeners_.begin(), listeners_.end(), l);
    if (it != listeners_.end()) listeners_.erase(it);
}

void EventEmitter::dispatchEvent(const Event& e) {
    // A snapshot: listeners added meanwhile wait for the next dispatch, and the
    // snapshot keeps each function alive while it runs even if it is removed.
    const std::vector<Listener> snapshot = listeners_;
    for (const Listener& l : snapshot) {
        if (std::find(listeners_.begin(), listeners_.end(), l) == listeners_.end()) continue;
        (*l)(e);
    }
}

}  // namespace kumori
