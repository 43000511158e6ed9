// Session files: opening a large session and rebuilding its context, the peak memory of opening a
// file of blank lines, rebuilding the context of a long chain, and listing a folder of many
// sessions.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/child_cost.h"
#include "session/src/session_entry_write.h"
#include "session/src/session_file.h"
#include "session/src/session_listing.h"

namespace moxel {
namespace {

namespace fs = std::filesystem;

fs::path make_temp_dir() {
    std::string pattern = (fs::temp_directory_path() / "moxel-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    return pattern;
}

// Text like a tool's output: lines of code with quotes, tabs and the odd non-ASCII character.
std::string tool_output(std::size_t bytes, int seed) {
    std::string out;
    out.reserve(bytes + 100);
    int line = 0;
    while (out.size() < bytes)
        out += "\tconst auto value_" + std::to_string(seed) + "_" + std::to_string(line++) +
               " = compute(\"input\", 42); // résumé of the step\n";
    return out;
}

// A chain: user, then assistant with a tool call and a tool result carrying `output_bytes`.
fs::path write_session(const fs::path& folder, int turns, std::size_t output_bytes) {
    SessionFile session = SessionFile::create(folder, "/home/me/project");
    for (int turn = 0; turn < turns; ++turn) {
        (void)session.append_message(
            UserMessage{{ContentBlock::text("please look at file " + std::to_string(turn))}, turn});
        AssistantMessage reply;
        reply.content = {ContentBlock::text("Reading it."),
                         ToolCall{"call_" + std::to_string(turn), "read",
                                  Json{{"path", "src/file.cpp"}}, std::nullopt}};
        reply.api = "anthropic-messages";
        reply.provider = "anthropic";
        reply.model = "claude";
        reply.stop_reason = StopReason::ToolUse;
        (void)session.append_message(reply);
        (void)session.append_message(
            ToolResultMessage{"call_" + std::to_string(turn),
                              "read",
                              {ContentBlock::text(tool_output(output_bytes, turn))},
                              std::nullopt,
                              false,
                              turn});
    }
    return session.path();
}

void BM_OpenLargeSessionAndBuildContext(benchmark::State& state) {
    const fs::path folder = make_temp_dir();
    // 1,667 turns of three entries: 5,000 entries, about 50 MB.
    const fs::path path = write_session(folder, 1667, 30'000);
    state.counters["MB"] = static_cast<double>(fs::file_size(path)) / 1e6;
    for (auto _ : state) {
        auto session = SessionFile::open(path);
        if (!session) std::abort();
        benchmark::DoNotOptimize(session->build_context());
    }
    fs::remove_all(folder);
}
BENCHMARK(BM_OpenLargeSessionAndBuildContext)->Unit(benchmark::kMillisecond)->UseRealTime();

// The executable measured: this build's, or another build's named by MOXEL_BENCH_BINARY (to set
// figures of an earlier version beside these).
std::string moxel_binary() {
    const char* chosen = std::getenv("MOXEL_BENCH_BINARY");
    return chosen && *chosen ? chosen : MOXEL_BINARY;
}

// Peak memory of `moxel --session F --tree` for a 2 MB file of a header and 2,000,000 blank
// lines: what opening costs when the file holds next to nothing.
void BM_OpenBlankLineSessionPeakMemory(benchmark::State& state) {
    const fs::path folder = make_temp_dir();
    const fs::path path = folder / "blank.jsonl";
    {
        std::ofstream out(path, std::ios::binary);
        out << R"({"type":"session","version":3,"id":"s","timestamp":"t","cwd":"/"})" << '\n'
            << std::string(2'000'000, '\n');
    }
    state.counters["file_MB"] = static_cast<double>(fs::file_size(path)) / 1e6;
    std::vector<std::string> env{"HOME=" + folder.string(),
                                 "MOXEL_CONFIG_DIR=" + (folder / "config").string()};
    long peak_kib = 0;
    for (auto _ : state) {
        const moxel::bench::ChildCost cost = moxel::bench::run_child(
            {moxel_binary(), "--session", path.string(), "--tree"}, env, folder.string());
        if (cost.peak_kib < 0) {
            state.SkipWithError("moxel --session --tree failed");
            break;
        }
        peak_kib = std::max(peak_kib, cost.peak_kib);
    }
    state.counters["peak_rss_MB"] = static_cast<double>(peak_kib) / 1024.0;
    fs::remove_all(folder);
}
BENCHMARK(BM_OpenBlankLineSessionPeakMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BuildContextOfLongChain(benchmark::State& state) {
    const fs::path folder = make_temp_dir();
    SessionFile session = SessionFile::create(folder, "/p");
    for (int i = 0; i < 20'000; ++i)
        (void)session.append_message(
            UserMessage{{ContentBlock::text("message " + std::to_string(i))}, i});
    for (auto _ : state) benchmark::DoNotOptimize(session.build_context());
    fs::remove_all(folder);
}
BENCHMARK(BM_BuildContextOfLongChain)->Unit(benchmark::kMillisecond);

void BM_ListManySessions(benchmark::State& state) {
    const fs::path folder = make_temp_dir();
    const fs::path source = write_session(folder / "source", 2, 9'000);  // about 20 KB
    const fs::path listed = folder / "listed";
    fs::create_directories(listed);
    for (int i = 0; i < 10'000; ++i) fs::copy_file(source, listed / (std::to_string(i) + ".jsonl"));
    state.counters["file_KB"] = static_cast<double>(fs::file_size(source)) / 1e3;
    for (auto _ : state) {
        auto rows = summarize_sessions_in_dir(listed);
        if (rows.size() != 10'000) std::abort();
        benchmark::DoNotOptimize(rows);
    }
    fs::remove_all(folder);
}
BENCHMARK(BM_ListManySessions)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace moxel
