// Opening an address in the browser: a new tab, without a handle back to the
// game's page. Only web addresses: a javascript: or data: address would run
// in the game's origin. LINE's own scheme (line://msg/text/...) goes to its
// https address, which opens the app on a phone.
#include <emscripten.h>

#include <string>

#include "platform/net/url.hpp"
#include "platform/system.hpp"

namespace platform {

namespace {

// 1 when the browser opened the tab (a refused one, a popup blocked, gives 0).
// clang-format off
EM_JS(int, kumori_open_tab, (const char* url), {
    if (typeof window != "object" || !window.open) return 0;
    const w = window.open(UTF8ToString(url), "_blank");
    if (!w) return 0;
    try { w.opener = null; } catch (e) {}
    return 1;
});
// clang-format on

// LINE's scheme to its https address, which a phone opens in the app.
std::string webAddress(const std::string& url) {
    const std::string line = "line://msg/text/";
    if (url.rfind(line, 0) == 0) return "https://line.me/R/msg/text/?" + url.substr(line.size());
    return url;
}

}  // namespace

bool launchUrl(const std::string&, const std::string& url) {
    const std::string address = webAddress(url);
    if (!net::urlOrigin(address)) return false;
    return kumori_open_tab(address.c_str()) != 0;
}

}  // namespace platform
