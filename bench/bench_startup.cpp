// Start-up cost of the executable: `moxel --version` as a whole process, beside /bin/true as the
// floor that process creation itself costs on this machine.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/child_cost.h"

namespace {

using moxel::bench::ChildCost;

void run_process(benchmark::State& state, const std::string& program,
                 const std::vector<std::string>& args) {
    long peak_kib = 0;
    double cpu_ms = 0.0;
    for (auto _ : state) {
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), args.begin(), args.end());
        const ChildCost cost = moxel::bench::run_child(std::move(argv));
        if (cost.peak_kib < 0) {
            state.SkipWithError(("cannot run " + program).c_str());
            return;
        }
        peak_kib = std::max(peak_kib, cost.peak_kib);
        cpu_ms += cost.cpu_ms;
    }
    // Wall time includes waiting for a busy machine; the child's own CPU time does not.
    state.counters["peak_rss_MiB"] = static_cast<double>(peak_kib) / 1024.0;
    state.counters["child_cpu_ms"] = benchmark::Counter(cpu_ms, benchmark::Counter::kAvgIterations);
}

void BM_BinTrue(benchmark::State& state) { run_process(state, "/bin/true", {}); }
void BM_MoxelVersion(benchmark::State& state) { run_process(state, MOXEL_BINARY, {"--version"}); }

BENCHMARK(BM_BinTrue)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_MoxelVersion)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace
