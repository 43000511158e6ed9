// The transcript view under the loads of a long session: the live answer at the end of 200 KB (of
// prose, of one list, of one open code block, of a long answer's frames), a whole streamed answer,
// a spinner tick under a transcript taller than the screen, a 10 MB bash output streamed in 1,000
// updates, an unchanged 10,000-line frame, the memory of a 200-turn session, and the first frame
// of a 62 MB user message on one line or on many (budget for either: 300 ms, 100 MB above the
// text itself).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/process_memory.h"
#include "cli/src/modes/interactive/frame.h"
#include "platform/testing/sample_markdown.h"
#include "tui/src/markdown/markdown.h"

namespace {

using namespace moxel;

// Exactly `size` bytes of the markdown an answer is made of.
std::string answer_markdown(std::size_t size) {
    return testing::sample_markdown(size).substr(0, size);
}

struct Screen {
    InteractiveApp app;
    Editor editor;
    OverlaySlot overlay;
    CompletionSlot completion;
    Renderer renderer;
    TranscriptRenderCache cache;
    TerminalSize size{80, 50};

    Screen() {
        app.theme = builtin_dark_theme();
        app.events = std::move(*make_app_event_channel());
    }

    std::string draw() {
        return draw_frame(renderer, cache, app,
                          FrameInputs{editor, overlay, completion, "~/project", size});
    }
    // Work that runs until the screen goes: the activity line is drawn.
    void start_turn() {
        app.conversation.start_work(
            conversation_links(app), WorkKind::AgentRun,
            [](WorkFinished&, const CancelToken& cancel) { cancel.wait(); });
    }
};

// One frame at the end of a 200 KB answer: `step` more bytes each (a delta of 100 bytes, or what
// a frame interval gathers of a token stream).
void frame_at_the_end_of(benchmark::State& state, const std::string& answer, std::size_t step = 100,
                         TerminalSize size = {80, 50}) {
    Screen screen;
    screen.size = size;
    screen.start_turn();
    screen.app.view.transcript().push_entry(EntryKind::User, "write a lot");
    screen.app.view.transcript().push_entry(EntryKind::Assistant, answer.substr(0, 200 * 1024));
    auto& live = screen.app.view.transcript().entries().back().text;
    screen.draw();
    for (auto _ : state) {
        if (live.size() + step > answer.size()) {
            state.PauseTiming();
            live = live.with_size(200 * 1024);
            screen.draw();
            state.ResumeTiming();
        }
        live.append(std::string_view(answer).substr(live.size(), step));
        benchmark::DoNotOptimize(screen.draw());
    }
}

void BM_FrameAtTheEndOf200KbAnswer(benchmark::State& state) {
    frame_at_the_end_of(state, answer_markdown(400 * 1024));
}
BENCHMARK(BM_FrameAtTheEndOf200KbAnswer)->Unit(benchmark::kMillisecond);

// The frames of a long markdown answer streamed at 100 deltas of 1,000 characters a second: what
// a frame interval gathers, on a terminal of 120 columns and 40 rows.
void BM_FrameOfLongMarkdownAnswer(benchmark::State& state) {
    frame_at_the_end_of(state, answer_markdown(400 * 1024), 1700, {120, 40});
}
BENCHMARK(BM_FrameOfLongMarkdownAnswer)->Unit(benchmark::kMicrosecond);

// A token stream at 1,000 deltas a second: 16 deltas of 4 bytes a frame, into paragraphs of
// 800 bytes of plain words.
void BM_FrameOfTokenDeltas(benchmark::State& state) {
    static constexpr std::string_view words[] = {"the ",  "answer ", "streams ", "on, ",
                                                 "word ", "after ",  "word; "};
    std::string answer;
    for (std::size_t n = 0; answer.size() < 400 * 1024; ++n) {
        answer += words[n % std::size(words)];
        if (n % 120 == 119) answer += "\n\n";
    }
    frame_at_the_end_of(state, answer, 64);
}
BENCHMARK(BM_FrameOfTokenDeltas)->Unit(benchmark::kMicrosecond);

// The same at the end of an answer that is one open block: a list whose items follow each other
// without a blank line, and a fenced code block that is not closed yet.
std::string repeated_lines(std::string start, std::string_view line, std::size_t size) {
    for (std::size_t n = 0; start.size() < size; ++n)
        start += std::string(line) + std::to_string(n) + "\n";
    return start;
}

void BM_FrameAtTheEndOf200KbList(benchmark::State& state) {
    frame_at_the_end_of(
        state,
        repeated_lines("", "- an item of the list with `code` and **bold** words ", 400 * 1024));
}
BENCHMARK(BM_FrameAtTheEndOf200KbList)->Unit(benchmark::kMillisecond);

void BM_FrameAtTheEndOf200KbCodeBlock(benchmark::State& state) {
    frame_at_the_end_of(
        state, repeated_lines("```cpp\n", "    const int value = compute(\"text\", other); // ",
                              400 * 1024));
}
BENCHMARK(BM_FrameAtTheEndOf200KbCodeBlock)->Unit(benchmark::kMillisecond);

// What every frame would cost if the live answer were rendered whole.
void BM_WholeRenderOf200KbAnswer(benchmark::State& state) {
    const std::string answer = answer_markdown(200 * 1024);
    const Theme theme = builtin_dark_theme();
    for (auto _ : state) benchmark::DoNotOptimize(render_markdown(answer, 79, theme));
}
BENCHMARK(BM_WholeRenderOf200KbAnswer)->Unit(benchmark::kMillisecond);

// A 200 KB answer in 2,000 deltas, one frame per delta (more than 100 deltas a second get):
// the whole streamed answer's drawing cost.
void BM_2000DeltaAnswerDrawnPerDelta(benchmark::State& state) {
    const std::string answer = answer_markdown(200 * 1024);
    for (auto _ : state) {
        Screen screen;
        screen.start_turn();
        screen.app.view.transcript().push_entry(EntryKind::User, "write a lot");
        screen.app.view.transcript().push_entry(EntryKind::Assistant, "");
        auto& live = screen.app.view.transcript().entries().back().text;
        std::size_t bytes = 0;
        for (std::size_t delta = 1; delta <= 2000; ++delta) {
            live = answer.substr(0, answer.size() * delta / 2000);
            bytes += screen.draw().size();
        }
        state.counters["written_MB"] = static_cast<double>(bytes) / 1e6;
    }
}
BENCHMARK(BM_2000DeltaAnswerDrawnPerDelta)->Unit(benchmark::kMillisecond)->Iterations(1);

// A session whose transcript is taller than the screen: `turns` questions with their answers.
void fill_session(Screen& screen, int turns, int answer_lines) {
    for (int turn = 0; turn < turns; ++turn) {
        screen.app.view.transcript().push_entry(EntryKind::User,
                                                "question " + std::to_string(turn));
        std::string answer;
        for (int line = 0; line < answer_lines; ++line)
            answer += "Line " + std::to_string(line) + " of answer " + std::to_string(turn) +
                      " with some **bold** words.\n\n";
        screen.app.view.transcript().push_entry(EntryKind::Assistant, answer);
    }
}

// The spinner's tick under a transcript taller than the screen: bytes written per frame.
void BM_SpinnerTickUnderATallTranscript(benchmark::State& state) {
    Screen screen;
    fill_session(screen, 20, 10);
    screen.start_turn();
    screen.draw();
    std::size_t bytes = 0;
    std::size_t frames = 0;
    for (auto _ : state) {
        screen.app.view.tick_spinner();
        bytes += screen.draw().size();
        ++frames;
    }
    state.counters["bytes_per_frame"] = static_cast<double>(bytes) / static_cast<double>(frames);
}
BENCHMARK(BM_SpinnerTickUnderATallTranscript)->Unit(benchmark::kMicrosecond);

// A 10 MB bash output streamed in 1,000 updates, one frame each. The bash tool sends the last
// 100 KB of its output with each update (range 0); a tool that sent all of it (range 1) is the
// worst case. Building the updates is not timed.
void BM_10MbBashOutputIn1000Updates(benchmark::State& state) {
    const bool whole = state.range(0) == 1;
    std::string output;
    for (int i = 0; output.size() < 10 * 1024 * 1024; ++i)
        output += "output line " + std::to_string(i) + "\twith a tab and some text\n";
    for (auto _ : state) {
        Screen screen;
        screen.start_turn();
        screen.app.view.transcript().push_entry(EntryKind::User, "build it");
        screen.app.view.transcript().push_entry(EntryKind::Tool, "bash: make");
        auto& entry = screen.app.view.transcript().entries().back();
        entry.tool = ToolBlock{"bash", "make", std::nullopt, false};
        std::chrono::steady_clock::duration drawing{};
        for (std::size_t update = 1; update <= 1000; ++update) {
            const std::size_t end = output.size() * update / 1000;
            const std::size_t start = whole || end < 102400 ? 0 : end - 102400;
            ToolTextOutput partial{output.substr(start, end - start)};
            const auto began = std::chrono::steady_clock::now();
            entry.tool->result = std::move(partial);
            benchmark::DoNotOptimize(screen.draw());
            drawing += std::chrono::steady_clock::now() - began;
        }
        state.SetIterationTime(std::chrono::duration<double>(drawing).count());
    }
}
BENCHMARK(BM_10MbBashOutputIn1000Updates)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// An unchanged frame over a 10,000-line transcript: the time to find that out, and its bytes.
void BM_UnchangedFrameOf10000Lines(benchmark::State& state) {
    Screen screen;
    fill_session(screen, 200, 24);  // 200 turns of about 50 lines each
    screen.draw();
    std::size_t bytes = 0;
    for (auto _ : state) bytes += screen.draw().size();
    std::vector<std::string> lines = frame_lines(
        screen.cache, screen.app,
        FrameInputs{screen.editor, screen.overlay, screen.completion, "~/project", screen.size});
    state.counters["transcript_lines"] = static_cast<double>(lines.size());
    state.counters["bytes_written"] = static_cast<double>(bytes);
}
BENCHMARK(BM_UnchangedFrameOf10000Lines)->Unit(benchmark::kMillisecond);

// The resident memory of a 200-turn session with a 10,000-line transcript on screen.
void BM_MemoryOf200TurnSession(benchmark::State& state) {
    for (auto _ : state) {
        const double before = bench::resident_bytes();
        Screen screen;
        fill_session(screen, 200, 24);
        screen.draw();
        state.counters["session_MB"] = (bench::resident_bytes() - before) / 1e6;
        state.counters["process_MB"] = bench::resident_bytes() / 1e6;
    }
}
BENCHMARK(BM_MemoryOf200TurnSession)->Unit(benchmark::kMillisecond)->Iterations(1);

// The first frame over a 62 MB user message, all on one line (range 1) or in lines of about 80
// bytes (range 0): only the rows that reach the screen are wrapped, whichever it is.
void BM_FirstFrameOf62MbUserMessage(benchmark::State& state) {
    const bool one_line = state.range(0) == 1;
    const char* const words[] = {"parser", "cache", "token", "thread", "buffer", "render"};
    std::string text;
    text.reserve(62'000'000);
    for (std::size_t i = 0; text.size() < 62'000'000; ++i) {
        text += words[i * 7 % std::size(words)];
        text += one_line || i % 12 != 11 ? ' ' : '\n';
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto screen = std::make_unique<Screen>();
        screen->app.view.transcript().push_entry(EntryKind::User, text);
        bench::reset_peak_rss();
        const double before = bench::resident_bytes();
        state.ResumeTiming();
        benchmark::DoNotOptimize(screen->draw());
        state.PauseTiming();
        state.counters["peak_growth_MB"] = bench::peak_rss_mb() - before / (1024.0 * 1024.0);
        screen.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstFrameOf62MbUserMessage)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
