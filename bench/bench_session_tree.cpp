// The session tree overlay over a session of 50,000 entries: building the view with its first
// rows (budget: 200 ms), then keys that move, search or refilter, each with the frame drawn after
// it (budget: 20 ms per key).
#include <benchmark/benchmark.h>

#include <string>

#include "cli/src/modes/interactive/app.h"
#include "cli/src/modes/interactive/overlay_view.h"
#include "cli/src/modes/interactive/session_tree_view.h"
#include "platform/testing/temp_dir.h"
#include "session/src/session_file.h"

namespace {

constexpr int entry_count = 50000;
constexpr int branch_every = 500;

struct LongSession {
    moxel::testing::TempDir folder;
    moxel::SessionFile session = moxel::SessionFile::create(folder.path(), "/work/project");

    LongSession() {
        std::string branch_point;
        for (int i = 0; i < entry_count; ++i) {
            // Every so often the conversation goes back and takes another branch.
            if (i % branch_every == branch_every - 1 && !branch_point.empty())
                (void)session.navigate_to(branch_point);
            std::string id;
            if (i % 2 == 0) {
                id = *session.append_message(moxel::user_message_from_text(
                    "question number " + std::to_string(i) + " about the parser and the cache"));
            } else {
                moxel::AssistantMessage answer;
                answer.content.push_back(moxel::ContentBlock::text(
                    "answer " + std::to_string(i) + " with some explanation of the change"));
                id = *session.append_message(std::move(answer));
            }
            if (i % branch_every == branch_every / 2) branch_point = id;
        }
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
