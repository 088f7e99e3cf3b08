/*
 * Sorts the type string of a share into a kind by parsing it strictly and comparing the date in it
 * with the server's clock. share_kind() tries the login form, then the two outcome forms, and
 * refuses whatever fails a check.
 */
#include "share_rules.hpp"

#include <chrono>
#include <cstdlib>
#include <optional>

namespace kumori::server {

namespace {

std::optional<int> digits(std::string_view text) {
    // Nine digits at most, since 999999999 still fits an int and ten digits might not.
    if (text.empty() || text.size() > 9) return std::nullopt;
    int n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return n;
}

// YYYYMMDD[hhmm] read as a UTC time, when it is a real day (and time).
std::optional<std::int64_t> stamp_seconds(std::string_view text) {
    if (text.size() != 8 && text.size() != 12) return std::nullopt;
    // Checking each character first means the digits() calls below cannot come back empty, so
    // their results are used directly.
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    const auto y = digits(text.substr(0, 4)), m = digits(text.substr(4, 2)), d = digits(text.substr(6, 2));
    using namespace std::chrono;
    const year_month_day day{year{*y}, month{static_cast<unsigned>(*m)}, std::chrono::day{static_cast<unsigned>(*d)}};
    // Refuses days the calendar lacks, such as 30 February.
    if (!day.ok()) return std::nullopt;
    std::int64_t seconds = sys_days{day}.time_since_epoch().count() * std::int64_t{86400};
    if (text.size() == 12) {
        const auto hh = digits(text.substr(8, 2)), mm = digits(text.substr(10, 2));
        if (*hh > 23 || *mm > 59) return std::nullopt;
        seconds += *hh * 3600 + *mm * 60;
    }
    return seconds;
}

bool near(std::int64_t stamp, std::int64_t now, std::int64_t span) {
    // The span is added on the past side because a stamp names the start of its day or minute. For
    // a login that allows 36 + 24 = 60 hours back and 36 hours ahead.
    return stamp >= now - kShareClockSlackSeconds - span && stamp <= now + kShareClockSlackSeconds;
}

bool in_range(std::string_view text, int lo, int hi) {
    // Refuses leading zeros, so that 7 passes and 07 does not: each value has one spelling.
    if (text.size() > 1 && text[0] == '0') return false;
    const auto n = digits(text);
    return n && *n >= lo && *n <= hi;
}

}  // namespace

ShareKind share_kind(std::string_view type, std::int64_t now) {
    if (type.empty()) return ShareKind::untyped;
    constexpr std::string_view kLogin = "login_share";
    if (type.substr(0, kLogin.size()) == kLogin) {
        const auto day = stamp_seconds(type.substr(kLogin.size()));
        const std::string_view rest = type.substr(kLogin.size());
        // The length is checked again because stamp_seconds() also takes twelve digits.
        return rest.size() == 8 && day && near(*day, now, 86400) ? ShareKind::login : ShareKind::refused;
    }
    std::string_view rest;
    if (type.substr(0, 8) == "failure-")
        rest = type.substr(8);
    else if (type.substr(0, 8) == "success-")
        rest = type.substr(8);
    else
        return ShareKind::refused;
    // Splits at the first two hyphens: 7-YYYYMMDDhhmm-512 gives level 7, the time and draw 512. A
    // further hyphen stays in the draw, which then fails as a number.
    const std::size_t a = rest.find('-');
    if (a == std::string_view::npos) return ShareKind::refused;
    const std::size_t b = rest.find('-', a + 1);
    if (b == std::string_view::npos) return ShareKind::refused;
    const std::string_view level = rest.substr(0, a), time = rest.substr(a + 1, b - a - 1), draw = rest.substr(b + 1);
    const auto at = time.size() == 12 ? stamp_seconds(time) : std::nullopt;
    if (!in_range(level, 1, 18) || !at || !in_range(draw, 1, 1000) || !near(*at, now, 60)) return ShareKind::refused;
    return ShareKind::outcome;
}

}  // namespace kumori::server
