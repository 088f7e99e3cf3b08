#include "platform/services/native_layer.hpp"

namespace platform::services {

GroupPtr nativeLayer() {
    static std::weak_ptr<Group> layer;
    GroupPtr top = Stage::get().overlayRoot();
    GroupPtr g = layer.lock();
    if (!g || g->removed() || g->parent() != top.get()) {
        g = std::make_shared<Group>();
        g->name = "native";
        top->insert(0, g);
        layer = g;
    }
    return g;
}

}  // namespace platform::services
