// The session tree overlay over a session whose path forks at every step: N levels, each with the
// next question and a side answer, 2N entries, every level one gutter column deeper. Opening the
// overlay (the view built and its first frame drawn, the leaf's row selected at the bottom of the
// path) is to take time and memory linear in the entries: at 8,000 levels under 0.5 s and 150 MB
// peak for the whole process, and 50,000 levels open.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <memory>
#include <string>

#include "bench/process_memory.h"
#include "cli/src/modes/interactive/app.h"
#include "cli/src/modes/interactive/overlays/overlay_view.h"
#include "cli/src/modes/interactive/overlays/session_tree/session_tree_view.h"
#include "platform/testing/temp_dir.h"
#include "session/src/session_file.h"

namespace {

struct ForkingSession {
    moxel::testing::TempDir folder;
    moxel::SessionFile session = moxel::SessionFile::create(folder.path(), "/work/project");

    explicit ForkingSession(int levels) {
        const std::string filler =
            " about the parser and the cache it keeps of every token it has read so far";
        std::string on_path = *session.append_message(moxel::user_message_from_text("q0"));
        for (int level = 1; level <= levels; ++level) {
            // The side answer below the path's last question (the session's leaf), then the next
            // question below that same question.
            moxel::AssistantMessage side;
            side.content.push_back(
                moxel::ContentBlock::text("side answer " + std::to_string(level) + filler));
            side.provider = "anthropic";
            side.model = "claude-sonnet-4-5-20250929";
            if (!session.append_message(std::move(side))) std::abort();
            moxel::EntryBase next = session.next_entry_base();
            next.parent_id = on_path;
            on_path = *session.append_entry(moxel::MessageEntry{
                next, moxel::user_message_from_text("question " + std::to_string(level) + filler)});
        }
    }
};

// One session at a time, so that the peak counted is one session's.
ForkingSession& forking_session(int levels) {
    static std::unique_ptr<ForkingSession> made;
    static int made_levels = 0;
    if (!made || made_levels != levels) {
        made.reset();
        made = std::make_unique<ForkingSession>(levels);
        made_levels = levels;
    }
    return *made;
}

double heap_in_use() { return static_cast<double>(mallinfo2().uordblks); }

// /tree as the application opens it: the entry tree, the view and its first frame. Counted: the
// heap the view and its tree hold, and the process's peak resident size (the session included).
void BM_ForkingPathFirstFrame(benchmark::State& state) {
    const int levels = static_cast<int>(state.range(0));
    const moxel::SessionFile& session = forking_session(levels).session;
    moxel::InteractiveApp app;
    double held = 0;
    moxel::bench::reset_peak_rss();
    for (auto _ : state) {
        const double before = heap_in_use();
        moxel::SessionTreeView view = moxel::build_tree_view(
            moxel::build_session_tree(session), moxel::TreeFilter::Default, session.leaf());
        benchmark::DoNotOptimize(moxel::session_tree_lines(app, view, 120, 40));
        held = heap_in_use() - before;
    }
    state.counters["entries"] = static_cast<double>(session.entries().size());
    state.counters["view_MB"] = held / 1e6;
    state.counters["peak_rss_MB"] = moxel::bench::peak_rss_mb();
}
BENCHMARK(BM_ForkingPathFirstFrame)
    ->Arg(2000)
    ->Arg(8000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// A key that moves the selection along the deepest rows, with the frame drawn after it.
void BM_ForkingPathMoveKey(benchmark::State& state) {
    const moxel::SessionFile& session = forking_session(static_cast<int>(state.range(0))).session;
    moxel::SessionTreeView view = moxel::build_tree_view(
        moxel::build_session_tree(session), moxel::TreeFilter::Default, session.leaf());
    moxel::InteractiveApp app;
    for (auto _ : state) {
        view.selected = view.selected == 0 ? view.visible.size() - 1 : view.selected - 1;
        benchmark::DoNotOptimize(moxel::session_tree_lines(app, view, 120, 40));
    }
}
BENCHMARK(BM_ForkingPathMoveKey)->Arg(8000)->Unit(benchmark::kMillisecond);

}  // namespace
