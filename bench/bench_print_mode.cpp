// The cost of `moxel -p` as a whole process in text mode, against the fake HTTP server of the
// tests declared as provider "fake" in a temporary configuration folder:
// - a one-delta answer that comes at once: what print mode costs beyond the provider, with the
//   new session written (as users run it) and with --no-session;
// - an answer of 20,000 deltas: what streaming costs per delta.
// Counters: peak resident memory and CPU time of the child alone (from wait4).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

double milliseconds(const timeval& time) {
    return static_cast<double>(time.tv_sec) * 1000.0 + static_cast<double>(time.tv_usec) / 1000.0;
}

struct ChildCost {
    long peak_kib = -1;  // -1 when the run failed
    double cpu_ms = 0.0;
};

// A configuration folder that declares the server, and a project folder to run in.
class PrintRun {
  public:
    PrintRun() {
        Json models{{"providers",
                     Json{{"fake", Json{{"baseUrl", server.url() + "/v1"},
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

    // One `moxel -p`, stdin and stdout on the null device.
    ChildCost run_once(bool session) {
        std::vector<std::string> texts{MOXEL_BINARY, "--provider", "fake", "--model", "fake-model"};
        if (!session) texts.push_back("--no-session");
        texts.insert(texts.end(), {"-p", "hello"});
        std::vector<char*> argv;
        for (std::string& text : texts) argv.push_back(text.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& text : env_texts) envp.push_back(text.data());
        envp.push_back(nullptr);

        const std::string project = (dir.path() / "project").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addchdir_np(&actions, project.c_str());
        pid_t pid = 0;
        const int spawned =
            posix_spawn(&pid, MOXEL_BINARY, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) return {};
        int status = 0;
        rusage usage{};
        while (wait4(pid, &status, 0, &usage) < 0) {
            if (errno != EINTR) return {};
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
        return {usage.ru_maxrss, milliseconds(usage.ru_utime) + milliseconds(usage.ru_stime)};
    }

    moxel::testing::TempDir dir;
    FakeHttpServer server;
    std::vector<std::string> env_texts;
};

void run_print_mode(benchmark::State& state, std::size_t deltas, bool session = true) {
    PrintRun run;
    const std::string body = answer_of(deltas);
    long peak_kib = 0;
    double cpu_ms = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        run.server.respond(moxel::testing::sse_response(body));
        state.ResumeTiming();
        const ChildCost cost = run.run_once(session);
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

void BM_PrintModeImmediateAnswer(benchmark::State& state) { run_print_mode(state, 1); }
void BM_PrintModeImmediateAnswerNoSession(benchmark::State& state) {
    run_print_mode(state, 1, false);
}
void BM_PrintModeAnswerOf20000Deltas(benchmark::State& state) { run_print_mode(state, 20000); }

BENCHMARK(BM_PrintModeImmediateAnswer)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_PrintModeImmediateAnswerNoSession)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);
BENCHMARK(BM_PrintModeAnswerOf20000Deltas)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

}  // namespace
