#include "platform/random.hpp"

#include <utility>

namespace platform {

Random& Random::get() {
    static Random* r = new Random;  // outlives exit: destructors of others may still call in
    return *r;
}

Random::Random() : gen_(std::random_device{}()) {}

void Random::seed(uint64_t s) { gen_.seed(s); }

double Random::uniform() {
    // 53 random bits: every double in [0, 1) on a 2^-53 grid.
    return static_cast<double>(gen_() >> 11) * 0x1.0p-53;
}

// Lemire's nearly divisionless draw, as libstdc++ makes it from a 64-bit
// generator. Written out because each C++ library has its own way (libc++ in
// the browser's build draws other numbers): one seed, one game everywhere.
int64_t Random::range(int64_t lo, int64_t hi) {
    if (lo > hi) std::swap(lo, hi);
    __extension__ using Wide = unsigned __int128;
    const uint64_t span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo);
    if (span == UINT64_MAX) return static_cast<int64_t>(gen_() + static_cast<uint64_t>(lo));
    const uint64_t n = span + 1;
    Wide product = static_cast<Wide>(gen_()) * n;
    uint64_t low = static_cast<uint64_t>(product);
    if (low < n) {
        const uint64_t threshold = (0 - n) % n;
        while (low < threshold) {
            product = static_cast<Wide>(gen_()) * n;
            low = static_cast<uint64_t>(product);
        }
    }
    return static_cast<int64_t>(static_cast<uint64_t>(product >> 64) + static_cast<uint64_t>(lo));
}

uint64_t Random::bits() { return gen_(); }

}  // namespace platform
