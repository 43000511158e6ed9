// A command that prints a flood of output through the bash tool: `yes | head -c 1G`.
// Targets: resident memory stays under 30 MB above the start, at least 200 MB/s, and at most
// 10 progress updates a second.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "bench/process_memory.h"
#include "tools/src/bash.h"

namespace {

namespace fs = std::filesystem;

using moxel::bench::resident_bytes;

// Runs `command`, which prints `bytes` bytes, through the bash tool.
void run_flood(benchmark::State& state, const std::string& command, long long bytes) {
    // The saved full output goes to a folder of our own.
    std::string pattern = (fs::temp_directory_path() / "moxel-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        state.SkipWithError("cannot create a temporary folder");
        return;
    }
    const char* previous_tmpdir = ::getenv("TMPDIR");
    const std::optional<std::string> saved_tmpdir =
        previous_tmpdir ? std::optional<std::string>(previous_tmpdir) : std::nullopt;
    ::setenv("TMPDIR", pattern.c_str(), 1);
    const moxel::Json arguments{{"command", command}};

    double start_rss = resident_bytes();
    double peak_rss_growth = 0;
    double updates = 0;
    double seconds = 0;
    for (auto _ : state) {
        auto started = std::chrono::steady_clock::now();
        auto result = moxel::run_bash(
            fs::current_path(), arguments, moxel::CancelToken(), [&](const std::string&) {
                ++updates;
                peak_rss_growth = std::max(peak_rss_growth, resident_bytes() - start_rss);
            });
        seconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (!result) state.SkipWithError(result.error().c_str());
        benchmark::DoNotOptimize(result);
    }
    peak_rss_growth = std::max(peak_rss_growth, resident_bytes() - start_rss);
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["rss_growth_MB"] = peak_rss_growth / (1024.0 * 1024.0);
    state.counters["updates_per_s"] = seconds > 0 ? updates / seconds : 0;
    state.counters["MB_per_s"] =
        seconds > 0 ? static_cast<double>(state.iterations() * bytes) / seconds / 1e6 : 0;

    if (saved_tmpdir) {
        ::setenv("TMPDIR", saved_tmpdir->c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
    std::error_code error;
    fs::remove_all(pattern, error);
}
void BM_BashToolFlood(benchmark::State& state) {
    const long long bytes = state.range(0);
    run_flood(state, "yes | head -c " + std::to_string(bytes), bytes);
}
BENCHMARK(BM_BashToolFlood)
    ->Arg(1LL << 30)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Output that changes all the time, so that every tick has something new to report.
void BM_BashToolChangingOutput(benchmark::State& state) {
    // The numbers 1 to 20,000,000, one per line.
    run_flood(state, "seq 1 20000000", 168888897);
}
BENCHMARK(BM_BashToolChangingOutput)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
