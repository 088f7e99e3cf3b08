// Origins by the browser's URL parser read as the desktop's transport reads
// them, run by node (scripts/web-check). Exits 0 when every case agrees.
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "platform/net/url.hpp"

int main() {
    using platform::net::urlOrigin;
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"http://127.0.0.1:8765/side/velmora/", "http://127.0.0.1:8765"},
        {"HTTP://Example.TEST/a?b#c", "http://example.test:80"},
        {"https://example.test/", "https://example.test:443"},
        {"https://example.test:443/x", "https://example.test:443"},
        {"http://example.test", "http://example.test:80"},
        {"http://user:pw@example.test:81/", "http://example.test:81"},
        {"http://127.0.0.1:8765@evil.test/side/velmora/", "http://evil.test:80"},
        {"http://[::1]:9000/x", "http://[::1]:9000"},
        {"ftp://example.test/", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"javascript:alert(1)", std::nullopt},
        {"popup/next", std::nullopt},
        {"", std::nullopt},
        {"http://", std::nullopt},
        {"http://exa mple.test/", std::nullopt},
    };
    int failures = 0;
    for (const auto& [url, want] : cases) {
        const auto got = urlOrigin(url);
        const bool ok = got == want;
        std::printf("%s origin of \"%s\": %s\n", ok ? "ok" : "FAIL", url, got ? got->c_str() : "none");
        if (!ok) ++failures;
    }
    const bool same = platform::net::sameOrigin("http://h:80/a", "HTTP://H/b") &&
                      !platform::net::sameOrigin("http://h/a", "https://h/a") &&
                      !platform::net::sameOrigin("not an address", "not an address");
    std::printf("%s same origin\n", same ? "ok" : "FAIL");
    return failures || !same ? 1 : 0;
}
