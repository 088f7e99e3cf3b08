// The world's bookkeeping of bodies by their display objects, the same for
// every physics engine behind World.
#include "platform/physics/physics.hpp"

namespace platform::physics {

bool World::removeBody(DisplayObject* obj) {
    if (!obj) return false;
    for (auto& b : bodies_) {
        if (b->obj_.lock().get() == obj) {
            destroy(*b);
            return true;
        }
    }
    return false;
}

Body* World::body(DisplayObject* obj) const {
    if (!obj) return nullptr;
    for (const auto& b : bodies_) {
        if (b->obj_.lock().get() == obj) return b.get();
    }
    return nullptr;
}

}  // namespace platform::physics
