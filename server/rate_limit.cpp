/*
 * Decides whether a call from an address may go ahead, by a token bucket that is refilled on
 * demand from the time elapsed, with no timer. take() maps the address to a key, finds or makes
 * its bucket under the lock, refills it and spends a token.
 */
#include "rate_limit.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace kumori::server {

RateLimiter::RateLimiter(RateSettings settings, std::size_t max_clients)
    : settings_(settings), max_clients_(std::max<std::size_t>(1, max_clients)) {}

std::string RateLimiter::client_key(const std::string& address) {
    std::array<unsigned char, 16> v6{};
    if (inet_pton(AF_INET6, address.c_str(), v6.data()) != 1) return address;
    // Clears the lower 64 bits, so that addresses of one /64 network give the same key. IPv4 text
    // has already been returned unchanged.
    std::fill(v6.begin() + 8, v6.end(), 0);
    std::array<char, INET6_ADDRSTRLEN> text{};
    if (!inet_ntop(AF_INET6, v6.data(), text.data(), text.size())) return address;
    return std::string(text.data()) + "/64";
}

bool RateLimiter::is_loopback(const std::string& address) {
    std::array<unsigned char, 16> raw{};
    if (inet_pton(AF_INET, address.c_str(), raw.data()) == 1) return raw[0] == 127;
    if (inet_pton(AF_INET6, address.c_str(), raw.data()) == 1) {
        static constexpr std::array<unsigned char, 16> one = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        return raw == one;
    }
    return false;
}

double RateLimiter::refilled(const Bucket& b, Clock::time_point now) const {
    const double seconds = std::chrono::duration<double>(now - b.at).count();
    // At 30 per minute, 10 seconds add 5 tokens, capped at burst. A time earlier than the bucket's
    // own counts as zero, so tokens are not taken away.
    return std::min(settings_.burst, b.tokens + std::max(0.0, seconds) * settings_.per_minute / 60.0);
}

double RateLimiter::take(const std::string& address, Clock::time_point now) {
    // Also keeps a zero rate from reaching the division at the end.
    if (settings_.per_minute <= 0) return 0;
    if (settings_.exempt_loopback && is_loopback(address)) return 0;
    std::string key = client_key(address);

    std::lock_guard lock(mutex_);
    if (!buckets_.contains(key) && buckets_.size() >= max_clients_) {
        // A full bucket is the same as none: forget those first.
        std::erase_if(buckets_, [&](const auto& entry) { return refilled(entry.second, now) >= settings_.burst; });
        if (buckets_.size() >= max_clients_) key.clear();  // the shared bucket of everyone else
    }
    auto [it, fresh] = buckets_.try_emplace(key, Bucket{settings_.burst, now});
    Bucket& b = it->second;
    b.tokens = refilled(b, now);
    b.at = now;
    if (b.tokens >= 1) {
        b.tokens -= 1;
        return 0;
    }
    // The missing part of a token as seconds: with 0.5 tokens at 30 per minute, 0.5 * 60 / 30 = 1.
    return (1 - b.tokens) * 60.0 / settings_.per_minute;
}

}  // namespace kumori::server
