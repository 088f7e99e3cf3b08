#include "platform/random.hpp"

#include <utility>

namespace platform {

Random& Random::get() {
    static Random* r = new Random;   // outlives exit: destructors of others may still call in
    return *r;
}

Random::Random() : gen_(std::random_device{}()) {}

void Random::seed(uint64_t s) { gen_.seed(s); }

double Random::uniform() {
    // 53 random bits: every double in [0, 1) on a 2^-53 grid.
    return static_cast<double>(gen_() >> 11) * 0x1.0p-53;
}

int64_t Random::range(int64_t lo, int64_t hi) {
    if (lo > hi) std::swap(lo, hi);
    return std::uniform_int_distribution<int64_t>(lo, hi)(gen_);
}

uint64_t Random::bits() { return gen_(); }

}  // namespace platform
