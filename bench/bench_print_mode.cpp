// The cost of `moxel -p` as a whole process in text mode, against the fake HTTP server of the
// tests declared as provider "fake" in a temporary configuration folder:
// - a one-delta answer that comes at once: what print mode costs beyond the provider, with the
//   new session written (as users run it) and with --no-session;
// - an answer of 20,000 deltas: what streaming costs per delta, from a chat-completions server
//   and from an Anthropic Messages one (provider "fake-anthropic");
// - launch to first request: from the spawn until the server holds the whole request, what a
//   user waits before the provider can begin (the start-up and the request's set-up).
// Counters: peak resident memory and CPU time of the child alone (from wait4).
// MOXEL_BENCH_BINARY, when set, names the executable to run instead of the one built here (to
// compare two builds on the same load).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/child_cost.h"
#include "platform/src/json.h"
#include "platform/testing/fake_http_server.h"
#include "platform/testing/temp_dir.h"

namespace {

using moxel::Json;
using moxel::testing::FakeHttpServer;

std::string delta(const std::string& content) {
    Json chunk{
        {"choices", Json::array({Json{{"index", 0}, {"delta", Json{{"content", content}}}}})}};
    return "data: " + moxel::to_json_text(chunk) + "\n\n";
}

std::string answer_of(std::size_t deltas) {
    std::string body;
    for (std::size_t i = 0; i < deltas; ++i) body += delta(i % 10 == 9 ? "word\n" : "word ");
    Json end{
        {"choices",
         Json::array({Json{{"index", 0}, {"delta", Json::object()}, {"finish_reason", "stop"}}})}};
    return body + "data: " + moxel::to_json_text(end) + "\n\ndata: [DONE]\n\n";
}

// The same answer as the Anthropic Messages API streams it.
std::string anthropic_answer_of(std::size_t deltas) {
    auto event = [](std::string_view name, const Json& data) {
        return "event: " + std::string(name) + "\ndata: " + moxel::to_json_text(data) + "\n\n";
    };
    std::string body =
        event("message_start",
              Json{{"type", "message_start"},
                   {"message", Json{{"id", "msg_1"}, {"usage", Json{{"input_tokens", 10}}}}}});
    body += event("content_block_start", Json{{"type", "content_block_start"},
                                              {"index", 0},
                                              {"content_block", Json{{"type", "text"}}}});
    for (std::size_t i = 0; i < deltas; ++i)
        body += event("content_block_delta",
                      Json{{"type", "content_block_delta"},
                           {"index", 0},
                           {"delta", Json{{"type", "text_delta"},
                                          {"text", i % 10 == 9 ? "word\n" : "word "}}}});
    body += event("content_block_stop", Json{{"type", "content_block_stop"}, {"index", 0}});
    body += event("message_delta", Json{{"type", "message_delta"},
                                        {"delta", Json{{"stop_reason", "end_turn"}}},
                                        {"usage", Json{{"output_tokens", deltas}}}});
    return body + event("message_stop", Json{{"type", "message_stop"}});
}

// The same answer as the OpenAI Responses API streams it.
std::string responses_answer_of(std::size_t deltas) {
    auto event = [](std::string_view name, const Json& data) {
        return "event: " + std::string(name) + "\ndata: " + moxel::to_json_text(data) + "\n\n";
    };
    std::string body = event("response.created",
                             Json{{"type", "response.created"},
                                  {"response", Json{{"id", "resp_1"}, {"status", "in_progress"}}}});
    body +=
        event("response.output_item.added",
              Json{{"type", "response.output_item.added"},
                   {"output_index", 0},
                   {"item", Json{{"type", "message"}, {"id", "msg_1"}, {"role", "assistant"}}}});
    body += event("response.content_part.added",
                  Json{{"type", "response.content_part.added"},
                       {"output_index", 0},
                       {"part", Json{{"type", "output_text"}, {"text", ""}}}});
    std::string text;
    for (std::size_t i = 0; i < deltas; ++i) {
        const char* piece = i % 10 == 9 ? "word\n" : "word ";
        text += piece;
        body += event(
            "response.output_text.delta",
            Json{{"type", "response.output_text.delta"}, {"output_index", 0}, {"delta", piece}});
    }
    body += event("response.output_text.done",
                  Json{{"type", "response.output_text.done"}, {"output_index", 0}, {"text", text}});
    body += event(
        "response.output_item.done",
        Json{{"type", "response.output_item.done"},
             {"output_index", 0},
             {"item",
              Json{{"type", "message"},
                   {"id", "msg_1"},
                   {"role", "assistant"},
                   {"content", Json::array({Json{{"type", "output_text"}, {"text", text}}})}}}});
    return body + event("response.completed",
                        Json{{"type", "response.completed"},
                             {"response", Json{{"id", "resp_1"},
                                               {"status", "completed"},
                                               {"usage", Json{{"input_tokens", 10},
                                                              {"output_tokens", deltas},
                                                              {"total_tokens", deltas + 10}}}}}});
}

using moxel::bench::ChildCost;

std::string moxel_binary() {
    const char* chosen = std::getenv("MOXEL_BENCH_BINARY");
    return chosen && *chosen ? chosen : MOXEL_BINARY;
}

// A configuration folder that declares the server, and a project folder to run in.
class PrintRun {
  public:
    PrintRun() {
        Json models{
            {"providers",
             Json{
                 {"fake", Json{{"baseUrl", server.url() + "/v1"},
                               {"apiKey", "bench-key"},
                               {"models", Json::array({Json{{"id", "fake-model"}}})}}},
                 {"fake-anthropic", Json{{"baseUrl", server.url()},
                                         {"api", "anthropic-messages"},
                                         {"apiKey", "bench-key"},
                                         {"models", Json::array({Json{{"id", "fake-model"}}})}}},
                 {"fake-responses", Json{{"baseUrl", server.url() + "/v1"},
                                         {"api", "openai-responses"},
                                         {"apiKey", "bench-key"},
                                         {"models", Json::array({Json{{"id", "fake-model"}}})}}}}}};
        std::filesystem::create_directories(dir.path() / "config");
        std::filesystem::create_directories(dir.path() / "project");
        std::ofstream(dir.path() / "config" / "models.json") << moxel::to_json_text(models);
        env_texts = {"HOME=" + dir.path().string(),
                     "MOXEL_CONFIG_DIR=" + (dir.path() / "config").string()};
        if (const char* path = std::getenv("PATH"))
            env_texts.push_back(std::string("PATH=") + path);
    }

    // Starts one `moxel -p`, stdin, stdout and stderr on the null device.
    pid_t start(bool session, const std::string& provider = "fake") {
        std::vector<std::string> argv{moxel_binary(), "--provider", provider, "--model",
                                      "fake-model"};
        if (!session) argv.push_back("--no-session");
        argv.insert(argv.end(), {"-p", "hello"});
        return moxel::bench::spawn_child(std::move(argv), env_texts,
                                         (dir.path() / "project").string());
    }

    ChildCost run_once(bool session, const std::string& provider) {
        return moxel::bench::wait_child(start(session, provider));
    }

    moxel::testing::TempDir dir;
    FakeHttpServer server;
    std::vector<std::string> env_texts;
};

void run_print_mode(benchmark::State& state, const std::string& body, bool session = true,
                    const std::string& provider = "fake") {
    PrintRun run;
    long peak_kib = 0;
    double cpu_ms = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        run.server.respond(moxel::testing::sse_response(body));
        state.ResumeTiming();
        const ChildCost cost = run.run_once(session, provider);
        if (cost.peak_kib < 0) {
            state.SkipWithError("moxel -p failed");
            return;
        }
        peak_kib = std::max(peak_kib, cost.peak_kib);
        cpu_ms += cost.cpu_ms;
    }
    state.counters["peak_rss_MiB"] = static_cast<double>(peak_kib) / 1024.0;
    state.counters["child_cpu_ms"] = benchmark::Counter(cpu_ms, benchmark::Counter::kAvgIterations);
}

void BM_PrintModeLaunchToFirstRequest(benchmark::State& state) {
    PrintRun run;
    const std::string body = answer_of(1);
    std::size_t requests = 0;
    for (auto _ : state) {
        run.server.respond(moxel::testing::sse_response(body));
        const auto started = std::chrono::steady_clock::now();
        const pid_t child = run.start(true);
        const bool received = child >= 0 && run.server.wait_for_requests(++requests);
        const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - started;
        if (moxel::bench::wait_child(child).peak_kib < 0 || !received) {
            state.SkipWithError("moxel -p failed");
            return;
        }
        state.SetIterationTime(waited.count());
    }
}

void BM_PrintModeImmediateAnswer(benchmark::State& state) { run_print_mode(state, answer_of(1)); }
void BM_PrintModeImmediateAnswerNoSession(benchmark::State& state) {
    run_print_mode(state, answer_of(1), false);
}
void BM_PrintModeAnswerOf20000Deltas(benchmark::State& state) {
    run_print_mode(state, answer_of(20000));
}
void BM_PrintModeAnthropicAnswerOf20000Deltas(benchmark::State& state) {
    run_print_mode(state, anthropic_answer_of(20000), true, "fake-anthropic");
}

// What one delta costs: (CPU of a 20,000-delta answer - CPU of a one-delta answer) / 20,000, with
// --no-session, the server writing the stream in 64 KiB pieces as fast as the socket takes them.
// The runs alternate, long and short, nine of each; the medians are compared (target: 1.5 us).
// The same difference of the fastest runs is reported beside it: CPU time on a shared machine
// varies with what runs next to the two threads of a run (the provider's and the agent's), and
// the fastest runs show the cost with the least of that.
void run_delta_cost(benchmark::State& state, std::string (*answer)(std::size_t),
                    const std::string& provider) {
    constexpr std::size_t long_deltas = 20000;
    constexpr int runs = 9;
    PrintRun run;
    const std::string short_body = answer(1);
    const std::string long_body = answer(long_deltas);
    const moxel::testing::Replay pieces{.chunk_size = 64 * 1024};
    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    for (auto _ : state) {
        std::vector<double> short_ms, long_ms;
        long peak_kib = 0;
        for (int i = 0; i < runs; ++i) {
            for (const std::string* body : {&short_body, &long_body}) {
                run.server.respond(moxel::testing::sse_response(*body, pieces));
                const ChildCost cost = run.run_once(false, provider);
                if (cost.peak_kib < 0) {
                    state.SkipWithError("moxel -p failed");
                    return;
                }
                peak_kib = std::max(peak_kib, cost.peak_kib);
                (body == &short_body ? short_ms : long_ms).push_back(cost.cpu_ms);
            }
        }
        const double short_median = median(short_ms), long_median = median(long_ms);
        state.counters["one_delta_cpu_ms"] = short_median;
        state.counters["long_cpu_ms"] = long_median;
        state.counters["us_per_delta"] =
            (long_median - short_median) * 1000.0 / static_cast<double>(long_deltas);
        const double short_least = *std::min_element(short_ms.begin(), short_ms.end());
        const double long_least = *std::min_element(long_ms.begin(), long_ms.end());
        state.counters["us_per_delta_fastest"] =
            (long_least - short_least) * 1000.0 / static_cast<double>(long_deltas);
        state.counters["peak_rss_MiB"] = static_cast<double>(peak_kib) / 1024.0;
    }
}

void BM_PrintModeDeltaCostCompletions(benchmark::State& state) {
    run_delta_cost(state, answer_of, "fake");
}
void BM_PrintModeDeltaCostAnthropic(benchmark::State& state) {
    run_delta_cost(state, anthropic_answer_of, "fake-anthropic");
}
void BM_PrintModeDeltaCostResponses(benchmark::State& state) {
    run_delta_cost(state, responses_answer_of, "fake-responses");
}

BENCHMARK(BM_PrintModeDeltaCostCompletions)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PrintModeDeltaCostAnthropic)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PrintModeDeltaCostResponses)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK(BM_PrintModeLaunchToFirstRequest)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(1.0);
BENCHMARK(BM_PrintModeImmediateAnswer)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_PrintModeImmediateAnswerNoSession)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);
BENCHMARK(BM_PrintModeAnswerOf20000Deltas)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);
BENCHMARK(BM_PrintModeAnthropicAnswerOf20000Deltas)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

}  // namespace
