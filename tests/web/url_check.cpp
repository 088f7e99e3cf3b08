// Origins by the browser's URL parser read as the desktop's transport reads
// them, run by node (scripts/web-check). Exits 0 when every case agrees.
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "platform/net/url.hpp"
#include "support/url_origin_cases.hpp"

int main() {
    using platform::net::urlOrigin;
    int failures = 0;
    for (const auto& [url, want] : kumori::test::kUrlOriginCases) {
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
