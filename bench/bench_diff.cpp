// The edit tool's patch: a diff of two 20,000-line files with 1% of lines changed should take
// under 50 ms; two unrelated 10,000-line files under 2 s and 50 MB.
#include <benchmark/benchmark.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/process_memory.h"
#include "platform/src/diff.h"

namespace {

// Repeatable for a given seed, because std::mt19937 yields the same sequence everywhere. The index
// i in the text makes the lines of one file all distinct, and two seeds give an equal line only
// where the same index also drew the same number out of 100,000.
std::vector<std::string> code_like_lines(int count, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::string> lines;
    lines.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        lines.push_back("    value_" + std::to_string(random() % 100000) + " = compute(" +
                        std::to_string(i) + ");\n");
    return lines;
}

// Adds no separators: the lines already end with their own line feed.
std::string join(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line;
    return text;
}

using moxel::bench::peak_rss_mb;
using moxel::bench::reset_peak_rss;

void BM_DiffOnePercentChanged(benchmark::State& state) {
    std::vector<std::string> lines = code_like_lines(20000, 1);
    const std::string old_text = join(lines);
    std::mt19937 random(2);
    // 200 draws over 20,000 lines give the 1%. An index drawn twice is overwritten by the later
    // text, so slightly fewer than 200 lines may differ; the line count stays the same.
    for (int i = 0; i < 200; ++i)
        lines[random() % lines.size()] = "    changed_" + std::to_string(i) + "();\n";
    const std::string new_text = join(lines);
    for (auto _ : state)
        benchmark::DoNotOptimize(moxel::unified_diff(old_text, new_text, "a", "b"));
}
BENCHMARK(BM_DiffOnePercentChanged)->Unit(benchmark::kMillisecond);

void BM_DiffUnrelatedFiles(benchmark::State& state) {
    const std::string old_text = join(code_like_lines(10000, 3));
    const std::string new_text = join(code_like_lines(10000, 4));
    // Comes after both texts are built, so that the line vectors, already freed by then, don't set
    // the peak. The two texts themselves are still held and do count.
    reset_peak_rss();
    for (auto _ : state)
        benchmark::DoNotOptimize(moxel::unified_diff(old_text, new_text, "a", "b"));
    state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_DiffUnrelatedFiles)->Unit(benchmark::kMillisecond);

// Unrelated files made of the same few lines (braces, blanks, returns): nothing can be set aside
// early, the whole search runs.
void BM_DiffUnrelatedFilesOfCommonLines(benchmark::State& state) {
    const char* const kCommon[] = {
        "}\n",          "\n",    "    return result;\n", "{\n", "  // ...\n",
        "    break;\n", "  }\n", "#include <vector>\n"};
    std::mt19937 random(5);
    std::string old_text, new_text;
    for (int i = 0; i < 10000; ++i) old_text += kCommon[random() % 8];
    // Goes on with the same generator, so this text gets another order of the same eight lines
    // than the first one.
    for (int i = 0; i < 10000; ++i) new_text += kCommon[random() % 8];
    reset_peak_rss();
    for (auto _ : state)
        benchmark::DoNotOptimize(moxel::unified_diff(old_text, new_text, "a", "b"));
    state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_DiffUnrelatedFilesOfCommonLines)->Unit(benchmark::kMillisecond);

}  // namespace
