// The session tree overlay over a session of 50,000 entries (about 20 MB): opening the session
// (budget: 400 ms), building the view with its first frame (budget: 200 ms, and under 120 MB held
// with the session and the view), then keys that move, search or refilter, each with the frame
// drawn after it (budget: 20 ms per key).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <filesystem>
#include <string>

#include "bench/branching_session.h"
#include "cli/src/modes/interactive/app.h"
#include "cli/src/modes/interactive/overlays/overlay_view.h"
#include "cli/src/modes/interactive/overlays/session_tree/session_tree_view.h"
#include "platform/testing/temp_dir.h"
#include "session/src/session_file.h"

namespace {

constexpr int entry_count = 50000;
constexpr int branch_every = 500;

struct LongSession {
    moxel::testing::TempDir folder;
    moxel::SessionFile session = moxel::SessionFile::create(folder.path(), "/work/project");

    LongSession() {
        const std::string filler(
            "the parser keeps the cache of every token it has read, so the second pass over the "
            "same file only looks at the lines that changed since the first one; the rest is "
            "taken from the cache as it was.");
        moxel::bench::fill_branching_session(session, entry_count, branch_every, [&](int i) {
            moxel::AssistantMessage answer;
            answer.content.push_back(moxel::ContentBlock::text(
                "answer " + std::to_string(i) + " with some explanation of the change: " + filler));
            answer.api = "anthropic-messages";
            answer.provider = "anthropic";
            answer.model = "claude-sonnet-4-5-20250929";
            answer.response_id = "msg_01XFDUDYJgAACzvnptvVoYEL" + std::to_string(i);
            answer.usage.input = 12000 + i;
            answer.usage.output = 300;
            answer.usage.total_tokens = 12300 + i;
            return answer;
        });
    }
};

LongSession& long_session() {
    static LongSession made;
    return made;
}

moxel::SessionTreeView open_tree() {
    auto& session = long_session().session;
    return moxel::build_tree_view(moxel::build_session_tree(session), moxel::TreeFilter::Default,
                                  session.leaf());
}

// The bytes the allocator has handed out and not had back.
double heap_in_use() { return static_cast<double>(mallinfo2().uordblks); }

// Opening the session file as the application does when it resumes it; the memory counted is
// what the opened session holds.
void BM_OpenLongSession(benchmark::State& state) {
    const auto path = long_session().session.path();
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    double held = 0;
    for (auto _ : state) {
        const double before = heap_in_use();
        auto opened = moxel::SessionFile::open(path);
        if (!opened) std::abort();
        held = heap_in_use() - before;
        benchmark::DoNotOptimize(opened);
    }
    state.counters["held_MB"] = held / 1e6;
}
BENCHMARK(BM_OpenLongSession)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// /tree as the application opens it over the opened session: the view built and its first
// frame drawn; the memory counted is what the view (and the tree it is built from) holds.
void BM_TreeOpenFirstFrame(benchmark::State& state) {
    const auto path = long_session().session.path();
    auto opened = moxel::SessionFile::open(path);
    if (!opened) std::abort();
    moxel::InteractiveApp app;
    double held = 0;
    for (auto _ : state) {
        const double before = heap_in_use();
        moxel::SessionTreeView view = moxel::build_tree_view(
            moxel::build_session_tree(*opened), moxel::TreeFilter::Default, opened->leaf());
        benchmark::DoNotOptimize(moxel::session_tree_lines(app, view, 120, 40));
        held = heap_in_use() - before;
    }
    state.counters["view_MB"] = held / 1e6;
}
BENCHMARK(BM_TreeOpenFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_TreeBuildAndFirstRows(benchmark::State& state) {
    long_session();
    for (auto _ : state) benchmark::DoNotOptimize(open_tree());
}
BENCHMARK(BM_TreeBuildAndFirstRows)->Unit(benchmark::kMillisecond)->Iterations(5);

// The part that reads the session: the entry tree with its labels.
void BM_TreeEntryTreeOnly(benchmark::State& state) {
    auto& session = long_session().session;
    for (auto _ : state) benchmark::DoNotOptimize(moxel::build_session_tree(session));
}
BENCHMARK(BM_TreeEntryTreeOnly)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_TreeMoveKey(benchmark::State& state) {
    moxel::SessionTreeView view = open_tree();
    moxel::InteractiveApp app;
    for (auto _ : state) {
        view.selected = view.selected == 0 ? view.visible.size() - 1 : view.selected - 1;
        benchmark::DoNotOptimize(moxel::session_tree_lines(app, view, 120, 40));
    }
}
BENCHMARK(BM_TreeMoveKey)->Unit(benchmark::kMillisecond);

// Typing and erasing a search, and switching filters: every key rebuilds all rows.
void BM_TreeRebuildKey(benchmark::State& state) {
    moxel::SessionTreeView view = open_tree();
    moxel::InteractiveApp app;
    const std::string typed = "parser 4";
    std::size_t step = 0;
    for (auto _ : state) {
        const std::size_t phase = step++ % (2 * typed.size() + 2);
        if (phase < typed.size()) {
            view.query.push_back(typed[phase]);
            view.folded.clear();
            moxel::rebuild_tree_rows(view);
        } else if (phase < 2 * typed.size()) {
            view.query.pop_back();
            view.folded.clear();
            moxel::rebuild_tree_rows(view);
        } else {
            moxel::cycle_tree_filter(view, true);
        }
        benchmark::DoNotOptimize(moxel::session_tree_lines(app, view, 120, 40));
    }
}
BENCHMARK(BM_TreeRebuildKey)->Unit(benchmark::kMillisecond);

}  // namespace
