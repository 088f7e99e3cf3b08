// Origins of web addresses by the browser's own URL parser, the one fetch uses.
#include <emscripten.h>

#include <cstdlib>

#include "platform/net/url.hpp"

namespace platform::net {

namespace {

// "scheme://host:port", or null for no http(s) address with a host.
// clang-format off
EM_JS(char*, kumori_url_origin, (const char* text), {
    var u;
    try {
        u = new URL(UTF8ToString(text));
    } catch (e) {
        return 0;
    }
    if ((u.protocol != "http:" && u.protocol != "https:") || !u.hostname) return 0;
    var port = u.port || (u.protocol == "https:" ? "443" : "80");
    var origin = u.protocol.slice(0, -1) + "://" + u.hostname.toLowerCase() + ":" + port;
    var n = lengthBytesUTF8(origin) + 1;
    var out = _malloc(n);
    stringToUTF8(origin, out, n);
    return out;
});
// clang-format on

}  // namespace

std::optional<std::string> urlOrigin(const std::string& url) {
    if (url.find('\0') != std::string::npos) return std::nullopt;
    char* origin = kumori_url_origin(url.c_str());
    if (!origin) return std::nullopt;
    std::string out = origin;
    std::free(origin);
    return out;
}

bool sameOrigin(const std::string& a, const std::string& b) {
    auto oa = urlOrigin(a);
    return oa && oa == urlOrigin(b);
}

}  // namespace platform::net
