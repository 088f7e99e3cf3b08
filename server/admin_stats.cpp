/*
 * Answers two console routes with the analytics of a range of days: one as JSON, the other as an
 * HTML page with charts and tables. Both read the range from the query through stats_range and
 * pass it to analytics_stats; the page then turns that JSON into parallel lists of labels and
 * values for the chart functions. The charts are SVG text built by hand on one fixed drawing area,
 * scaled by axis_top. Nothing is kept between requests, so each valid one computes its figures
 * again.
 */
#include "admin_stats.hpp"

#include "admin_pages.hpp"
#include "game_server.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace kumori::server {

using nlohmann::json;

namespace {

std::int64_t today_of(const AnalyticsSettings& s) { return day_of(static_cast<std::int64_t>(std::time(nullptr)), s); }

// Whole numbers print without decimals, others with one: 12 gives "12" and 12.34 gives "12.3".
// Coordinates, axis numbers and table counts all pass through here, so a tenth is the finest step
// a chart can show.
std::string num(double v) {
    char buf[32];
    if (v == std::floor(v) && std::fabs(v) < 1e15) {
        std::snprintf(buf, sizeof buf, "%.0f", v);
    } else {
        std::snprintf(buf, sizeof buf, "%.1f", v);
    }
    return buf;
}

// A rate that is no number, such as null, shows as a dash, so a missing figure is not read as 0%.
// A rate of 0.256 shows as "25.6%".
std::string percent(const json& rate) {
    if (!rate.is_number()) return "—";
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.1f%%", rate.get<double>() * 100);
    return buf;
}

// The top of a y axis with four steps between its lines: each step 1, 2, 3 or 5 times a power of ten (whole
// numbers for counts), the top at least the largest value.
double axis_top(double largest) {
    // Avoids log10 of 0. Together with the minimum of 4 below it also keeps the top above zero,
    // which matters because the charts divide by it.
    if (largest <= 0) return 4;
    // For a largest value of 130, step is 32.5 and p is 10: 10, 20 and 30 fall short, 50 fits, and
    // the top is 200 with lines every 50. For 2, the multiple found gives only 2, and the minimum
    // lifts the top to 4, so the lines stay on whole numbers.
    const double step = largest / 4;
    const double p = std::pow(10, std::floor(std::log10(step)));
    for (double m : {1.0, 2.0, 3.0, 5.0, 10.0}) {
        if (m * p >= step && (p >= 1 || m * p * 4 >= largest)) return std::max(4.0, m * p * 4);
    }
    return 40 * p;
}

// The margins leave a plot of 660 by 184 units, from y 16 down to y 200. The left margin holds the
// axis numbers, the bottom one the x labels and the legend.
constexpr double kW = 720, kH = 240, kLeft = 48, kRight = 12, kTop = 16, kBottom = 40;

std::string frame(double top) {
    std::string out;
    for (int i = 0; i <= 4; ++i) {
        // SVG's y grows downwards, so the fraction is turned round: i = 0 lands on 200, the base
        // line, and i = 4 on 16.
        const double y = kTop + (kH - kTop - kBottom) * (1 - i / 4.0);
        out += "<line x1=\"" + num(kLeft) + "\" y1=\"" + num(y) + "\" x2=\"" + num(kW - kRight) + "\" y2=\"" + num(y) +
               "\" stroke=\"#e3e3e3\"/>";
        out += "<text x=\"" + num(kLeft - 6) + "\" y=\"" + num(y + 4) + "\" text-anchor=\"end\" font-size=\"11\">" +
               num(top * i / 4) + "</text>";
    }
    return out;
}

// Labels under the x axis, thinned so that they do not overlap.
std::string x_labels(const std::vector<std::string>& labels, double step, double first_x) {
    std::string out;
    // Allows about 60 units for each label. Thirty days on a line chart lie 22.8 apart, 60 / 22.8
    // rounds up to 3, and every third day is labelled. The lower bound of 1 prevents a division by
    // zero when a single label gives step 0.
    const std::size_t every = std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(60.0 / std::max(step, 1.0))));
    for (std::size_t i = 0; i < labels.size(); i += every) {
        out += "<text x=\"" + num(first_x + step * static_cast<double>(i)) + "\" y=\"" + num(kH - kBottom + 16) +
               "\" text-anchor=\"middle\" font-size=\"11\">" + html_escape(labels[i]) + "</text>";
    }
    return out;
}

std::string svg_open(const std::string& label) {
    return "<svg viewBox=\"0 0 " + num(kW) + " " + num(kH) +
           "\" width=\"100%\" role=\"img\" xmlns=\"http://www.w3.org/2000/svg\" aria-label=\"" + html_escape(label) +
           "\" style=\"max-width:" + num(kW) + "px;font-family:sans-serif\">";
}

}  // namespace

std::string svg_line_chart(const std::vector<std::string>& labels, const std::vector<ChartSeries>& series) {
    double largest = 0;
    for (const auto& s : series) {
        for (double v : s.values) largest = std::max(largest, v);
    }
    const double top = axis_top(largest);
    const double plot_w = kW - kLeft - kRight, plot_h = kH - kTop - kBottom;
    // Points sit on both edges of the plot, so n labels make n - 1 gaps. A single label would
    // divide by zero; it gets step 0, and its point goes to the middle instead.
    const double step = labels.size() > 1 ? plot_w / static_cast<double>(labels.size() - 1) : 0;
    std::string names;
    for (const auto& s : series) names += (names.empty() ? "" : ", ") + s.name;
    std::string out = svg_open(names) + frame(top);
    for (const auto& s : series) {
        std::string points;
        for (std::size_t i = 0; i < s.values.size() && i < labels.size(); ++i) {
            const double x = kLeft + (labels.size() > 1 ? step * static_cast<double>(i) : plot_w / 2);
            const double y = kTop + plot_h * (1 - s.values[i] / top);
            points += num(x) + "," + num(y) + " ";
        }
        out += "<polyline fill=\"none\" stroke=\"" + html_escape(s.colour) + "\" stroke-width=\"2\" points=\"" +
               points + "\"><title>" + html_escape(s.name) + "</title></polyline>";
        // A polyline with one point draws nothing, so a lone value gets a dot.
        if (s.values.size() == 1) {
            out += "<circle cx=\"" + num(kLeft + plot_w / 2) + "\" cy=\"" +
                   num(kTop + plot_h * (1 - s.values[0] / top)) + "\" r=\"3\" fill=\"" + html_escape(s.colour) + "\"/>";
        }
    }
    out += x_labels(labels, step, kLeft);
    double lx = kLeft;
    for (const auto& s : series) {
        out += "<rect x=\"" + num(lx) + "\" y=\"" + num(kH - 14) + "\" width=\"10\" height=\"10\" fill=\"" +
               html_escape(s.colour) + "\"/><text x=\"" + num(lx + 14) + "\" y=\"" + num(kH - 5) +
               "\" font-size=\"12\">" + html_escape(s.name) + "</text>";
        // Estimates the text width at 8 units a byte: "DAU" takes 24 + 24, which puts the next
        // entry at 96. size() counts UTF-8 bytes, so a Japanese character, three bytes long, is
        // given 24 units.
        lx += 24 + 8 * static_cast<double>(s.name.size());
    }
    return out + "</svg>";
}

std::string svg_bar_chart(const std::vector<std::string>& labels, const std::vector<double>& values,
                          const std::string& colour) {
    double largest = 0;
    for (double v : values) largest = std::max(largest, v);
    const double top = axis_top(largest);
    const double plot_w = kW - kLeft - kRight, plot_h = kH - kTop - kBottom;
    // Unlike the points of a line chart, bars get a slot each: 30 days make slots of 22 units,
    // with the bar on the middle 70% and 15% free on either side.
    const double slot = labels.empty() ? plot_w : plot_w / static_cast<double>(labels.size());
    std::string out = svg_open("bars") + frame(top);
    for (std::size_t i = 0; i < labels.size() && i < values.size(); ++i) {
        const double h = plot_h * values[i] / top;
        const double x = kLeft + slot * static_cast<double>(i) + slot * 0.15;
        // A rect hangs from its top edge, so y is the base line less the height: 50 under a top of
        // 200 is 46 high and starts at 154.
        out += "<rect x=\"" + num(x) + "\" y=\"" + num(kTop + plot_h - h) + "\" width=\"" + num(slot * 0.7) +
               "\" height=\"" + num(h) + "\" fill=\"" + html_escape(colour) + "\"><title>" + html_escape(labels[i]) +
               ": " + num(values[i]) + "</title></rect>";
        // Numbers above the bars need slots of at least 24 units, which means 27 bars or fewer.
        // The default 30 days go without them, and the value is then found in the bar's title.
        if (slot >= 24) {
            out += "<text x=\"" + num(x + slot * 0.35) + "\" y=\"" + num(kTop + plot_h - h - 3) +
                   "\" text-anchor=\"middle\" font-size=\"11\">" + num(values[i]) + "</text>";
        }
    }
    out += x_labels(labels, slot, kLeft + slot / 2);
    return out + "</svg>";
}

std::optional<DayRange> stats_range(const HttpRequest& req, std::int64_t today, const AnalyticsSettings& s,
                                    std::string& error) {
    const std::string from_text = req.param("from"), to_text = req.param("to");
    std::optional<std::int64_t> from, to;
    if (!from_text.empty() && !(from = parse_day(from_text))) {
        error = "from は YYYY-MM-DD で指定してください";
        return std::nullopt;
    }
    if (!to_text.empty() && !(to = parse_day(to_text))) {
        error = "to は YYYY-MM-DD で指定してください";
        return std::nullopt;
    }
    DayRange r;
    // A missing end is filled in to make 30 days, counting both ends: from = 100 alone gives 100
    // to 129, to = 100 alone gives 71 to 100, and neither gives the 30 days up to today. With from
    // alone, the end may lie after today.
    r.to = to ? *to : from ? *from + 29 : today;
    r.from = from ? *from : r.to - 29;
    if (r.from > r.to) {
        error = "from が to より後です";
        return std::nullopt;
    }
    // Both ends count, so a range from a day to itself is 1 day long. The default range is checked
    // too and passes only if max_range_days is at least 30.
    if (r.to - r.from + 1 > s.max_range_days) {
        error = "期間は " + std::to_string(s.max_range_days) + " 日までです";
        return std::nullopt;
    }
    return r;
}

// The handlers hold settings as a copy but storage by reference, so storage has to outlive the
// router they are added to.
void add_admin_stats(AdminServer& admin, Storage& storage, const AnalyticsSettings& settings) {
    admin.router().add("GET", "api/stats", AdminPermission::read, [&storage, settings](const AdminCall& call) {
        const std::int64_t today = today_of(settings);
        std::string error;
        const auto range = stats_range(call.req, today, settings, error);
        if (!range) return admin_error(400, error);
        return admin_json(200, analytics_stats(storage, range->from, range->to, today, settings));
    });

    admin.router().add("GET", "stats", AdminPermission::read, [&storage, settings](const AdminCall& call) {
        const std::int64_t today = today_of(settings);
        std::string error;
        const auto range = stats_range(call.req, today, settings, error);
        std::string body;
        // After a refused range the form still needs dates, so it falls back to the last 30 days;
        // the page then ends with the error and status 400, before any statistics are computed.
        const DayRange shown = range.value_or(DayRange{today - 29, today});
        body +=
            "<section><form class=\"row\" method=\"get\" action=\"/admin/stats\">"
            "<label>開始 <input type=\"date\" name=\"from\" value=\"" +
            day_text(shown.from) + "\"></label><label>終了 <input type=\"date\" name=\"to\" value=\"" +
            day_text(shown.to) +
            "\"></label><button type=\"submit\">表示</button>"
            "<a href=\"/admin/api/stats?from=" +
            day_text(shown.from) + "&amp;to=" + day_text(shown.to) + "\">JSON</a></form>";
        if (!range) body += "<div class=\"msg err\">" + html_escape(error) + "</div>";
        body += "<p class=\"muted\">日の区切り: UTC" + std::string(settings.utc_offset_minutes >= 0 ? "+" : "-") +
                num(std::abs(settings.utc_offset_minutes) / 60.0) + " 時間</p></section>\n";
        if (!range) return admin_page(400, admin_layout(call.session, "統計", body));

        // st is const, and operator[] on a const json does not insert a missing key but has
        // undefined behaviour. The keys read below therefore have to match what analytics_stats
        // writes, and the counts have to be numbers, since get<double> throws on null.
        const json st = analytics_stats(storage, shown.from, shown.to, today, settings);
        std::vector<std::string> labels;
        ChartSeries dau{"DAU", "#4f5d95", {}}, wau{"WAU", "#e07a5f", {}}, mau{"MAU", "#3d9970", {}};
        ChartSeries fresh{"新規", "#4f5d95", {}};
        ChartSeries granted{"付与", "#3d9970", {}}, spent{"消費", "#b23b3b", {}};
        ChartSeries shares{"シェア", "#e07a5f", {}}, ads{"広告表示", "#4f5d95", {}};
        for (const json& d : st["days"]) {
            // Drops the year and its dash, leaving month and day. Labels and values grow in the
            // same pass, which keeps index i on the same day in each list.
            labels.push_back(d["day"].get<std::string>().substr(5));
            dau.values.push_back(d["dau"].get<double>());
            wau.values.push_back(d["wau"].get<double>());
            mau.values.push_back(d["mau"].get<double>());
            fresh.values.push_back(d["new_players"].get<double>());
            granted.values.push_back(d["items_granted"].get<double>());
            spent.values.push_back(d["items_spent"].get<double>());
            shares.values.push_back(d["shares"].get<double>());
            ads.values.push_back(d["ad_impressions"].get<double>());
        }
        body += "<section><h2>アクティブ（DAU / WAU / MAU）</h2>" + svg_line_chart(labels, {dau, wau, mau}) +
                "</section>\n";
        body += "<section><h2>新規プレイヤー</h2>" + svg_bar_chart(labels, fresh.values, fresh.colour) + "</section>\n";

        std::vector<std::string> steps;
        std::vector<double> reached;
        for (const json& s : st["funnel"]["steps"]) {
            steps.push_back(std::to_string(s["step"].get<int>()));
            reached.push_back(s["players"].get<double>());
        }
        // Lap ends and epilogues join the story steps as two more bars; each label needs its value
        // pushed with it, or the later bars shift.
        steps.push_back("周回");
        reached.push_back(st["funnel"]["lap_ends"]["players"].get<double>());
        steps.push_back("エピローグ");
        reached.push_back(st["funnel"]["epilogues"]["players"].get<double>());
        body += "<section><h2>ストーリーの到達（プレイヤー数）</h2><p class=\"muted\">返答したプレイヤー " +
                num(st["funnel"]["players"].get<double>()) + " 人のうち、その段階（成功の正味の数）まで進んだ人数</p>" +
                svg_bar_chart(steps, reached, "#4f5d95") + "</section>\n";

        body +=
            "<section><h2>継続率（登録日ごと）</h2><div class=\"scroll\"><table><tr><th>登録日</th><th>人数</th>"
            "<th>1日後</th><th>7日後</th><th>30日後</th></tr>";
        for (const json& r : st["retention"]) {
            body += "<tr><td>" + r["cohort"].get<std::string>() + "</td><td>" + num(r["players"].get<double>()) +
                    "</td><td>" + percent(r["day1_rate"]) + "</td><td>" + percent(r["day7_rate"]) + "</td><td>" +
                    percent(r["day30_rate"]) + "</td></tr>";
        }
        body += "</table></div></section>\n";

        body +=
            "<section><h2>返答の成功率（ストーリーの項目ごと）</h2><div class=\"scroll\"><table><tr><th>項目 id</th>"
            "<th>返答</th><th>成功</th><th>成功率</th></tr>";
        for (const json& r : st["replies"]) {
            body += "<tr><td>" + html_escape(r["id"].get<std::string>()) + "</td><td>" +
                    num(r["replies"].get<double>()) + "</td><td>" + num(r["successes"].get<double>()) + "</td><td>" +
                    percent(r["success_rate"]) + "</td></tr>";
        }
        body += "</table></div></section>\n";

        body += "<section><h2>アイテム（付与と消費）</h2>" + svg_line_chart(labels, {granted, spent}) + "</section>\n";
        body += "<section><h2>シェアと広告表示</h2>" + svg_line_chart(labels, {shares, ads}) +
                "<div class=\"scroll\"><table><tr><th>シェアの種類</th><th>回数</th></tr>";
        // At the top level "shares" and "ad_impressions" are lists by type and by slot, while
        // inside a day the same names hold a single count, as charted above.
        for (const json& r : st["shares"]) {
            body += "<tr><td>" + html_escape(r["type"].get<std::string>()) + "</td><td>" +
                    num(r["count"].get<double>()) + "</td></tr>";
        }
        body += "</table><table><tr><th>広告枠</th><th>表示</th></tr>";
        for (const json& r : st["ad_impressions"]) {
            body += "<tr><td>" + html_escape(r["slot"].get<std::string>()) + "</td><td>" +
                    num(r["count"].get<double>()) + "</td></tr>";
        }
        body += "</table></div></section>\n";
        return admin_page(200, admin_layout(call.session, "統計", body));
    });
}

}  // namespace kumori::server
