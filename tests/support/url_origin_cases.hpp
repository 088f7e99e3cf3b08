// Addresses and the origin each has ("scheme://host:port"), or none: one table
// for every URL parser the game uses (libcurl on the desktop, the browser's).
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace kumori::test {

inline const std::pair<const char*, std::optional<std::string>> kUrlOriginCases[] = {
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

}  // namespace kumori::test
