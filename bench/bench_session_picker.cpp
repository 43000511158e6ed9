// The session picker over 1,000 recorded sessions of about 50 KB each: its first frame lists
// every session (budget: 100 ms), the first search reads every session's text (budget: 1 s),
// each later key searches again (budget: 100 ms per key, with the frame that follows it asking
// for the same rows).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "cli/src/modes/interactive/app.h"
#include "cli/src/modes/interactive/overlays/overlay_view.h"
#include "cli/src/modes/interactive/overlays/session_picker/session_picker.h"
#include "platform/testing/temp_dir.h"
#include "session/src/session_file.h"

namespace {

constexpr int session_count = 1000;
constexpr std::size_t message_bytes = 25000;

const char* const words[] = {"refactor", "login",  "page",    "session", "parser", "fixing",
                             "the",      "cache",  "network", "retry",   "update", "schema",
                             "widget",   "render", "buffer",  "thread",  "module", "errors"};

std::string prose(std::minstd_rand& random, std::size_t bytes) {
    std::string text;
    while (text.size() < bytes) {
        text += words[random() % std::size(words)];
        text += random() % 12 ? " " : ".\n";
    }
    return text;
}

struct Sessions {
    moxel::testing::TempDir folder;
    std::filesystem::path cwd = "/work/project";

    Sessions() {
        std::minstd_rand random(7);
        for (int i = 0; i < session_count; ++i) {
            auto session = moxel::SessionFile::create(folder.path(), cwd);
            // A benchmark over sessions that could not be written would measure nothing.
            if (!session.append_message(
                    moxel::user_message_from_text(prose(random, message_bytes))))
                std::abort();
            moxel::AssistantMessage answer;
            answer.content.push_back(moxel::ContentBlock::text(prose(random, message_bytes)));
            if (!session.append_message(std::move(answer))) std::abort();
        }
    }
};

Sessions& sessions() {
    static Sessions made;
    return made;
}

// The reads of every picker of the program, as the app has one.
moxel::SessionPickerReader& reader() {
    static moxel::SessionPickerReader made;
    return made;
}

// Takes the reader's answers until the picker has what it waits for: its list, and the texts a
// query searches.
void settle(moxel::SessionPicker& picker) {
    (void)moxel::update_session_picker(&picker, reader(), nullptr);
    while (moxel::session_picker_loading(picker)) {
        std::this_thread::yield();
        (void)moxel::update_session_picker(&picker, reader(), nullptr);
    }
}

// With its list read (the picker reads it on a thread of the reader).
moxel::SessionPicker fresh_picker() {
    auto picker = *moxel::make_session_picker(sessions().folder.path(), sessions().cwd,
                                              std::nullopt, reader(), nullptr);
    settle(picker);
    return picker;
}

// Opening the picker: the folder listed, every file summarized, the first frame drawn.
void BM_PickerFirstFrame(benchmark::State& state) {
    sessions();
    moxel::InteractiveApp app;
    for (auto _ : state) {
        moxel::SessionPicker picker = fresh_picker();
        benchmark::DoNotOptimize(moxel::session_picker_lines(app, picker, 120, 40));
    }
}
BENCHMARK(BM_PickerFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_PickerFirstSearch(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        moxel::SessionPicker picker = fresh_picker();
        state.ResumeTiming();
        picker.query = "f";
        settle(picker);  // the first search reads every text
        benchmark::DoNotOptimize(moxel::session_picker_rows(picker));
    }
}
BENCHMARK(BM_PickerFirstSearch)->Unit(benchmark::kMillisecond)->Iterations(3);

// Typing a query key by key, then taking it back: each key searches, its frame draws the rows.
void BM_PickerLaterKey(benchmark::State& state) {
    moxel::SessionPicker picker = fresh_picker();
    picker.query = "x";
    settle(picker);  // every text read
    const std::string typed = "fix login pgae zz";
    std::size_t length = 0;
    bool growing = true;
    for (auto _ : state) {
        if (growing && length == typed.size()) growing = false;
        if (!growing && length == 1) growing = true;
        length += growing ? 1 : -1;
        picker.query = typed.substr(0, length);
        benchmark::DoNotOptimize(moxel::session_picker_rows(picker));
        benchmark::DoNotOptimize(moxel::session_picker_rows(picker));
    }
}
BENCHMARK(BM_PickerLaterKey)->Unit(benchmark::kMillisecond);

// Fresh queries that reuse nothing, each a new word: the slowest kind of key.
void BM_PickerUnrelatedQueries(benchmark::State& state) {
    moxel::SessionPicker picker = fresh_picker();
    picker.query = "x";
    settle(picker);
    std::size_t round = 0;
    for (auto _ : state) {
        ++round;
        picker.query =
            std::string("q") + words[(round - 1) % std::size(words)] + "zq" + std::to_string(round);
        benchmark::DoNotOptimize(moxel::session_picker_rows(picker));
    }
}
BENCHMARK(BM_PickerUnrelatedQueries)->Unit(benchmark::kMillisecond);

}  // namespace
