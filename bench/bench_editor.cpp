// The prompt editor with 1 MiB of pasted text: each typed key (one undo snapshot and one insertion)
// should stay around a millisecond, and the undo history within its 32 MiB bound.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/process_memory.h"
#include "tui/src/editor/editor.h"

namespace {

using moxel::bench::peak_rss_mb;
using moxel::bench::reset_peak_rss;

void BM_EditorKeyWithOneMebibyteOfText(benchmark::State& state) {
    reset_peak_rss();
    moxel::Editor editor;
    editor.insert_text(std::string(std::size_t{1} << 20, 'p') + "\n");
    for (auto _ : state) editor.insert_text("k");
    state.counters["undo_steps"] = static_cast<double>(editor.undo.size());
    state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_EditorKeyWithOneMebibyteOfText)->Unit(benchmark::kMillisecond)->Iterations(256);

}  // namespace
