// The head of a large text file through the read tool: `read` with limit 5 on a 512 MB log still
// counts every line for its notice. Target: at least 1 GB/s from the page cache (a 2 GB log in
// about two seconds), with memory that does not grow with the file.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tools/src/read.h"

namespace {

namespace fs = std::filesystem;

constexpr long long kFileBytes = 512LL << 20;

// A log of 100-byte lines, written once per run of the program.
fs::path large_log() {
    static const fs::path path = [] {
        std::string pattern = (fs::temp_directory_path() / "moxel-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return fs::path();
        const fs::path file = fs::path(pattern) / "big.log";
        std::string block;
        for (int i = 0; block.size() < (1 << 20); ++i) {
            std::string line = "2026-01-01T00:00:00Z INFO request " + std::to_string(i) + " ";
            line.resize(99, 'x');
            block += line + "\n";
        }
        block.resize(1 << 20);
        std::ofstream out(file, std::ios::binary);
        for (long long written = 0; written < kFileBytes; written += block.size())
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        return file;
    }();
    return path;
}

void BM_ReadHeadOfLargeText(benchmark::State& state) {
    const fs::path file = large_log();
    if (file.empty()) {
        state.SkipWithError("cannot create a temporary folder");
        return;
    }
    const moxel::ReadTool tool(file.parent_path());
    const moxel::Json arguments{{"path", "big.log"}, {"limit", 5}};
    for (auto _ : state) {
        auto result = tool.execute("bench", arguments, moxel::CancelToken(), {});
        if (!result) state.SkipWithError(result.error().c_str());
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(state.iterations() * kFileBytes);
}
BENCHMARK(BM_ReadHeadOfLargeText)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
