/*
 * Keeps one shared group in the stage's overlay root, found again through a weak pointer that does
 * not keep it alive, and makes a new one when it is gone, removed or under another root.
 */
#include "platform/services/native_layer.hpp"

namespace platform::services {

namespace {
std::weak_ptr<Group> g_layer;
}

GroupPtr nativeLayer() {
    GroupPtr top = Stage::get().overlayRoot();
    GroupPtr g = g_layer.lock();
    if (!g || g->removed() || g->parent() != top.get()) {
        g = std::make_shared<Group>();
        g->name = "native";
        top->insert(0, g);
        g_layer = g;
    }
    return g;
}

bool isNativeLayer(const DisplayObject& o) {
    GroupPtr g = g_layer.lock();
    return g && g.get() == &o;
}

}  // namespace platform::services
