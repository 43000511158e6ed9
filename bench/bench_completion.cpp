// Tab completion in a working folder of 10,000 entries: reading the folder, matching, sorting and
// keeping the first 20 should take under 50 ms.
#include <benchmark/benchmark.h>

#include <string>

#include "cli/src/modes/interactive/overlays/completion.h"
#include "platform/testing/temp_dir.h"

namespace {

void BM_TabCompletionInALargeFolder(benchmark::State& state) {
    moxel::testing::TempDir folder;
    for (int i = 0; i < 10000; ++i) {
        const std::string name = "entry_" + std::to_string((i * 7919) % 10000);
        if (i % 10 == 0) {
            folder.mkdir(name);
        } else {
            folder.write(name + ".txt", "");
        }
    }
    // Every entry matches: the whole folder is sorted and cut to 20.
    for (auto _ : state) {
        auto popup = moxel::compute_completions("look at entry_", folder.path());
        if (!popup || popup->items.size() != 20) state.SkipWithError("expected 20 items");
        benchmark::DoNotOptimize(popup);
    }
}
BENCHMARK(BM_TabCompletionInALargeFolder)->Unit(benchmark::kMillisecond);

}  // namespace
