// The token bucket behind the registration limit, on a clock of its own.
#include "rate_limit.hpp"

#include <gtest/gtest.h>

namespace kumori::server {
namespace {

using namespace std::chrono_literals;
const RateLimiter::Clock::time_point t0{};

TEST(RateLimit, ABurstThenOneTokenPerInterval) {
    RateLimiter limit({30, 3, false});  // one token every 2 s
    for (int i = 0; i < 3; ++i) EXPECT_EQ(limit.take("192.0.2.1", t0), 0) << i;
    EXPECT_DOUBLE_EQ(limit.take("192.0.2.1", t0), 2);
    EXPECT_DOUBLE_EQ(limit.take("192.0.2.1", t0 + 1s), 1);
    EXPECT_EQ(limit.take("192.0.2.1", t0 + 2s), 0);
    EXPECT_GT(limit.take("192.0.2.1", t0 + 2s), 0);
    // Another address has its own bucket; a long pause refills only up to the burst.
    EXPECT_EQ(limit.take("192.0.2.2", t0), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(limit.take("192.0.2.1", t0 + 1h), 0) << i;
    EXPECT_GT(limit.take("192.0.2.1", t0 + 1h), 0);
}

TEST(RateLimit, AddressesAndTheirKeys) {
    EXPECT_EQ(RateLimiter::client_key("192.0.2.7"), "192.0.2.7");
    EXPECT_EQ(RateLimiter::client_key("2001:db8:1:2:3:4:5:6"), "2001:db8:1:2::/64");
    EXPECT_EQ(RateLimiter::client_key("2001:db8:1:2:ffff::1"), "2001:db8:1:2::/64");
    for (const char* a : {"127.0.0.1", "127.8.9.10", "::1"}) EXPECT_TRUE(RateLimiter::is_loopback(a)) << a;
    for (const char* a : {"128.0.0.1", "::2", "10.0.0.1", ""}) EXPECT_FALSE(RateLimiter::is_loopback(a)) << a;

    // One IPv6 subscriber cannot get fresh buckets by changing the low half of the address.
    RateLimiter limit({1, 1, false});
    EXPECT_EQ(limit.take("2001:db8:1:2::1", t0), 0);
    EXPECT_GT(limit.take("2001:db8:1:2::2", t0), 0);

    RateLimiter exempt({1, 1, true});
    for (int i = 0; i < 5; ++i) EXPECT_EQ(exempt.take("127.0.0.1", t0), 0);
    EXPECT_EQ(exempt.take("192.0.2.1", t0), 0);
    EXPECT_GT(exempt.take("192.0.2.1", t0), 0);

    RateLimiter off({0, 0, false});
    for (int i = 0; i < 5; ++i) EXPECT_EQ(off.take("192.0.2.1", t0), 0);
}

TEST(RateLimit, TheTableOfAddressesIsBounded) {
    RateLimiter limit({1, 1, false}, 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(limit.take("192.0.2." + std::to_string(i), t0), 0);
    // The table is full of empty buckets: newcomers share one.
    EXPECT_EQ(limit.take("198.51.100.1", t0), 0);
    EXPECT_GT(limit.take("198.51.100.2", t0), 0);
    // Once the old buckets are full again they are forgotten and make room.
    EXPECT_EQ(limit.take("198.51.100.3", t0 + 2min), 0);
    EXPECT_GT(limit.take("198.51.100.3", t0 + 2min), 0);
}

}  // namespace
}  // namespace kumori::server
