#include "Module/globals.hpp"
#include "platform/modules.hpp"

namespace kumori {

namespace {
Globals makeDefaults() {
    Globals g;
    g.urlBase = "http://127.0.0.1:8765/side/velmora/";  // the local server; --server overrides
    return g;
}
}  // namespace

Globals& globals() {
    static Globals g = makeDefaults();
    return g;
}

void resetGlobals() { globals() = makeDefaults(); }

// Returned to a fresh start with every program-wide module (platform::Modules).
[[maybe_unused]] const bool kGlobalsEntered =
    platform::Modules::get().add(platform::Modules::Layer::Module, "Module.globals", resetGlobals);

}  // namespace kumori
