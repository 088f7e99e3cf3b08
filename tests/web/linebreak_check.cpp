// Lines broken with the browser's segmenter where the desktop breaks them
// (the same table), run by node (scripts/web-check). Exits 0 when every case agrees.
#include <cstdio>
#include <string>

#include "support/linebreak_cases.hpp"

int main() {
    int failures = 0;
    for (const auto& c : kumori::test::kLineBreakCases) {
        const std::string got = kumori::test::joined(kumori::test::wrap(c.text, c.width));
        const bool ok = got == c.lines;
        std::printf("%s %s: %s%s%s\n", ok ? "ok" : "FAIL", c.what, got.c_str(), ok ? "" : " want ", ok ? "" : c.lines);
        if (!ok) ++failures;
    }
    return failures ? 1 : 0;
}
