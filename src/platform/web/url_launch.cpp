// Opening an address in the browser: a new tab, without a handle back to the
// game's page. Only web addresses: a javascript: or data: address would run
// in the game's origin.
#include <emscripten.h>

#include <string>

#include "platform/net/url.hpp"
#include "platform/system.hpp"

namespace platform {

namespace {

// clang-format off
EM_JS(int, kumori_open_tab, (const char* url), {
    if (typeof window != "object" || !window.open) return 0;
    window.open(UTF8ToString(url), "_blank", "noopener,noreferrer");
    return 1;
});
// clang-format on

}  // namespace

bool launchUrl(const std::string&, const std::string& url) {
    if (!net::urlOrigin(url)) return false;
    return kumori_open_tab(url.c_str()) != 0;
}

}  // namespace platform
