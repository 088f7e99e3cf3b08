#include "Module/globals.hpp"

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

}  // namespace kumori
