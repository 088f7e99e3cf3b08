#pragma once
// One seedable generator for every draw of the app.
#include <cstdint>
#include <random>

namespace platform {

class Random {
public:
    static Random& get();
    void seed(uint64_t s);
    double uniform();                       // [0, 1)  (math.random())
    int64_t range(int64_t lo, int64_t hi);  // uniform in [lo, hi] inclusive (math.random(lo, hi))
    uint64_t bits();                        // 64 raw bits

private:
    Random();
    std::mt19937_64 gen_;
};

}  // namespace platform
