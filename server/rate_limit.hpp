// A token bucket per client address, for calls that anyone may make without a login.
// IPv6 clients are counted by their /64 network, the block one subscriber usually holds.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kumori::server {

struct RateSettings {
    double per_minute = 30;        // tokens added per minute; 0 turns the limit off
    double burst = 30;             // tokens a bucket holds, what a new address may spend at once
    bool exempt_loopback = false;  // calls from 127.0.0.0/8 and ::1 are never counted
};

class RateLimiter {
public:
    using Clock = std::chrono::steady_clock;

    // At most max_clients buckets are kept; past that, new addresses share one.
    explicit RateLimiter(RateSettings settings, std::size_t max_clients = 65536);

    // 0 when a call from that address may go ahead (it spends a token); otherwise the
    // seconds until the next token.
    double take(const std::string& address, Clock::time_point now);

    // The key an address is counted under.
    static std::string client_key(const std::string& address);
    static bool is_loopback(const std::string& address);

private:
    struct Bucket {
        double tokens;
        Clock::time_point at;
    };
    double refilled(const Bucket& b, Clock::time_point now) const;

    RateSettings settings_;
    std::size_t max_clients_;
    std::mutex mutex_;
    std::unordered_map<std::string, Bucket> buckets_;
};

}  // namespace kumori::server
