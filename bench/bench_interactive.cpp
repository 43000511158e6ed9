// The interactive mode as a user runs it: the built executable on a pseudo-terminal of its own
// (the forkpty helper of the tests), against the fake HTTP server declared as provider "fake".
// - Idle: bytes written, wake-ups (context switches of all its threads) and CPU over 5 s with
//   no input and no turn. Target: 0 bytes, 0 wake-ups.
// - Key to echo with a 10,000-line transcript loaded from a session file: from writing a key to
//   the end of the frame that shows it. Target: p50 under 5 ms, p99 under 16 ms.
// - Streaming: a 200 KB answer in 2,000 deltas sent back to back (and, paced, one delta every
//   2 ms); moxel's CPU for the turn, the frames drawn and the shortest gap between two frames as
//   the reader saw them. Targets: under 2 s of CPU, at most one frame per 16 ms.
// - /tree over a session of 50,000 entries (about 25 MB): from the spawn to the first frame (the
//   session opened), then from Enter on "/tree" to the end of the frame that shows the tree, the
//   first time and again after escape; the resident size with the session open, and with the
//   tree open. Targets: session
//   opened under 0.4 s, tree under 200 ms, under 120 MB.
// - Hang-up during a stalled turn: from closing the terminal to the process's end, the turn
//   saved. Target: under 1 s.
#include <benchmark/benchmark.h>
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
using namespace std::chrono_literals;

constexpr std::string_view frame_start = "\x1b[?2026h";
constexpr std::string_view cursor_shown = "\x1b[?25h";
constexpr std::string_view frame_end = "\x1b[?2026l";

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
        // Padded before its last character to 100 bytes.
        const char last = piece.back();
        piece.pop_back();
        piece.append(99 - piece.size(), 'x');
        piece.push_back(last);
        body += delta(piece);
    }
    body += delta("THE-END");
    return body + end_of_answer();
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

    // moxel on a 100 x 40 terminal, its first frame drawn.
    std::optional<PtyRun> start(const std::vector<std::string>& args = {}) {
        moxel::testing::PtyOptions options;
        options.command = {MOXEL_BINARY, "--provider", "fake", "--model", "fake-model"};
        options.command.insert(options.command.end(), args.begin(), args.end());
        options.environment = {"HOME=" + dir.path().string(),
                               "MOXEL_CONFIG_DIR=" + config().string(), "TERM=xterm-256color"};
        options.cwd = project();
        options.columns = 100;
        options.rows = 40;
        auto run = PtyRun::start(options);
        if (!run || !run->read_until_text("(auto)")) return std::nullopt;
        return std::move(*run);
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
        std::string branch_point;
        for (int i = 0; i < 50000; ++i) {
            if (i % 500 == 499 && !branch_point.empty()) (void)session.navigate_to(branch_point);
            std::string id;
            if (i % 2 == 0) {
                id = *session.append_message(moxel::user_message_from_text(
                    "question number " + std::to_string(i) + " about the parser and the cache"));
            } else {
                moxel::AssistantMessage answer;
                answer.content.push_back(
                    moxel::ContentBlock::text("answer " + std::to_string(i) + ": " + filler));
                answer.api = "openai-completions";
                answer.provider = "fake";
                answer.model = "fake-model";
                answer.usage.input = 12000;
                answer.usage.output = 300;
                id = *session.append_message(std::move(answer));
            }
            if (i % 500 == 250) branch_point = id;
        }
        return session.path();
    }

    moxel::testing::TempDir dir;
    FakeHttpServer server;
};

// The resident size of the process in MB, from /proc.
double resident_mb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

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
    std::vector<double> latencies;
    for (auto _ : state) {
        // A typed character, then its deletion: each frame ends by showing the cursor again.
        for (int key = 0; key < 200; ++key) {
            const std::size_t from = moxel->output().size();
            const bool typing = key % 2 == 0;
            const auto start = Clock::now();
            moxel->write(typing ? "x" : "\x7f");
            const bool echoed = moxel->read_until([&](std::string_view output) {
                const std::string_view fresh = output.substr(from);
                return fresh.ends_with(cursor_shown) &&
                       (!typing || fresh.find('x') != std::string_view::npos);
            });
            if (!echoed) return state.SkipWithError("no echo");
            latencies.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
    }
    state.counters["p50_ms"] = percentile(latencies, 0.50);
    state.counters["p99_ms"] = percentile(latencies, 0.99);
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
    double cpu_ms = 0, frames = 0, turn_ms = 0;
    double shortest_gap_ms = 1e9;
    int turns = 0;
    for (auto _ : state) {
        state.PauseTiming();
        run.server.respond(moxel::testing::sse_response(body, replay));
        auto moxel = run.start();
        if (!moxel) return state.SkipWithError("moxel did not start");
        const std::size_t from = moxel->output().size();
        const long ticks_before = cpu_ticks(moxel->pid());
        state.ResumeTiming();
        const auto start = Clock::now();
        moxel->write("stream please\r");
        // Frames as they arrive; the turn is over once its answer is saved.
        std::vector<Clock::time_point> frame_times;
        std::size_t seen = from;
        Clock::time_point last_look;
        const bool ended = moxel->read_until(
            [&](std::string_view output) {
                const std::size_t starts = count_of(output.substr(seen), frame_start);
                for (std::size_t i = 0; i < starts; ++i) frame_times.push_back(Clock::now());
                const std::size_t last = output.rfind(frame_start);
                if (last != std::string_view::npos && last >= seen)
                    seen = last + frame_start.size();
                if (output.find("THE-END", from) == std::string_view::npos) return false;
                if (Clock::now() - last_look < 5ms) return false;
                last_look = Clock::now();
                return run.saved("THE-END");
            },
            60s);
        if (!ended) return state.SkipWithError("the turn did not end");
        turn_ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        state.PauseTiming();
        cpu_ms += ticks_to_ms(cpu_ticks(moxel->pid()) - ticks_before);
        frames += static_cast<double>(frame_times.size());
        for (std::size_t i = 1; i < frame_times.size(); ++i)
            shortest_gap_ms = std::min(shortest_gap_ms, std::chrono::duration<double, std::milli>(
                                                            frame_times[i] - frame_times[i - 1])
                                                            .count());
        ++turns;
        moxel->write("\x04");
        moxel->wait_for_exit();
        state.ResumeTiming();
    }
    state.counters["moxel_cpu_ms"] = benchmark::Counter(cpu_ms, benchmark::Counter::kAvgIterations);
    state.counters["frames"] = benchmark::Counter(frames, benchmark::Counter::kAvgIterations);
    state.counters["turn_ms"] = benchmark::Counter(turn_ms, benchmark::Counter::kAvgIterations);
    // As the reader saw them: a reader that fell behind sees two frames closer than they were
    // written, so this is a lower bound; the mean gap is the steady rate.
    state.counters["shortest_gap_ms"] = turns ? shortest_gap_ms : 0;
    state.counters["mean_gap_ms"] = frames > 0 ? turn_ms / frames : 0;
}

void BM_InteractiveStreaming(benchmark::State& state) { run_streaming(state, 0); }
void BM_InteractiveStreamingPaced(benchmark::State& state) { run_streaming(state, 2); }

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
BENCHMARK(BM_InteractiveHangUpToExit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
