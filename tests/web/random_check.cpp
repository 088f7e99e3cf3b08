// The seeded draws in the browser's build equal the desktop's, run by node
// (scripts/web-check). Exits 0 when every case agrees.
#include <cstdio>

#include "platform/random.hpp"
#include "support/random_draws_cases.hpp"

int main() {
    int failures = 0;
    for (const auto& c : kumori::test::kRandomDrawsCases) {
        platform::Random::get().seed(c.seed);
        bool ok = true;
        for (int64_t want : c.draws) ok = platform::Random::get().range(c.lo, c.hi) == want && ok;
        std::printf("%s draws of [%lld, %lld] after seed %llu\n", ok ? "ok" : "FAIL", static_cast<long long>(c.lo),
                    static_cast<long long>(c.hi), static_cast<unsigned long long>(c.seed));
        if (!ok) ++failures;
    }
    return failures ? 1 : 0;
}
