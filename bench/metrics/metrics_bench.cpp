// What counting a call costs the server's hot path: one answered call into the counters (its endpoint, status
// and latency histogram), alone and from 8 threads at once; a request log that writes nothing; and making the
// whole /metrics text.
#include "metrics.hpp"
#include "request_log.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using kumori::server::Metrics;

std::vector<std::string> labels() {
    std::vector<std::string> l;
    for (int i = 0; i < 20; ++i) l.push_back("call" + std::to_string(i) + ".php");
    l.push_back("other");
    return l;
}

Metrics& shared() {
    static Metrics m(labels());
    return m;
}

void BM_CallCounted(benchmark::State& state) {
    Metrics& m = shared();
    std::size_t i = static_cast<std::size_t>(state.thread_index());
    for (auto _ : state) {
        m.call_started();
        m.answered(i % 20, 200, 0.0004);
        m.call_ended();
        ++i;
    }
}
BENCHMARK(BM_CallCounted)->Threads(1)->Threads(8)->UseRealTime();

void BM_RequestLogOff(benchmark::State& state) {
    kumori::server::RequestLog log("");
    for (auto _ : state) log.write({"POST", "user/init.php", 200, 0.0004, "uid"});
}
BENCHMARK(BM_RequestLogOff);

void BM_MetricsText(benchmark::State& state) {
    Metrics& m = shared();
    for (int e = 0; e < 20; ++e) m.answered(static_cast<std::size_t>(e), 200, 0.001 * e);
    kumori::server::Gauges g;
    g.connections = 10;
    for (auto _ : state) benchmark::DoNotOptimize(m.render(g));
}
BENCHMARK(BM_MetricsText)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
