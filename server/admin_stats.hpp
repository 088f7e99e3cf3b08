// The analytics counts in the console: api/stats answers them as JSON, stats draws them as charts (SVG made on
// the server, no script) for a range of days.
#pragma once

#include "admin_server.hpp"
#include "analytics.hpp"
#include "storage.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace kumori::server {

struct DayRange {
    std::int64_t from = 0, to = 0;
};

// The days a request asks for with `from` and `to` (YYYY-MM-DD, both optional): by default the 30 days up to
// today, or 30 days from or up to the one given. Nothing (and why in `error`) when malformed, reversed or longer
// than the settings allow.
std::optional<DayRange> stats_range(const HttpRequest& req, std::int64_t today, const AnalyticsSettings& s,
                                    std::string& error);

// A line chart of daily series (an SVG element): labels under the x axis, one polyline per series.
struct ChartSeries {
    std::string name;
    std::string colour;  // CSS colour
    std::vector<double> values;
};
std::string svg_line_chart(const std::vector<std::string>& labels, const std::vector<ChartSeries>& series);
// A bar chart, one bar per label with its value written above it.
std::string svg_bar_chart(const std::vector<std::string>& labels, const std::vector<double>& values,
                          const std::string& colour);

void add_admin_stats(AdminServer& admin, Storage& storage, const AnalyticsSettings& settings);

}  // namespace kumori::server
