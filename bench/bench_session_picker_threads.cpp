// The session picker over a thread of sessions that forks at every step: N levels, each with the
// next session forked from the last and a side session forked from that same one, 2N sessions,
// every level one gutter column deeper. Its rows are worked out for every key and every frame:
// time and memory are to be linear in the sessions, at 8,000 levels under 0.1 s a frame, and
// 50,000 levels open.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <memory>
#include <string>

#include "bench/process_memory.h"
#include "cli/src/modes/interactive/app.h"
#include "cli/src/modes/interactive/overlays/overlay_view.h"
#include "cli/src/modes/interactive/overlays/session_picker/session_picker.h"

namespace {

moxel::SessionSummary thread_session(const std::string& name, std::int64_t modified,
                                     std::optional<std::string> parent) {
    moxel::SessionSummary summary;
    summary.path = "/bench/threads/" + name + ".jsonl";
    summary.id = name;
    summary.cwd = "/work/project";
    summary.first_message = "about the parser and the cache it keeps, " + name;
    summary.modified.seconds = modified;
    summary.parent_session = std::move(parent);
    return summary;
}

// The picker of one thread at a time, so that the peak counted is one thread's; the listed
// sessions need no files (their rows are what is measured, not their reading).
moxel::SessionPicker& forking_thread(int levels) {
    static std::unique_ptr<moxel::SessionPicker> made;
    static int made_levels = 0;
    if (!made || made_levels != levels) {
        made.reset();
        made = std::make_unique<moxel::SessionPicker>();
        auto& sessions = made->sessions;
        std::string on_path = "/bench/threads/q0.jsonl";
        sessions.push_back(thread_session("q0", 0, std::nullopt));
        for (int level = 1; level <= levels; ++level) {
            // The next session is the newer, so the thread's path comes first at every fork.
            const std::string number = std::to_string(level);
            sessions.push_back(thread_session("side" + number, 2 * level, on_path));
            sessions.push_back(thread_session("q" + number, 2 * level + 1, on_path));
            on_path = sessions.back().path.string();
        }
        std::reverse(sessions.begin(), sessions.end());  // newest first, as listed
        made_levels = levels;
    }
    return *made;
}

double heap_in_use() { return static_cast<double>(mallinfo2().uordblks); }

// A frame with the deepest session selected, and the rows that it and every key work out.
// Counted: the heap the rows hold, and the process's peak resident size.
void BM_ForkingThreadFrame(benchmark::State& state) {
    const int levels = static_cast<int>(state.range(0));
    moxel::SessionPicker& picker = forking_thread(levels);
    picker.selected = static_cast<std::size_t>(levels);  // the path's last session
    moxel::InteractiveApp app;
    (void)moxel::session_picker_rows(picker);  // the paths compared once, as a first frame does
    double held = 0;
    moxel::bench::reset_peak_rss();
    for (auto _ : state) {
        const double before = heap_in_use();
        const auto rows = moxel::session_picker_rows(picker);
        held = heap_in_use() - before;
        benchmark::DoNotOptimize(rows);
        benchmark::DoNotOptimize(moxel::session_picker_lines(app, picker, 120, 40));
    }
    state.counters["sessions"] = static_cast<double>(picker.sessions.size());
    state.counters["rows_MB"] = held / 1e6;
    state.counters["peak_rss_MB"] = moxel::bench::peak_rss_mb();
}
BENCHMARK(BM_ForkingThreadFrame)
    ->Arg(2000)
    ->Arg(8000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
