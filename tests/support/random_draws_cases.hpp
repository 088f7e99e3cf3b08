// Draws of Random::range after a seed: one table for every C++ library the
// game is built with (libstdc++ on the desktop, libc++ in the browser), so a
// seed gives the same game everywhere.
#pragma once

#include <cstdint>

namespace kumori::test {

struct RandomDrawsCase {
    uint64_t seed;
    int64_t lo, hi;
    int64_t draws[5];  // range(lo, hi) five times after seed(seed)
};

inline const RandomDrawsCase kRandomDrawsCases[] = {
    {1u, 1, 6, {1, 1, 3, 1, 3}},
    {1u, 0, 99, {13, 13, 45, 2, 35}},
    {42u, 0, 1, {1, 1, 1, 0, 1}},
    {7u, -5, 5, {3, 5, -4, 4, -4}},
    {2026u, 1, 1000000, {317497, 654358, 484597, 759199, 255610}},
    {3u, 0, 2, {1, 0, 1, 1, 1}},
    {99u,
     INT64_MIN,
     INT64_MAX,
     {-1207440590445447137, 8875124933873100611, 3137755160647708637, -6654402161586523258, 2640798477331103831}},
    {5u,
     0,
     4611686018427400249,
     {177525058446577907, 1038960088188131831, 3117187008965519569, 416743721368279576, 444301032690632153}},
    {11u, -1000000007, 1000000007, {-668573780, 546851716, -243949603, 397256176, -882582240}},
    {123456789u, 30, 30, {30, 30, 30, 30, 30}},
};

}  // namespace kumori::test
