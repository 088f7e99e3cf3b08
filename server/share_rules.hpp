// Which shares earn an item, by the game's own rules: the once-a-day login share, and the share of a reply's
// outcome, of which the game makes at most one per reply (each reply waits out a 4-second draw).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kumori::server {

enum class ShareKind {
    untyped,  // no type: one grant, ever
    login,    // "login_share" + YYYYMMDD: once a day
    outcome,  // "failure-" or "success-" + level 1..18 + "-" + YYYYMMDDhhmm + "-" + 1..1000
    refused,  // anything else, or a day or time far from now
};

// How far a device's own date and time may be from the server's (its time zone, and a clock somewhat off).
inline constexpr std::int64_t kShareClockSlackSeconds = 36 * 3600;

// The kind of a share's type at `now` (epoch seconds).
ShareKind share_kind(std::string_view type, std::int64_t now);

}  // namespace kumori::server
