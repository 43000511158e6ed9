// Start-up cost of the executable: `moxel --version` as a whole process, beside /bin/true as the
// floor that process creation itself costs on this machine.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct ChildCost {
    long peak_kib = -1;   // peak resident memory; -1 when the program could not run or failed
    double cpu_ms = 0.0;  // user and system time of the child alone
};

double milliseconds(const timeval& time) {
    return static_cast<double>(time.tv_sec) * 1000.0 + static_cast<double>(time.tv_usec) / 1000.0;
}

// Runs the program once with stdout and stderr on the null device.
ChildCost run_once(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> texts{program};
    texts.insert(texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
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

void run_process(benchmark::State& state, const std::string& program,
                 const std::vector<std::string>& args) {
    long peak_kib = 0;
    double cpu_ms = 0.0;
    for (auto _ : state) {
        const ChildCost cost = run_once(program, args);
        if (cost.peak_kib < 0) {
            state.SkipWithError(("cannot run " + program).c_str());
            return;
        }
        peak_kib = std::max(peak_kib, cost.peak_kib);
        cpu_ms += cost.cpu_ms;
    }
    // Wall time includes waiting for a busy machine; the child's own CPU time does not.
    state.counters["peak_rss_MiB"] = static_cast<double>(peak_kib) / 1024.0;
    state.counters["child_cpu_ms"] = benchmark::Counter(cpu_ms, benchmark::Counter::kAvgIterations);
}

void BM_BinTrue(benchmark::State& state) { run_process(state, "/bin/true", {}); }
void BM_MoxelVersion(benchmark::State& state) { run_process(state, MOXEL_BINARY, {"--version"}); }

BENCHMARK(BM_BinTrue)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_MoxelVersion)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace
