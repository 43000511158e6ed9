// The search tools against ripgrep and fd on one generated tree of 200,000 files, all with the
// same number of threads: the walk listing every file (find with no result limit against
// `rg --files --hidden` and `fdfind -H -t f`), and grep of a rare literal and of a regular
// expression with few matches against `rg --hidden -n`. The references run as their own
// processes, their output read from a pipe. Targets: grep at or under rg's time; the walk at or
// under 0.6x `rg --files` on 8 or more threads and 1.0x on fewer; memory bounded. The ratios
// are printed at the end.
//
// The tree is made once in /tmp/moxel-bench-search-tree. When $MOXEL_BENCH_TREE names a real
// large tree (a kernel checkout, say), the same comparisons also run there, with a literal, a
// regular expression and a word found in many files; the "lines" counters show both sides found
// the same (-1: our output was cut at its limit or at 50KB, not comparable: the walk's always is
// on a large tree).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>

#include "bench/process_memory.h"
#include "platform/src/process.h"
#include "platform/src/worker_count.h"
#include "tools/src/find.h"
#include "tools/src/grep.h"

namespace {

namespace fs = std::filesystem;
using moxel::bench::peak_rss_mb;
using moxel::bench::status_mb;

constexpr int kTopFolders = 200;
constexpr int kSubFolders = 10;
constexpr int kFilesPerFolder = 100;  // 200 * 10 * 100 = 200,000 files
constexpr const char* kRareLiteral = "ZQXJ_RARE_TOKEN";
constexpr const char* kFewMatchesRegex = "fn_[a-z]+_zz[0-9]+\\(";

fs::path tree_root() { return "/tmp/moxel-bench-search-tree"; }

std::optional<fs::path> real_tree() {
    const char* configured = std::getenv("MOXEL_BENCH_TREE");
    if (!configured || !*configured) return std::nullopt;
    return fs::path(configured);
}

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Source-like files with a few ignored folders, hidden folders and rare tokens.
void make_tree(const fs::path& root) {
    if (fs::exists(root / ".complete")) return;
    fs::remove_all(root);
    fs::create_directories(root / ".git");
    write_file(root / ".gitignore", "*.o\nbuild/\n");
    const char* words[] = {"int",    "return", "static", "value", "count",   "if",
                           "else",   "for",    "const",  "auto",  "buffer",  "size",
                           "index",  "result", "error",  "node",  "next",    "data",
                           "length", "=",      "+",      "(",     ")",       "{",
                           "}",      ";",      "0",      "1",     "nullptr", "std::string"};
    std::mt19937 random(20240611);
    std::uint64_t file_number = 0;
    std::string text;
    for (int top = 0; top < kTopFolders; ++top) {
        std::string top_name = (top % 25 == 0 ? ".hidden" : "mod") + std::to_string(top);
        for (int sub = 0; sub < kSubFolders; ++sub) {
            fs::path folder = root / top_name / ("part" + std::to_string(sub));
            fs::create_directories(folder);
            for (int f = 0; f < kFilesPerFolder; ++f, ++file_number) {
                text.clear();
                int lines = 8 + static_cast<int>(random() % 24);
                for (int l = 0; l < lines; ++l) {
                    text += "    fn_" + std::string(1, static_cast<char>('a' + random() % 26)) +
                            "word_" + std::to_string(random() % 1000) + "(";
                    int count = 3 + static_cast<int>(random() % 6);
                    for (int w = 0; w < count; ++w) {
                        text += words[random() % std::size(words)];
                        text += ' ';
                    }
                    text += ");\n";
                }
                if (file_number % 10007 == 17)
                    text += std::string("    // ") + kRareLiteral + " here\n";
                if (file_number % 5003 == 11)
                    text += "    fn_rare_zz" + std::to_string(file_number) + "(1);\n";
                write_file(folder / ("file" + std::to_string(f) + (f % 50 == 49 ? ".o" : ".c")),
                           text);
            }
        }
        fs::create_directories(root / top_name / "build");
        write_file(root / top_name / "build" / "ignored.c", "ZQXJ_RARE_TOKEN fn_rare_zz1(\n");
    }
    write_file(root / ".complete", "");
}

std::size_t threads() { return moxel::walker_worker_count(); }

// Fastest seconds per iteration of each benchmark, for the ratios; defined before the report
// below so that it outlives it.
std::map<std::string, double> best_seconds;

std::map<std::string, double>& timings() { return best_seconds; }

void record(const std::string& name, double seconds) {
    auto [it, fresh] = timings().emplace(name, seconds);
    if (!fresh && seconds < it->second) it->second = seconds;
}

template <class Work>
void timed_in(benchmark::State& state, const fs::path& root, const std::string& name, Work work) {
    work(root);  // warm the page cache and the dentry cache
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        work(root);
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        record(name, seconds);
    }
    state.counters["threads"] = static_cast<double>(threads());
    state.counters["peak_rss_mb"] = peak_rss_mb();
}

template <class Work>
void timed(benchmark::State& state, const std::string& name, Work work) {
    make_tree(tree_root());
    timed_in(state, tree_root(), name, work);
}

double result_lines(const moxel::Result<moxel::ToolResult>& result) {
    if (!result) return -1;
    std::string_view text = result->content.at(0).as_text()->text.view();
    if (result->details) return -1;  // cut output: not comparable
    return static_cast<double>(std::count(text.begin(), text.end(), '\n') + 1);
}

// Runs a reference program in `root` directly (no shell in between) with its output read from a
// pipe, as ours is built in memory: ripgrep given /dev/null as its output stops at the first
// match, which would time less work than ours does. Returns its output lines.
double run_reference(const fs::path& root, const std::string& program,
                     std::vector<std::string> arguments) {
    moxel::SpawnOptions options;
    options.program = program;
    options.args = std::move(arguments);
    options.cwd = root;
    options.stderr_mode = moxel::StdioMode::Null;
    auto completed = moxel::run_to_completion(options);
    if (!completed) {
        std::fprintf(stderr, "failed to run %s: %s\n", program.c_str(), completed.error().c_str());
        return -1;
    }
    const std::string& out = completed->stdout_text;
    return static_cast<double>(std::count(out.begin(), out.end(), '\n'));
}

std::string jobs() { return std::to_string(threads()); }

void BM_WalkFind(benchmark::State& state) {
    timed(state, "walk/find", [](const fs::path& root) {
        auto result = moxel::run_find(root, {{"pattern", "*"}, {"limit", 100000000}});
        benchmark::DoNotOptimize(result);
    });
}

void BM_WalkRg(benchmark::State& state) {
    timed(state, "walk/rg", [](const fs::path& root) {
        run_reference(root, "rg", {"--files", "--hidden", "-j", jobs()});
    });
}

void BM_WalkFd(benchmark::State& state) {
    timed(state, "walk/fd", [](const fs::path& root) {
        run_reference(root, "fdfind", {"-H", "-t", "f", "-j", jobs()});
    });
}

void BM_GrepLiteral(benchmark::State& state) {
    timed(state, "literal/grep", [](const fs::path& root) {
        auto result = moxel::run_grep(root, {{"pattern", kRareLiteral}, {"literal", true}});
        benchmark::DoNotOptimize(result);
    });
    state.counters["lines"] =
        result_lines(moxel::run_grep(tree_root(), {{"pattern", kRareLiteral}, {"literal", true}}));
}

void BM_GrepLiteralRg(benchmark::State& state) {
    timed(state, "literal/rg", [](const fs::path& root) {
        run_reference(root, "rg", {"--hidden", "-n", "-F", "-j", jobs(), kRareLiteral});
    });
    state.counters["lines"] =
        run_reference(tree_root(), "rg", {"--hidden", "-n", "-F", kRareLiteral});
}

void BM_GrepRegex(benchmark::State& state) {
    timed(state, "regex/grep", [](const fs::path& root) {
        auto result = moxel::run_grep(root, {{"pattern", kFewMatchesRegex}});
        benchmark::DoNotOptimize(result);
    });
    state.counters["lines"] =
        result_lines(moxel::run_grep(tree_root(), {{"pattern", kFewMatchesRegex}}));
}

void BM_GrepRegexRg(benchmark::State& state) {
    timed(state, "regex/rg", [](const fs::path& root) {
        run_reference(root, "rg", {"--hidden", "-n", "-j", jobs(), kFewMatchesRegex});
    });
    state.counters["lines"] =
        run_reference(tree_root(), "rg", {"--hidden", "-n", kFewMatchesRegex});
}

BENCHMARK(BM_WalkFind)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_WalkRg)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_WalkFd)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_GrepLiteral)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_GrepLiteralRg)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_GrepRegex)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_GrepRegexRg)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The real tree: each case is our tool and rg on the same arguments.
struct RealCase {
    const char* name;
    moxel::Json arguments;  // for grep; none for the walk
    std::vector<std::string> rg_arguments;
};

std::vector<RealCase> real_cases() {
    return {
        {"walk", nullptr, {"--files", "--hidden"}},
        {"literal",
         {{"pattern", "HACK"}, {"literal", true}, {"limit", 100000000}},
         {"--hidden", "-n", "-F", "HACK"}},
        {"regex",
         {{"pattern", "[a-z]+_(init|exit)_[a-z]+\\(void"}, {"limit", 100000000}},
         {"--hidden", "-n", "[a-z]+_(init|exit)_[a-z]+\\(void"}},
        // Cut at 100 matches: only timed.
        {"many", {{"pattern", "include"}, {"literal", true}}, {"--hidden", "-n", "-F", "include"}},
    };
}

moxel::Result<moxel::ToolResult> run_ours(const RealCase& c, const fs::path& root) {
    if (c.arguments.is_null())
        return moxel::run_find(root, {{"pattern", "*"}, {"limit", 100000000}});
    return moxel::run_grep(root, c.arguments);
}

void register_real_tree() {
    std::optional<fs::path> root = real_tree();
    if (!root) return;
    for (const RealCase& c : real_cases()) {
        std::string ours = std::string("real/") + c.name + "/ours";
        std::string theirs = std::string("real/") + c.name + "/rg";
        benchmark::RegisterBenchmark(ours.c_str(),
                                     [c, root, ours](benchmark::State& state) {
                                         timed_in(state, *root, ours, [&](const fs::path& r) {
                                             benchmark::DoNotOptimize(run_ours(c, r));
                                         });
                                         state.counters["lines"] = result_lines(run_ours(c, *root));
                                     })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(5);
        benchmark::RegisterBenchmark(
            theirs.c_str(),
            [c, root, theirs](benchmark::State& state) {
                std::vector<std::string> arguments = {"-j", jobs()};
                arguments.insert(arguments.end(), c.rg_arguments.begin(), c.rg_arguments.end());
                double lines = 0;
                timed_in(state, *root, theirs,
                         [&](const fs::path& r) { lines = run_reference(r, "rg", arguments); });
                state.counters["lines"] = lines;
            })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(5);
    }
}

[[maybe_unused]] const bool real_tree_registered = (register_real_tree(), true);

// Printed after the benchmarks, from the fastest iteration of each.
struct RatioReport {
    ~RatioReport() {
        auto& t = timings();
        auto ratio = [&](const char* ours, std::initializer_list<const char*> references,
                         double target) {
            double fastest = 0;
            for (const char* reference : references) {
                if (!t.count(reference)) continue;
                if (fastest == 0 || t[reference] < fastest) fastest = t[reference];
            }
            if (!t.count(ours) || fastest == 0) return;
            double value = t[ours] / fastest;
            std::printf("ratio %-17s %.2f (target <= %.1f): %s\n", ours, value, target,
                        value <= target ? "met" : "MISSED");
        };
        std::printf("\nsearch tools against the fastest reference, %zu threads:\n", threads());
        const double walk_target = threads() >= 8 ? 0.6 : 1.0;
        ratio("walk/find", {"walk/rg"}, walk_target);
        ratio("literal/grep", {"literal/rg"}, 1.0);
        ratio("regex/grep", {"regex/rg"}, 1.0);
        if (!real_tree()) return;
        std::printf("\non %s against rg, %zu threads:\n", real_tree()->c_str(), threads());
        for (const RealCase& c : real_cases()) {
            std::string ours = std::string("real/") + c.name + "/ours";
            std::string theirs = std::string("real/") + c.name + "/rg";
            ratio(ours.c_str(), {theirs.c_str()},
                  std::string(c.name) == "walk" ? walk_target : 1.0);
        }
    }
} report;

}  // namespace
