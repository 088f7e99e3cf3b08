/*
 * Counts what the server does and writes it out in the Prometheus text format. Counters are split
 * into shards: each thread adds to the shard metric_shard gives it, with relaxed atomics and no
 * lock, and rendering sums the shards. A Histogram keeps its buckets and its sum in one such
 * array, and Metrics combines histograms with request counters by endpoint and status. The
 * database side has no Metrics at hand, so it reports through a global pointer that must be set
 * first. Values are read while others are still counting, so one rendering isn't a snapshot of a
 * single moment.
 */
#include "metrics.hpp"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace kumori::server {

namespace {

// Upper bounds in seconds. Each of these tables must stay in ascending order, because observe
// searches them by halves; anything above the last bound lands in the +Inf bucket.
constexpr std::array<double, 14> kLatencyBounds = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                   0.1,    0.25,  0.5,    1,     2.5,  5,     10};
constexpr std::array<double, 12> kGroupSizeBounds = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 4096};
constexpr std::array<double, 13> kFlushBounds = {0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01,
                                                 0.025,  0.05,    0.1,    0.25,  0.5,    1};

// Seventeen significant digits are enough to read back the same double, at the price of longer
// text: 0.25 stays 0.25, but 0.1 is written as 0.10000000000000001, also in a bucket's le label.
std::string number(double v) {
    if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// Belongs once before all samples of a metric, so callers write it outside their loops, and
// Histogram::render leaves it to them.
void head(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
    out.append("# HELP ").append(name).append(" ").append(help).append("\n");
    out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

// The labels go in as they are, without the braces; a value that may hold quotes, backslashes or
// line breaks must have passed through escaped first.
void sample(std::string& out, std::string_view name, std::string_view labels, const std::string& value) {
    out.append(name);
    if (!labels.empty()) out.append("{").append(labels).append("}");
    out.append(" ").append(value).append("\n");
}

// A label value as the text format writes it.
std::string escaped(std::string_view v) {
    std::string out;
    for (char c : v) {
        if (c == '\\' || c == '"') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

// Null while nobody observes; group commits are then not counted.
std::atomic<Metrics*> g_commit_observer{nullptr};

// Rounds up to a multiple of eight: 16 stays 16, 17 becomes 24. With counters of 8 bytes each, a
// shard then spans whole 64-byte cache lines, which limits how often threads on different shards
// contend for one line.
constexpr std::size_t whole_lines(std::size_t n) { return (n + 7) / 8 * 8; }

}  // namespace

// Each thread draws a number on its first call and keeps it, so threads are dealt out to the
// shards in turn. With more threads than shards some share one, which is why the counters are
// atomic all the same.
std::size_t metric_shard() {
    static std::atomic<std::size_t> next{0};
    thread_local const std::size_t shard = next.fetch_add(1, std::memory_order_relaxed) % kMetricShards;
    return shard;
}

// A shard holds one cell per bound, then the +Inf cell, then the sum, hence the two extra cells:
// 14 bounds need 16. cells_ is sized from stride_, so stride_ must be declared before it in the
// class.
Histogram::Histogram(std::span<const double> bounds)
    : bounds_(bounds.begin(), bounds.end()), stride_(whole_lines(bounds.size() + 2)), cells_(stride_ * kMetricShards) {}

void Histogram::observe(double value) {
    // Finds the first bound not below the value, so a bound belongs to its own bucket: with the
    // latency bounds, 0.005 counts under 0.005 and 0.006 under 0.01. Past the last bound the index
    // equals bounds_.size(), the +Inf cell.
    const auto it = std::lower_bound(bounds_.begin(), bounds_.end(), value);
    const std::size_t base = metric_shard() * stride_;
    cells_[base + static_cast<std::size_t>(it - bounds_.begin())].fetch_add(1, std::memory_order_relaxed);
    // The sum is kept as whole millionths so that an integer add is enough: 0.0025 adds 2500. The
    // 0.5 rounds to the nearest, and a negative value adds nothing here though it is still counted
    // in the first bucket.
    cells_[base + bounds_.size() + 1].fetch_add(static_cast<std::uint64_t>(std::max(0.0, value) * 1e6 + 0.5),
                                                std::memory_order_relaxed);
}

void Histogram::render(std::string& out, std::string_view name, std::string_view labels) const {
    const std::string bucket = std::string(name) + "_bucket";
    const std::string sep = labels.empty() ? "" : ",";
    auto summed = [this](std::size_t cell) {
        std::uint64_t n = 0;
        for (std::size_t shard = 0; shard < kMetricShards; ++shard) {
            n += cells_[shard * stride_ + cell].load(std::memory_order_relaxed);
        }
        return n;
    };
    // The cells hold separate counts, but the format wants each bucket to include all smaller
    // ones: cells 3, 2, 1 are written as 3, 5, 6.
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i <= bounds_.size(); ++i) {
        cumulative += summed(i);
        const std::string le = i < bounds_.size() ? number(bounds_[i]) : "+Inf";
        sample(out, bucket, std::string(labels) + sep + "le=\"" + le + "\"", std::to_string(cumulative));
    }
    sample(out, std::string(name) + "_sum", labels, number(static_cast<double>(summed(bounds_.size() + 1)) / 1e6));
    // Uses the running total rather than reading the cells again, so the count equals the +Inf
    // bucket even while other threads go on observing.
    sample(out, std::string(name) + "_count", labels, std::to_string(cumulative));
}

// The stride is worked out before the body may append "other", so it leaves room for one label
// more. It also relies on labels_ and request_stride_ being declared before the members computed
// from them.
Metrics::Metrics(std::vector<std::string> endpoint_labels)
    : labels_(std::move(endpoint_labels)),
      request_stride_(whole_lines((labels_.size() + 1) * kStatusSlots)),
      requests_(request_stride_ * kMetricShards),
      in_flight_(kLine * kMetricShards),
      group_size_(kGroupSizeBounds),
      group_seconds_(kFlushBounds) {
    // "other" must be last, since endpoint and the clamps in answered and refused use the last
    // index as the catch-all. The latency histograms are made after it, one for each label at the
    // same index.
    if (labels_.empty() || labels_.back() != "other") labels_.push_back("other");
    for (std::size_t i = 0; i < labels_.size(); ++i) latency_.emplace_back(kLatencyBounds);
}

// An unknown label gets the last index, which is "other"; callers never have to handle a failure.
std::size_t Metrics::endpoint(std::string_view label) const {
    for (std::size_t i = 0; i < labels_.size(); ++i) {
        if (labels_[i] == label) return i;
    }
    return labels_.size() - 1;
}

// Statuses outside the table share the slot after its end, so kStatusSlots has to be at least one
// more than the table's size.
std::size_t Metrics::status_slot(int status) {
    for (std::size_t i = 0; i < kStatuses.size(); ++i) {
        if (kStatuses[i] == status) return i;
    }
    return kStatuses.size();
}

void Metrics::answered(std::size_t endpoint, int status, double seconds) {
    // An index past the end is counted as "other" instead of reaching into another shard's cells.
    endpoint = std::min(endpoint, labels_.size() - 1);
    requests_[metric_shard() * request_stride_ + endpoint * kStatusSlots + status_slot(status)].fetch_add(
        1, std::memory_order_relaxed);
    latency_[endpoint].observe(seconds);
}

// Counts the request without a latency, so the requests counter can be higher than the count of
// the duration histogram for the same endpoint.
void Metrics::refused(std::size_t endpoint, int status) {
    endpoint = std::min(endpoint, labels_.size() - 1);
    requests_[metric_shard() * request_stride_ + endpoint * kStatusSlots + status_slot(status)].fetch_add(
        1, std::memory_order_relaxed);
}

void Metrics::group_committed(std::size_t writes, double seconds) {
    group_size_.observe(static_cast<double>(writes));
    group_seconds_.observe(seconds);
}

std::string Metrics::render(const Gauges& g) const {
    std::string out;
    out.reserve(64 * 1024);
    head(out, "kumori_http_requests_total", "counter", "Requests answered, by endpoint and status.");
    for (std::size_t e = 0; e < labels_.size(); ++e) {
        for (std::size_t s = 0; s < kStatusSlots; ++s) {
            std::uint64_t n = 0;
            for (std::size_t shard = 0; shard < kMetricShards; ++shard) {
                n += requests_[shard * request_stride_ + e * kStatusSlots + s].load(std::memory_order_relaxed);
            }
            // Combinations that never occurred are left out, which keeps the text short; a series
            // first appears with its first request.
            if (n == 0) continue;
            const std::string status = s < kStatuses.size() ? std::to_string(kStatuses[s]) : "other";
            sample(out, "kumori_http_requests_total",
                   "endpoint=\"" + escaped(labels_[e]) + "\",status=\"" + status + "\"", std::to_string(n));
        }
    }
    head(out, "kumori_http_request_duration_seconds", "histogram",
         "Time from a request read to its answer made, by endpoint.");
    for (std::size_t e = 0; e < labels_.size(); ++e) {
        latency_[e].render(out, "kumori_http_request_duration_seconds", "endpoint=\"" + escaped(labels_[e]) + "\"");
    }
    head(out, "kumori_http_requests_in_flight", "gauge", "Requests whose answer is being made.");
    // Signed, so that a shard holding a negative part still adds up rightly with the others; only
    // the total is shown.
    std::int64_t in_flight = 0;
    for (std::size_t shard = 0; shard < kMetricShards; ++shard) {
        in_flight += in_flight_[shard * kLine].load(std::memory_order_relaxed);
    }
    sample(out, "kumori_http_requests_in_flight", "", std::to_string(in_flight));
    // A negative gauge means that there is no value, and its metric is then left out rather than
    // written as 0. The heading appears when at least one of the two listeners has a value.
    if (g.connections >= 0 || g.admin_connections >= 0) {
        head(out, "kumori_http_connections", "gauge", "Open client connections, by listener.");
        if (g.connections >= 0)
            sample(out, "kumori_http_connections", "listener=\"game\"", std::to_string(g.connections));
        if (g.admin_connections >= 0) {
            sample(out, "kumori_http_connections", "listener=\"admin\"", std::to_string(g.admin_connections));
        }
    }
    if (g.db_pool_open >= 0) {
        head(out, "kumori_db_pool_connections", "gauge", "Database connections of this process, by state.");
        sample(out, "kumori_db_pool_connections", "state=\"idle\"",
               std::to_string(std::max<std::int64_t>(0, g.db_pool_idle)));
        // Connections in use are the open ones less the idle ones: 8 open and 3 idle give 5.
        // Should idle exceed open, 0 is written, not a negative number.
        sample(out, "kumori_db_pool_connections", "state=\"in_use\"",
               std::to_string(std::max<std::int64_t>(0, g.db_pool_open - g.db_pool_idle)));
    }
    if (g.db_pool_limit >= 0) {
        head(out, "kumori_db_pool_max_connections", "gauge", "The most database connections the pool opens.");
        sample(out, "kumori_db_pool_max_connections", "", std::to_string(g.db_pool_limit));
    }
    if (g.db_writer_queue >= 0) {
        head(out, "kumori_db_writer_queue_length", "gauge", "Writes waiting for the database writer.");
        sample(out, "kumori_db_writer_queue_length", "", std::to_string(g.db_writer_queue));
    }
    head(out, "kumori_db_group_commit_writes", "histogram", "Writes committed together in one transaction.");
    group_size_.render(out, "kumori_db_group_commit_writes", "");
    head(out, "kumori_db_group_commit_duration_seconds", "histogram",
         "Time to run and commit one group of writes, its flush to disk included.");
    group_seconds_.render(out, "kumori_db_group_commit_duration_seconds", "");
    head(out, "kumori_analytics_events_stored_total", "counter", "Analytics events stored.");
    sample(out, "kumori_analytics_events_stored_total", "", std::to_string(events_.load(std::memory_order_relaxed)));
    render_process_metrics(out);
    return out;
}

// The release store pairs with the acquire load in observe_group_commit: a thread that sees the
// pointer also sees the finished object behind it.
void set_commit_observer(Metrics* metrics) { g_commit_observer.store(metrics, std::memory_order_release); }

// Clears the pointer only if it still names this object, so a Metrics registered later isn't
// unhooked by an earlier one. It doesn't wait for a call that has already loaded the pointer, so
// commits must have ended before the object is destroyed.
void release_commit_observer(Metrics* metrics) {
    g_commit_observer.compare_exchange_strong(metrics, nullptr, std::memory_order_acq_rel);
}

void observe_group_commit(std::size_t writes, double seconds) {
    if (Metrics* m = g_commit_observer.load(std::memory_order_acquire)) m->group_committed(writes, seconds);
}

void render_process_metrics(std::string& out) {
    // /proc/self/stat: utime and stime (fields 14, 15) and starttime (22) in clock ticks, vsize (23) in bytes,
    // rss (24) in pages, num_threads (20). The command name (field 2) may hold spaces: read after its ')'.
    std::ifstream stat_file("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
    // The last parenthesis is searched for because the name may contain one itself.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return;
    std::istringstream rest(stat.substr(close + 2));
    std::vector<std::string> f;  // f[0] is field 3
    for (std::string w; rest >> w;) f.push_back(w);
    // Field 24 is the highest one used and sits at index 21, so 22 entries are needed; with fewer,
    // no process metrics are written.
    if (f.size() < 22) return;
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    const double page = static_cast<double>(sysconf(_SC_PAGESIZE));
    // Takes the field numbers of the proc manual, counted from 1: field 14 is f[11].
    auto field = [&](int n) { return std::stod(f[static_cast<std::size_t>(n - 3)]); };
    double boot = 0;
    {
        std::ifstream proc_stat("/proc/stat");
        for (std::string line; std::getline(proc_stat, line);) {
            if (line.rfind("btime ", 0) == 0) boot = std::stod(line.substr(6));
        }
    }
    std::size_t fds = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (const dirent* e = readdir(d)) {
            if (e->d_name[0] != '.') ++fds;
        }
        closedir(d);
        if (fds > 0) --fds;  // the listing's own
    }
    head(out, "process_cpu_seconds_total", "counter", "User and system CPU time spent, in seconds.");
    // Ticks divided by ticks per second: 250 user and 50 system ticks at 100 a second give 3
    // seconds.
    sample(out, "process_cpu_seconds_total", "", number((field(14) + field(15)) / ticks));
    head(out, "process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
    sample(out, "process_resident_memory_bytes", "", number(field(24) * page));
    head(out, "process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.");
    sample(out, "process_virtual_memory_bytes", "", number(field(23)));
    head(out, "process_open_fds", "gauge", "Open file descriptors.");
    sample(out, "process_open_fds", "", std::to_string(fds));
    head(out, "process_threads", "gauge", "Threads of the process.");
    sample(out, "process_threads", "", number(field(20)));
    head(out, "process_start_time_seconds", "gauge", "Start time of the process since the epoch, in seconds.");
    // The start is counted in ticks since boot, so the boot time from the btime line is added to
    // place it on the epoch's scale.
    sample(out, "process_start_time_seconds", "", number(boot + field(22) / ticks));
}

}  // namespace kumori::server
