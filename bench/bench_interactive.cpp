// The interactive mode as a user runs it: the built executable on a pseudo-terminal of its own
// (the forkpty helper of the tests), against the fake HTTP server declared as provider "fake".
// - Idle: bytes written, wake-ups (context switches of all its threads) and CPU over 5 s with
//   no input and no turn. Target: 0 bytes, 0 wake-ups.
// - Key to echo with a 10,000-line transcript loaded from a session file: from writing a key to
//   the end of the frame that shows it. Target: p50 under 5 ms, p99 under 16 ms.
// - Streaming: a 200 KB answer in 2,000 deltas sent back to back (and, paced, one delta every
//   2 ms); moxel's CPU for the turn, the frames drawn and the shortest gap between two frames as
//   the reader saw them, and the bytes written to the terminal. Targets: under 2 s of CPU, at most
//   one frame per 16 ms, under 1.5 MB written.
// - A long answer: 2,000 deltas of 1,000 characters of markdown (headings, paragraphs, lists,
//   code blocks) paced at 100 a second on 120 columns; moxel's CPU for the turn, of its whole run
//   (start-up and exit too), and that of the second half against the first (a delta must not
//   cost more as the answer grows). Target: under 1 s of CPU. The same in plain prose on 100
//   columns beside it.
// - Token-sized deltas: 50,000 deltas of a few characters paced at 1,000 a second; CPU and
//   wake-ups. Target: under 1.5 s of CPU.
// - A spinner tick under a transcript taller than the screen: bytes per frame. Target: under 50.
// - First frame: from the start of the process to its first frame on the terminal.
// - /tree over a session of 50,000 entries (about 25 MB): from the spawn to the first frame (the
//   session opened; the compaction its length starts follows), then from Enter on "/tree" to the
//   end of the frame that shows the tree, the first time and again after escape; the resident
//   size with the session open, and with the tree open. Targets: session opened under 0.4 s, tree
//   under 200 ms, under 120 MB.
// - Hang-up during a stalled turn: from closing the terminal to the process's end, the turn
//   saved. Target: under 1 s.
// - Key to echo with 1 KB, 1 MB and 10 MB pasted into the editor (lines of 100 bytes): a key
//   must not cost more with the text's size. Target: the same at 10 MB as at 1 KB (under twice,
//   or under 2 ms). moxel's peak memory after the paste: under 60 MB for 10 MB.
// - A 30 MB paste sent and answered: moxel's peak memory from the start to the saved answer.
//   Target: under 6 times the text's size (180 MB).
// - A session holding a 60 MB message (a prompt, and a short answer): from the spawn to the first
//   frame, and moxel's peak memory then and once settled. Target: first frame under 2 s.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/branching_session.h"
#include "bench/process_memory.h"
#include "cli/tests/support/pty_run.h"
#include "platform/src/json.h"
#include "platform/testing/fake_http_server.h"
#include "platform/testing/temp_dir.h"
#include "session/src/session_file.h"

namespace {

using moxel::Json;
using moxel::testing::FakeHttpServer;
using moxel::testing::PtyRun;
using Clock = std::chrono::steady_clock;
using moxel::bench::status_mb;
using namespace std::chrono_literals;

constexpr std::string_view frame_start = "\x1b[?2026h";
constexpr std::string_view frame_end = "\x1b[?2026l";

// Whether `output` ends with a whole frame: its closing bracket, then nothing but the cursor's
// placement (complete control sequences).
bool ends_with_frame(std::string_view output) {
    const std::size_t end = output.rfind(frame_end);
    if (end == std::string_view::npos) return false;
    std::string_view rest = output.substr(end + frame_end.size());
    while (!rest.empty()) {
        if (!rest.starts_with("\x1b[")) return false;
        std::size_t final = 2;  // a control sequence ends with a byte from '@' to '~'
        while (final < rest.size() && (rest[final] < '@' || rest[final] > '~')) ++final;
        if (final == rest.size()) return false;
        rest.remove_prefix(final + 1);
    }
    return true;
}

std::string delta(const std::string& content) {
    Json chunk{
        {"choices", Json::array({Json{{"index", 0}, {"delta", Json{{"content", content}}}}})}};
    return "data: " + moxel::to_json_text(chunk) + "\n\n";
}

std::string end_of_answer() {
    Json end{
        {"choices",
         Json::array({Json{{"index", 0}, {"delta", Json::object()}, {"finish_reason", "stop"}}})}};
    return "data: " + moxel::to_json_text(end) + "\n\ndata: [DONE]\n\n";
}

// 2,000 deltas of 100 bytes: prose in lines of ten words, a paragraph break now and then.
std::string streamed_answer() {
    std::string body;
    for (int i = 0; i < 2000; ++i) {
        std::string piece = i % 50 == 49 ? "closing words of the paragraph here.\n\n"
                                         : "several words of streamed prose go here, ";
        // Padded to 100 bytes before its ending (the paragraph break stays one), with words
        // that differ from one delta to the next (rows of the same text would cost the
        // terminal nothing to redraw).
        const std::string ending = piece.ends_with("\n\n") ? "\n\n" : " ";
        piece.resize(piece.size() - ending.size());
        for (int word = i % 1000; piece.size() < 100 - ending.size(); word = (word * 7 + 3) % 1000)
            piece += " w" + std::to_string(word);
        piece.resize(100 - ending.size());
        piece += ending;
        body += delta(piece);
    }
    body += delta("THE-END");
    return body + end_of_answer();
}

// The program measured: the build's own, or another build's named by MOXEL_BENCH_BINARY (to set
// two builds side by side).
std::string moxel_binary() {
    const char* other = std::getenv("MOXEL_BENCH_BINARY");
    return other && *other ? other : MOXEL_BINARY;
}

// `count` deltas of exactly `size` characters of prose: words, and a paragraph break ending every
// `paragraph`-th delta. `marker` starts the delta in the middle.
std::string paced_answer(int count, std::size_t size, int paragraph, std::string_view marker) {
    static constexpr std::string_view words[] = {"the ",  "answer ", "streams ", "on, ",
                                                 "word ", "after ",  "word; "};
    std::string events;
    std::size_t next_word = 0;
    for (int i = 0; i < count; ++i) {
        if (i == count / 2) {
            // Whole in one delta, so that it reaches the terminal in one piece.
            events += delta(" " + std::string(marker) + " ");
            continue;
        }
        std::string piece;
        while (piece.size() < size) {
            piece += words[next_word];
            next_word = (next_word + 1) % std::size(words);
        }
        piece.resize(size);
        if ((i + 1) % paragraph == 0) piece.replace(size - 2, 2, "\n\n");
        events += delta(piece);
    }
    events += delta("THE-END");
    return events + end_of_answer();
}

// `count` deltas of exactly `size` characters cut from a markdown answer as a model writes one:
// sections with a heading, paragraphs, a list and a fenced code block, the words and numbers
// differing from one section to the next; each cut falls anywhere, even inside a word or a fence
// marker. `marker` is the delta in the middle.
std::string markdown_answer(int count, std::size_t size, std::string_view marker) {
    static constexpr std::string_view words[] = {
        "the ", "parser ", "keeps ", "every ", "token ", "it ",  "read, ",   "so ",
        "a ",   "second ", "pass ",  "costs ", "less; ", "see ", "`cache` ", "**here** "};
    std::string text;
    std::size_t next_word = 0;
    auto prose = [&](std::size_t length) {
        std::string line;
        while (line.size() < length) {
            line += words[next_word];
            next_word = (next_word * 5 + 3) % std::size(words);
        }
        line.pop_back();
        return line;
    };
    const std::size_t total = static_cast<std::size_t>(count) * size;
    for (int section = 1; text.size() < total; ++section) {
        text += "## Section " + std::to_string(section) + ": " + prose(30) + "\n\n";
        for (int paragraph = 0; paragraph < 2; ++paragraph) text += prose(420) + ".\n\n";
        for (int item = 1; item <= 5; ++item)
            text += "- item " + std::to_string(item) + " of " + std::to_string(section) + ": " +
                    prose(70) + "\n";
        text += "\n```cpp\n";
        for (int line = 0; line < 12; ++line)
            text += "    int value_" + std::to_string(line) + " = compute(" +
                    std::to_string(section * 31 + line) + ", \"" + prose(24) + "\");\n";
        text += "```\n\n" + prose(300) + ".\n\n";
    }
    std::string events;
    for (int i = 0; i < count; ++i) {
        if (i == count / 2) {
            events += delta(" " + std::string(marker) + " ");
            continue;
        }
        events += delta(text.substr(static_cast<std::size_t>(i) * size, size));
    }
    events += delta("\n\nTHE-END");
    return events + end_of_answer();
}

// Clock ticks of user and system time of the whole process.
long cpu_ticks(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 2));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;) fields.push_back(field);
    // Fields from the state on: utime is the 12th, stime the 13th.
    if (fields.size() < 13) return 0;
    return std::stol(fields[11]) + std::stol(fields[12]);
}

double ticks_to_ms(long ticks) {
    return static_cast<double>(ticks) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// User and system time of every child reaped so far, their threads included.
double children_cpu_ms() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    auto ms = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) * 1000.0 +
               static_cast<double>(time.tv_usec) / 1000.0;
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Context switches of every thread: each is a wake-up from a wait.
long wake_ups(pid_t pid) {
    long total = 0;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            for (const std::string_view key :
                 {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"})
                if (line.starts_with(key)) total += std::stol(line.substr(key.size()));
        }
    }
    return total;
}

std::size_t count_of(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos;
         at = text.find(part, at + part.size()))
        ++count;
    return count;
}

double percentile(std::vector<double> values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
    return values[index];
}

// `keys` keys, a typed character and then its deletion by turns, each timed from its writing to
// the end of the frame that shows it (every frame ends by showing the cursor again).
bool type_and_delete(PtyRun& moxel, int keys, std::vector<double>& latencies) {
    for (int key = 0; key < keys; ++key) {
        const std::size_t from = moxel.output().size();
        const bool typing = key % 2 == 0;
        const auto start = Clock::now();
        moxel.write(typing ? "x" : "\x7f");
        const bool echoed = moxel.read_until([&](std::string_view output) {
            const std::string_view fresh = output.substr(from);
            return ends_with_frame(fresh) && (!typing || fresh.find('x') != std::string_view::npos);
        });
        if (!echoed) return false;
        latencies.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return true;
}

// A configuration folder that declares the server, and a project folder to run in.
class InteractiveRun {
  public:
    InteractiveRun() {
        Json models{{"providers",
                     Json{{"fake", Json{{"baseUrl", server.url() + "/v1"},
                                        {"apiKey", "bench-key"},
                                        {"models", Json::array({Json{{"id", "fake-model"}}})}}}}}};
        std::filesystem::create_directories(config());
        std::filesystem::create_directories(project());
        std::ofstream(config() / "models.json") << moxel::to_json_text(models);
    }

    std::filesystem::path config() const { return dir.path() / "config"; }
    std::filesystem::path project() const { return dir.path() / "project"; }

    // moxel on a `columns` x 40 terminal, its first frame drawn.
    std::optional<PtyRun> start(const std::vector<std::string>& args = {},
                                std::size_t columns = 100) {
        moxel::testing::PtyOptions options;
        options.command = {moxel_binary(), "--provider", "fake", "--model", "fake-model"};
        options.command.insert(options.command.end(), args.begin(), args.end());
        options.environment = {"HOME=" + dir.path().string(),
                               "MOXEL_CONFIG_DIR=" + config().string(), "TERM=xterm-256color"};
        options.cwd = project();
        options.columns = columns;
        options.rows = 40;
        auto run = PtyRun::start(options);
        if (!run || !run->read_until_text("(auto)")) return std::nullopt;
        return std::move(*run);
    }

    // Opening a session longer than the fake model's window starts a compaction, whose summary
    // the fake refuses (no answer is queued for it): what comes next waits for its note.
    static bool opening_compaction_ended(PtyRun& moxel) {
        return moxel.read_until_text("compaction failed");
    }

    // Whether a session file holds `text` (the turn that wrote it has ended and was saved).
    bool saved(std::string_view text) const {
        std::error_code error;
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(config() / "sessions", error)) {
            if (!entry.is_regular_file()) continue;
            std::ifstream file(entry.path());
            std::string content((std::istreambuf_iterator<char>(file)), {});
            if (content.find(text) != std::string::npos) return true;
        }
        return false;
    }

    // A session of 10,000 transcript lines: 100 exchanges with answers of 98 short lines.
    std::filesystem::path long_session() const {
        moxel::SessionFile session = moxel::SessionFile::create(config(), project());
        for (int exchange = 0; exchange < 100; ++exchange) {
            (void)session.append_message(
                moxel::user_message_from_text("question " + std::to_string(exchange)));
            moxel::AssistantMessage answer;
            std::string text;
            for (int line = 0; line < 98; ++line)
                text += "line " + std::to_string(line) + " of answer " + std::to_string(exchange) +
                        ", with **some** markdown\n\n";
            answer.content.push_back(moxel::ContentBlock::text(text));
            answer.api = "openai-completions";
            answer.provider = "fake";
            answer.model = "fake-model";
            (void)session.append_message(std::move(answer));
        }
        return session.path();
    }

    // A session of 50,000 entries that goes back to an earlier entry every 500.
    std::filesystem::path branching_session() const {
        moxel::SessionFile session = moxel::SessionFile::create(config(), project());
        const std::string filler(
            "the parser keeps the cache of every token it has read, so the second pass over the "
            "same file only looks at the lines that changed since the first one.");
        moxel::bench::fill_branching_session(session, 50000, 500, [&](int i) {
            moxel::AssistantMessage answer;
            answer.content.push_back(
                moxel::ContentBlock::text("answer " + std::to_string(i) + ": " + filler));
            answer.api = "openai-completions";
            answer.provider = "fake";
            answer.model = "fake-model";
            answer.usage.input = 12000;
            answer.usage.output = 300;
            return answer;
        });
        return session.path();
    }

    moxel::testing::TempDir dir;
    FakeHttpServer server;
};

// The resident size of the process in MB, from /proc.
double resident_mb(pid_t pid) { return status_mb(std::to_string(pid), "VmRSS"); }

void BM_InteractiveIdle(benchmark::State& state) {
    InteractiveRun run;
    auto moxel = run.start();
    if (!moxel) return state.SkipWithError("moxel did not start");
    // Let start-up settle (the first frame, the escape timer of nothing typed).
    moxel->read_until([](std::string_view) { return false; }, 500ms);
    double bytes = 0, wakes = 0, cpu_ms = 0;
    for (auto _ : state) {
        const std::size_t before = moxel->output().size();
        const long wakes_before = wake_ups(moxel->pid());
        const long ticks_before = cpu_ticks(moxel->pid());
        moxel->read_until([](std::string_view) { return false; }, 5s);
        bytes += static_cast<double>(moxel->output().size() - before);
        wakes += static_cast<double>(wake_ups(moxel->pid()) - wakes_before);
        cpu_ms += ticks_to_ms(cpu_ticks(moxel->pid()) - ticks_before);
    }
    state.counters["bytes_written"] = benchmark::Counter(bytes, benchmark::Counter::kAvgIterations);
    state.counters["wake_ups"] = benchmark::Counter(wakes, benchmark::Counter::kAvgIterations);
    state.counters["cpu_ms"] = benchmark::Counter(cpu_ms, benchmark::Counter::kAvgIterations);
}

void BM_InteractiveKeyToEcho(benchmark::State& state) {
    InteractiveRun run;
    const auto session = run.long_session();
    auto moxel = run.start({"--session", session.string()});
    if (!moxel) return state.SkipWithError("moxel did not start");
    if (!moxel->read_until_text("of answer 99")) return state.SkipWithError("no transcript");
    if (!run.opening_compaction_ended(*moxel)) return state.SkipWithError("no compaction");
    std::vector<double> latencies;
    for (auto _ : state)
        if (!type_and_delete(*moxel, 200, latencies)) return state.SkipWithError("no echo");
    state.counters["p50_ms"] = percentile(latencies, 0.50);
    state.counters["p99_ms"] = percentile(latencies, 0.99);
}

// What one streamed turn cost, from the prompt's Enter to the saved answer.
struct TurnFigures {
    double cpu_ms = 0;
    double cpu_to_marker_ms = 0;  // up to the frame that first showed the marker
    double bytes = 0;             // written to the terminal
    double wake_ups = 0;
    double turn_ms = 0;
    double process_cpu_ms = 0;                   // the whole run: start-up, the turn and the exit
    std::vector<Clock::time_point> frame_times;  // as the reader saw the frames start
};

// One turn whose answer is `body` replayed as `replay` says; the marker is a text in the answer.
std::optional<TurnFigures> stream_turn(InteractiveRun& run, const std::string& body,
                                       const moxel::testing::Replay& replay,
                                       std::string_view marker = "THE-END",
                                       std::size_t columns = 100) {
    run.server.respond(moxel::testing::sse_response(body, replay));
    auto moxel = run.start({}, columns);
    if (!moxel) return std::nullopt;
    TurnFigures figures;
    const std::size_t from = moxel->output().size();
    const long ticks_before = cpu_ticks(moxel->pid());
    const long wakes_before = wake_ups(moxel->pid());
    const auto start = Clock::now();
    moxel->write("stream please\r");
    // Frames as they arrive; the turn is over once its answer is saved.
    std::size_t seen = from;
    bool marker_seen = false;
    bool end_seen = false;
    std::size_t searched = from;
    Clock::time_point last_look;
    const bool ended = moxel->read_until(
        [&](std::string_view output) {
            const std::size_t starts = count_of(output.substr(seen), frame_start);
            for (std::size_t i = 0; i < starts; ++i) figures.frame_times.push_back(Clock::now());
            const std::size_t last = output.rfind(frame_start);
            if (last != std::string_view::npos && last >= seen) seen = last + frame_start.size();
            // Only the new output is searched (from a little before it, for a text cut in two).
            const std::size_t look_from = std::max(from, searched > 16 ? searched - 16 : 0);
            searched = output.size();
            if (!marker_seen && output.find(marker, look_from) != std::string_view::npos) {
                marker_seen = true;
                figures.cpu_to_marker_ms = ticks_to_ms(cpu_ticks(moxel->pid()) - ticks_before);
            }
            if (!end_seen) end_seen = output.find("THE-END", look_from) != std::string_view::npos;
            if (!end_seen) return false;
            if (Clock::now() - last_look < 5ms) return false;
            last_look = Clock::now();
            return run.saved("THE-END");
        },
        300s);
    if (!ended) return std::nullopt;
    figures.turn_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    figures.cpu_ms = ticks_to_ms(cpu_ticks(moxel->pid()) - ticks_before);
    figures.wake_ups = static_cast<double>(wake_ups(moxel->pid()) - wakes_before);
    figures.bytes = static_cast<double>(moxel->output().size() - from);
    // The answer's last frames, then the exit: the CPU of every thread up to the end, as the
    // reaped child's usage tells it.
    moxel->read_until([](std::string_view) { return false; }, 100ms);
    const double children_before = children_cpu_ms();
    moxel->write("\x04");
    moxel->wait_for_exit();
    figures.process_cpu_ms = children_cpu_ms() - children_before;
    return figures;
}

// `pause_ms` between deltas: 0 sends the answer back to back; 2 spreads it over about 4 s, so
// that the live answer is drawn many times while it grows.
void run_streaming(benchmark::State& state, int pause_ms) {
    InteractiveRun run;
    const std::string body = streamed_answer();
    moxel::testing::Replay replay;
    if (pause_ms > 0) {
        replay.chunk_size = delta(std::string(100, 'x')).size();
        replay.chunk_delay = std::chrono::milliseconds(pause_ms);
    }
    double cpu_ms = 0, frames = 0, turn_ms = 0, bytes = 0;
    double shortest_gap_ms = 1e9;
    int turns = 0;
    for (auto _ : state) {
        const auto figures = stream_turn(run, body, replay);
        if (!figures) return state.SkipWithError("the turn did not end");
        cpu_ms += figures->cpu_ms;
        turn_ms += figures->turn_ms;
        bytes += figures->bytes;
        const auto& times = figures->frame_times;
        frames += static_cast<double>(times.size());
        for (std::size_t i = 1; i < times.size(); ++i)
            shortest_gap_ms = std::min(
                shortest_gap_ms,
                std::chrono::duration<double, std::milli>(times[i] - times[i - 1]).count());
        ++turns;
    }
    state.counters["moxel_cpu_ms"] = benchmark::Counter(cpu_ms, benchmark::Counter::kAvgIterations);
    state.counters["frames"] = benchmark::Counter(frames, benchmark::Counter::kAvgIterations);
    state.counters["turn_ms"] = benchmark::Counter(turn_ms, benchmark::Counter::kAvgIterations);
    state.counters["written_MB"] =
        benchmark::Counter(bytes / 1e6, benchmark::Counter::kAvgIterations);
    // As the reader saw them: a reader that fell behind sees two frames closer than they were
    // written, so this is a lower bound; the mean gap is the steady rate.
    state.counters["shortest_gap_ms"] = turns ? shortest_gap_ms : 0;
    state.counters["mean_gap_ms"] = frames > 0 ? turn_ms / frames : 0;
}

void BM_InteractiveStreaming(benchmark::State& state) { run_streaming(state, 0); }
void BM_InteractiveStreamingPaced(benchmark::State& state) { run_streaming(state, 2); }

// A paced answer of `count` deltas, `per_second` of them, on a terminal `columns` wide.
void run_paced_answer(benchmark::State& state, const std::string& body, int count, int per_second,
                      std::size_t columns = 100) {
    InteractiveRun run;
    moxel::testing::Replay replay;
    // The mean size of an event: deltas with a paragraph break are a little longer.
    replay.chunk_size = body.size() / static_cast<std::size_t>(count + 2);
    replay.chunk_delay = std::chrono::milliseconds(1000 / per_second);
    double cpu_ms = 0, first_half = 0, bytes = 0, wakes = 0, frames = 0, process_cpu = 0;
    for (auto _ : state) {
        const auto figures = stream_turn(run, body, replay, "HALFWAYMARK", columns);
        if (!figures) return state.SkipWithError("the turn did not end");
        cpu_ms += figures->cpu_ms;
        process_cpu += figures->process_cpu_ms;
        first_half += figures->cpu_to_marker_ms;
        bytes += figures->bytes;
        wakes += figures->wake_ups;
        frames += static_cast<double>(figures->frame_times.size());
    }
    const auto average = benchmark::Counter::kAvgIterations;
    state.counters["moxel_cpu_ms"] = benchmark::Counter(cpu_ms, average);
    state.counters["process_cpu_ms"] = benchmark::Counter(process_cpu, average);
    state.counters["first_half_cpu_ms"] = benchmark::Counter(first_half, average);
    state.counters["second_half_cpu_ms"] = benchmark::Counter(cpu_ms - first_half, average);
    state.counters["written_MB"] = benchmark::Counter(bytes / 1e6, average);
    state.counters["wake_ups"] = benchmark::Counter(wakes, average);
    state.counters["frames"] = benchmark::Counter(frames, average);
}

// 2 MB of markdown as a model writes it (headings, paragraphs, lists, code blocks): 2,000 deltas
// of 1,000 characters, 100 a second, on a terminal 120 columns wide.
void BM_InteractiveLongAnswerPaced(benchmark::State& state) {
    run_paced_answer(state, markdown_answer(2000, 1000, "HALFWAYMARK"), 2000, 100, 120);
}
// The same length in plain prose, a paragraph every four deltas, 100 columns.
void BM_InteractiveLongProseAnswerPaced(benchmark::State& state) {
    run_paced_answer(state, paced_answer(2000, 1000, 4, "HALFWAYMARK"), 2000, 100);
}
// 50,000 token-sized deltas (4 characters), 1,000 a second, a paragraph every 200.
void BM_InteractiveTokenDeltasPaced(benchmark::State& state) {
    run_paced_answer(state, paced_answer(50000, 4, 200, "HALFWAYMARK"), 50000, 1000);
}

// The spinner under a transcript taller than the screen while the answer stalls: only the
// spinner's cell changes from one frame to the next.
void BM_InteractiveSpinnerFrame(benchmark::State& state) {
    InteractiveRun run;
    const auto session = run.long_session();
    double bytes = 0, frames = 0;
    for (auto _ : state) {
        auto moxel = run.start({"--session", session.string()});
        if (!moxel) return state.SkipWithError("moxel did not start");
        // Queued only now: opening so long a session asks the server for a summary first.
        if (!run.opening_compaction_ended(*moxel)) return state.SkipWithError("no compaction");
        const std::string first = delta("Half an answer");
        run.server.respond({.body = first + end_of_answer(), .stall_after = first.size()});
        moxel->write("long job\r");
        if (!moxel->read_until_text("Half an answer")) return state.SkipWithError("no answer");
        // Settle, then count what two seconds of ticks write.
        moxel->read_until([](std::string_view) { return false; }, 300ms);
        const std::size_t from = moxel->output().size();
        moxel->read_until([](std::string_view) { return false; }, 2s);
        const std::string_view written = std::string_view(moxel->output()).substr(from);
        bytes += static_cast<double>(written.size());
        frames += static_cast<double>(count_of(written, frame_start));
        moxel->hang_up();
        moxel->wait_for_exit();
    }
    state.counters["bytes_per_frame"] = frames > 0 ? bytes / frames : 0;
    state.counters["frames"] = benchmark::Counter(frames, benchmark::Counter::kAvgIterations);
}

// From the start of the process to its first frame (the status line's text) on the terminal.
void BM_InteractiveFirstFrame(benchmark::State& state) {
    InteractiveRun run;
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto moxel = run.start();
        if (!moxel) return state.SkipWithError("moxel did not start");
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        moxel->write("\x04");
        moxel->wait_for_exit();
    }
    state.counters["p50_ms"] = percentile(times, 0.50);
    state.counters["min_ms"] = percentile(times, 0);
}

void BM_InteractiveHangUpToExit(benchmark::State& state) {
    InteractiveRun run;
    double exit_ms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string first = delta("Half an answer");
        run.server.respond({.body = first + end_of_answer(), .stall_after = first.size()});
        auto moxel = run.start();
        if (!moxel) return state.SkipWithError("moxel did not start");
        moxel->write("long job\r");
        if (!moxel->read_until_text("Half an answer")) return state.SkipWithError("no answer");
        state.ResumeTiming();
        const auto start = Clock::now();
        moxel->hang_up();
        const auto status = moxel->wait_for_exit();
        exit_ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        state.PauseTiming();
        if (!status || !run.saved("Half an answer")) return state.SkipWithError("turn not saved");
        state.ResumeTiming();
    }
    state.counters["exit_ms"] = benchmark::Counter(exit_ms, benchmark::Counter::kAvgIterations);
}

void BM_InteractiveTreeOfLongSession(benchmark::State& state) {
    InteractiveRun run;
    const auto session = run.branching_session();
    double opened_ms = 0, first_ms = 0, again_ms = 0, session_mb = 0, tree_mb = 0;
    for (auto _ : state) {
        const auto spawned = Clock::now();
        auto moxel = run.start({"--session", session.string()});
        if (!moxel) return state.SkipWithError("moxel did not start");
        opened_ms = std::chrono::duration<double, std::milli>(Clock::now() - spawned).count();
        if (!run.opening_compaction_ended(*moxel)) return state.SkipWithError("no compaction");
        moxel->read_until([](std::string_view) { return false; }, 300ms);
        session_mb = resident_mb(moxel->pid());
        // Enter on the typed command, to the end of the frame that shows the tree.
        auto open_tree = [&]() -> std::optional<double> {
            // The blank closes the completion menu, so that Enter runs the command.
            const std::size_t typed = moxel->output().size();
            moxel->write("/tree ");
            if (!moxel->read_until_text("/tree", typed)) return std::nullopt;
            moxel->read_until([](std::string_view) { return false; }, 200ms);
            const std::size_t from = moxel->output().size();
            const auto start = Clock::now();
            moxel->write("\r");
            const bool shown = moxel->read_until([&](std::string_view output) {
                const std::string_view fresh = output.substr(from);
                const std::size_t title = fresh.find("Session Tree");
                return title != std::string_view::npos &&
                       fresh.find(frame_end, title) != std::string_view::npos;
            });
            if (!shown) return std::nullopt;
            return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        };
        const auto first = open_tree();
        if (!first) return state.SkipWithError("no tree");
        first_ms = *first;
        tree_mb = resident_mb(moxel->pid());
        moxel->write("\x1b");
        moxel->read_until([](std::string_view) { return false; }, 300ms);
        const auto again = open_tree();
        if (!again) return state.SkipWithError("no tree the second time");
        again_ms = *again;
    }
    state.counters["session_opened_ms"] = opened_ms;
    state.counters["tree_first_ms"] = first_ms;
    state.counters["tree_again_ms"] = again_ms;
    state.counters["rss_session_MB"] = session_mb;
    state.counters["rss_with_tree_MB"] = tree_mb;
}

// moxel's peak resident size in MB (VmHWM).
double peak_memory_mb(pid_t pid) { return status_mb(std::to_string(pid), "VmHWM"); }

// `bytes` of pasted text, then typed keys at its end.
void BM_InteractiveKeyAfterPaste(benchmark::State& state) {
    InteractiveRun run;
    auto moxel = run.start();
    if (!moxel) return state.SkipWithError("moxel did not start");
    const auto bytes = static_cast<std::size_t>(state.range(0));
    std::string pasted;
    pasted.reserve(bytes);
    while (pasted.size() < bytes) {
        pasted.append(std::min<std::size_t>(99, bytes - pasted.size()), 'p');
        if (pasted.size() < bytes) pasted.push_back('\n');
    }
    const double before_paste_mb = peak_memory_mb(moxel->pid());
    const std::size_t from = moxel->output().size();
    moxel->write("\x1b[200~" + pasted + "\x1b[201~");
    // The frame after the paste shows its last line's end and the cursor.
    if (!moxel->read_until(
            [&](std::string_view output) { return ends_with_frame(output.substr(from)); }, 60s))
        return state.SkipWithError("the paste was not drawn");
    const double after_paste_mb = peak_memory_mb(moxel->pid());
    std::vector<double> latencies;
    for (auto _ : state)
        if (!type_and_delete(*moxel, 100, latencies)) return state.SkipWithError("no echo");
    state.counters["p50_ms"] = percentile(latencies, 0.50);
    state.counters["p99_ms"] = percentile(latencies, 0.99);
    state.counters["peak_MB_before_paste"] = before_paste_mb;
    state.counters["peak_MB_after_paste"] = after_paste_mb;
}

// `bytes` of text in lines of 100 bytes (99 letters and a line feed), as a user pastes them.
std::string pasted_text(std::size_t bytes) {
    std::string text;
    text.reserve(bytes);
    while (text.size() < bytes) {
        text.append(std::min<std::size_t>(99, bytes - text.size()), 'p');
        if (text.size() < bytes) text.push_back('\n');
    }
    return text;
}

// The text pasted, Enter, a short answer, until the session file holds both.
void BM_InteractivePasteSentAndAnswered(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    const std::string pasted = pasted_text(bytes);
    double peak_mb = 0, pasted_mb = 0, turn_ms = 0;
    for (auto _ : state) {
        InteractiveRun run;
        run.server.respond(moxel::testing::sse_response(delta("THE-END") + end_of_answer()));
        auto moxel = run.start();
        if (!moxel) return state.SkipWithError("moxel did not start");
        const std::size_t from = moxel->output().size();
        moxel->write("\x1b[200~" + pasted + "\x1b[201~");
        if (!moxel->read_until(
                [&](std::string_view output) { return ends_with_frame(output.substr(from)); },
                120s))
            return state.SkipWithError("the paste was not drawn");
        pasted_mb = std::max(pasted_mb, peak_memory_mb(moxel->pid()));
        const auto start = Clock::now();
        moxel->write("\r");
        Clock::time_point last_look;
        const bool answered = moxel->read_until(
            [&](std::string_view) {
                // Each look reads the session files whole: not too often.
                if (Clock::now() - last_look < 100ms) return false;
                last_look = Clock::now();
                return run.saved("THE-END");
            },
            300s);
        if (!answered) return state.SkipWithError("the answer was not saved");
        turn_ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        peak_mb = std::max(peak_mb, peak_memory_mb(moxel->pid()));
        moxel->write("\x04");
        moxel->wait_for_exit();
    }
    state.counters["peak_MB"] = peak_mb;
    state.counters["peak_MB_pasted"] = pasted_mb;  // before Enter
    state.counters["peak_per_text_size"] = peak_mb * 1024 * 1024 / static_cast<double>(bytes);
    state.counters["send_to_saved_ms"] =
        benchmark::Counter(turn_ms, benchmark::Counter::kAvgIterations);
}

// A session whose first prompt is a pasted text of `bytes`, answered briefly.
std::filesystem::path session_with_big_message(const InteractiveRun& run, std::size_t bytes) {
    moxel::SessionFile session = moxel::SessionFile::create(run.config(), run.project());
    (void)session.append_message(moxel::user_message_from_text(pasted_text(bytes)));
    moxel::AssistantMessage answer;
    answer.content.push_back(moxel::ContentBlock::text("A short answer to a long text."));
    answer.api = "openai-completions";
    answer.provider = "fake";
    answer.model = "fake-model";
    (void)session.append_message(std::move(answer));
    return session.path();
}

void BM_InteractiveBigMessageFirstFrame(benchmark::State& state) {
    InteractiveRun run;
    const auto session = session_with_big_message(run, static_cast<std::size_t>(state.range(0)));
    std::vector<double> times;
    double first_frame_mb = 0, settled_mb = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto moxel = run.start({"--session", session.string()});
        if (!moxel) return state.SkipWithError("moxel did not start");
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        first_frame_mb = std::max(first_frame_mb, peak_memory_mb(moxel->pid()));
        // Too short a conversation to compact: the answer below the text is all that follows.
        if (!moxel->read_until_text("A short answer")) return state.SkipWithError("no answer");
        moxel->read_until([](std::string_view) { return false; }, 300ms);
        settled_mb = std::max(settled_mb, peak_memory_mb(moxel->pid()));
        moxel->write("\x04");
        moxel->wait_for_exit();
    }
    state.counters["first_frame_p50_ms"] = percentile(times, 0.50);
    state.counters["first_frame_max_ms"] = percentile(times, 1);
    state.counters["peak_MB_first_frame"] = first_frame_mb;
    state.counters["peak_MB_settled"] = settled_mb;
}

BENCHMARK(BM_InteractiveIdle)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_InteractiveKeyToEcho)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_InteractiveStreaming)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_InteractiveStreamingPaced)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_InteractiveTreeOfLongSession)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_InteractiveLongAnswerPaced)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_InteractiveLongProseAnswerPaced)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_InteractiveTokenDeltasPaced)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_InteractiveSpinnerFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_InteractiveFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_InteractiveHangUpToExit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_InteractiveKeyAfterPaste)
    ->Arg(1 << 10)
    ->Arg(1 << 20)
    ->Arg(10 << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_InteractivePasteSentAndAnswered)
    ->Arg(30 << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK(BM_InteractiveBigMessageFirstFrame)
    ->Arg(60 << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
