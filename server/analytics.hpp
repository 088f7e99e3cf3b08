// Analytics on the server: the events the game uploads (analytics/events.php), how
// they are stored by day, and the counts made from them and from the users and the
// ledger (new players, actives, retention, the story funnel, replies, shares, items,
// ad impressions). Days are whole days since the epoch, shifted by the server's
// offset from UTC; the answers write them as YYYY-MM-DD.
#pragma once

#include "storage.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kumori::server {

struct AnalyticsSettings {
    std::int64_t retention_days = 400;    // events and active days older than this are dropped
    std::int64_t utc_offset_minutes = 0;  // where a day begins (540: Japan)
    std::size_t max_batch_events = 500;   // events in one upload
    std::size_t max_params_bytes = 2048;  // an event's parameters as JSON; larger ones are stored as {}
    std::int64_t max_range_days = 400;    // the longest range one stats call counts
};

// The day of an epoch second.
std::int64_t day_of(std::int64_t epoch_seconds, const AnalyticsSettings& s);
// "YYYY-MM-DD" of a day, and back ("YYYY-MM-DD" or YYYYMMDD; nothing when malformed).
std::string day_text(std::int64_t day);
std::optional<std::int64_t> parse_day(const std::string& text);

struct EventBatch {
    std::vector<StoredEvent> events;
    std::size_t skipped = 0;  // elements that were not events
    std::string error;        // set when the batch as a whole is refused
};

// Reads the `events` field of an upload: a JSON array of {"event": NAME, "params": {...}, "time": EPOCH}.
// An event's day is the day of its time, unless that time lies before the retention window or more than a
// day after `received` (a device clock far off): then the day it was received.
EventBatch read_event_batch(const std::string& text, std::int64_t received, const AnalyticsSettings& s);

// Every count for the days from..to (inclusive); `today` bounds which retention days can be known yet.
nlohmann::json analytics_stats(Storage& storage, std::int64_t from, std::int64_t to, std::int64_t today,
                               const AnalyticsSettings& s);

}  // namespace kumori::server
