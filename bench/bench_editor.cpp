// The prompt editor holding 1 KiB, 1 MiB and 10 MiB of pasted text (one line): a typed key (one
// undo step and one insertion) must cost the same whatever the text's size, and the undo history
// must not copy the text.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/process_memory.h"
#include "tui/src/editor/editor.h"

namespace {

using moxel::bench::peak_rss_mb;
using moxel::bench::reset_peak_rss;

void BM_EditorKeyAfterPaste(benchmark::State& state) {
    reset_peak_rss();
    moxel::Editor editor;
    editor.insert_text(std::string(static_cast<std::size_t>(state.range(0)), 'p'));
    for (auto _ : state) editor.insert_text("k");
    state.counters["undo_steps"] = static_cast<double>(editor.undo.size());
    state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_EditorKeyAfterPaste)
    ->Arg(1 << 10)
    ->Arg(1 << 20)
    ->Arg(10 << 20)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(256);

}  // namespace
