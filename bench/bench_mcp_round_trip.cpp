// tools/call round trips to a local MCP server that answers at once (the fake server of the
// tests). Targets: under 2 ms per call on average over 1,000 calls, and no growth in resident
// memory or open descriptors from one thousand calls to the next.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "bench/process_memory.h"
#include "tool-sources/src/mcp/mcp_servers.h"
#include "tool-sources/src/mcp/mcp_tool.h"

namespace {

namespace fs = std::filesystem;

using moxel::bench::resident_bytes;

double open_descriptors() {
    std::error_code error;
    double count = 0;
    for (auto it = fs::directory_iterator("/proc/self/fd", error);
         !error && it != fs::directory_iterator(); it.increment(error)) {
        ++count;
    }
    return count;
}

void call_many(const moxel::Tool& tool, int calls, benchmark::State& state) {
    const moxel::Json arguments{{"text", "ping"}};
    for (int i = 0; i < calls; ++i) {
        auto result = tool.execute("id", arguments, moxel::CancelToken(), moxel::ToolUpdateSink{});
        if (!result) {
            state.SkipWithError(result.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(result);
    }
}

void BM_McpToolsCallRoundTrip(benchmark::State& state) {
    const std::map<std::string, moxel::McpServerConfig> servers{
        {"bench", moxel::McpServerConfig{MOXEL_FAKE_MCP_SERVER, {}, {}}}};
    const auto tools = moxel::load_mcp_tools(servers);
    if (tools.empty()) {
        state.SkipWithError("the fake MCP server did not start");
        return;
    }
    const moxel::Tool& echo = *tools.front();
    // Warm up: the first thousand calls settle the allocator and the buffers.
    call_many(echo, 1000, state);
    const double rss_before = resident_bytes();
    const double fds_before = open_descriptors();
    double seconds = 0;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        call_many(echo, 1000, state);
        seconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
    const double calls = static_cast<double>(state.iterations()) * 1000;
    state.counters["calls"] = calls;
    state.counters["ms_per_call"] = seconds * 1000 / calls;
    state.counters["rss_growth_kb"] = (resident_bytes() - rss_before) / 1024;
    state.counters["fd_growth"] = open_descriptors() - fds_before;
}
BENCHMARK(BM_McpToolsCallRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
