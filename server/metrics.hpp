// The server's counters for /metrics: plain relaxed atomics bumped on the hot path,
// read only when the text is made. Every counter has one copy per shard, and a thread
// keeps to its shard, so threads counting at once seldom touch the same cache line;
// the text sums the shards. Endpoints are a fixed table of labels (their index is the
// caller's), statuses a fixed list plus "other", so the series stay few whatever
// requests come in.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kumori::server {

inline constexpr std::size_t kMetricShards = 16;
// The calling thread's shard, below kMetricShards.
std::size_t metric_shard();

// A Prometheus histogram with fixed upper bounds; observe() is lock-free.
class Histogram {
public:
    explicit Histogram(std::span<const double> bounds);
    void observe(double value);
    // The series lines (_bucket, _sum, _count) of `name`, with `labels` ("a=\"b\"" or "") before le.
    void render(std::string& out, std::string_view name, std::string_view labels) const;

private:
    std::vector<double> bounds_;
    std::size_t stride_;  // per shard: one count per bound, then +Inf, then the sum in millionths; whole lines
    std::vector<std::atomic<std::uint64_t>> cells_;
};

// What the owners of sockets and databases report when the text is made.
struct Gauges {
    std::int64_t connections = -1;  // open connections of the game's listener (-1: unknown)
    std::int64_t admin_connections = -1;
    std::int64_t db_pool_open = -1;     // database connections open (in use or idle)
    std::int64_t db_pool_idle = -1;     // of them idle
    std::int64_t db_pool_limit = -1;    // the most the pool opens
    std::int64_t db_writer_queue = -1;  // writes waiting for the writer
};

class Metrics {
public:
    // labels: the endpoint labels, in the order of the indices callers pass.
    explicit Metrics(std::vector<std::string> endpoint_labels);

    std::size_t endpoint_count() const { return labels_.size(); }
    // The index of a label, or the last one ("other") when unknown.
    std::size_t endpoint(std::string_view label) const;
    const std::string& label(std::size_t endpoint) const { return labels_[endpoint]; }

    // An answered request: its endpoint, status and how long its answer took.
    void answered(std::size_t endpoint, int status, double seconds);
    // A request the HTTP layer refused before any handler saw it.
    void refused(std::size_t endpoint, int status);
    void call_started() { in_flight_[metric_shard() * kLine].fetch_add(1, std::memory_order_relaxed); }
    void call_ended() { in_flight_[metric_shard() * kLine].fetch_sub(1, std::memory_order_relaxed); }

    // One group commit of the database writer: how many writes, how long its commit and flush took.
    void group_committed(std::size_t writes, double seconds);
    // Events the analytics call stored (a repeated batch counts nothing).
    void events_stored(std::size_t n) { events_.fetch_add(n, std::memory_order_relaxed); }

    // The whole text in Prometheus's exposition format (text/plain; version=0.0.4).
    std::string render(const Gauges& gauges) const;

    static constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";

private:
    static constexpr std::array<int, 20> kStatuses = {200, 204, 206, 301, 302, 304, 400, 401, 403, 404,
                                                      405, 409, 413, 415, 416, 429, 431, 500, 503, 504};
    static constexpr std::size_t kStatusSlots = kStatuses.size() + 1;  // then "other"
    static std::size_t status_slot(int status);

    std::vector<std::string> labels_;
    static constexpr std::size_t kLine = 8;  // counters in a cache line
    std::size_t request_stride_ = 0;         // per shard: endpoint * kStatusSlots + status slot, whole lines
    std::vector<std::atomic<std::uint64_t>> requests_;
    std::deque<Histogram> latency_;                     // per endpoint
    std::vector<std::atomic<std::int64_t>> in_flight_;  // one line per shard
    Histogram group_size_;
    Histogram group_seconds_;
    std::atomic<std::uint64_t> events_{0};
    std::chrono::system_clock::time_point started_ = std::chrono::system_clock::now();
};

// The process's group-commit observer: the storage reports there, the server renders it.
// The latest server made is the observer; it lets go when it goes.
void set_commit_observer(Metrics* metrics);
void release_commit_observer(Metrics* metrics);
void observe_group_commit(std::size_t writes, double seconds);

// This process's CPU time, memory, open files and threads, in Prometheus's process_* names.
void render_process_metrics(std::string& out);

}  // namespace kumori::server
