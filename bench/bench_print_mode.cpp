// The cost of `moxel -p` as a whole process in text mode, against the fake HTTP server of the
// tests declared as provider "fake" in a temporary configuration folder:
// - a one-delta answer that comes at once: what print mode costs beyond the provider, with the
//   new session written (as users run it) and with --no-session;
// - an answer of 20,000 deltas: what streaming costs per delta, from a chat-completions server
//   and from an Anthropic Messages one (provider "fake-anthropic");
// - launch to first request: from the spawn until the server holds the whole request, what a
//   user waits before the provider can begin (the start-up and the request's set-up).
// Counters: peak resident memory and CPU time of the child alone (from wait4).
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

using moxel::bench::ChildCost;

// A configuration folder that declares the server, and a project folder to run in.
class PrintRun {
  public:
    PrintRun() {
        Json models{{"providers",
                     Json{{"fake", Json{{"baseUrl", server.url() + "/v1"},
                                        {"apiKey", "bench-key"},
                                        {"models", Json::array({Json{{"id", "fake-model"}}})}}},
                          {"fake-anthropic",
                           Json{{"baseUrl", server.url()},
                                {"api", "anthropic-messages"},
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
        std::vector<std::string> argv{MOXEL_BINARY, "--provider", provider, "--model",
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
