// The shared setup runs at every start: with no plugin and no MCP server it should take well
// under 10 ms (settings, model, tools, context files, skills, system prompt, key).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ai/src/custom_models.h"
#include "cli/src/modes/setup.h"

namespace {

namespace fs = std::filesystem;

// A configuration folder declaring one model and a project with a context file.
class SetupFolders {
  public:
    SetupFolders() {
        std::string pattern = (fs::temp_directory_path() / "moxel-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return;
        root_ = pattern;
        fs::create_directories(root_ / "config" / "skills" / "review");
        fs::create_directories(root_ / "project");
        std::ofstream(root_ / "config" / "models.json")
            << R"({"providers": {"fake": {"baseUrl": "http://127.0.0.1:9/v1", "apiKey": "k",)"
            << R"( "models": [{"id": "fake-model"}]}}})";
        std::ofstream(root_ / "config" / "skills" / "review" / "SKILL.md")
            << "---\nname: review\ndescription: Reviews a change\n---\nBody.\n";
        std::ofstream(root_ / "project" / "AGENTS.md") << "Use two spaces.\n";
        ::setenv("MOXEL_CONFIG_DIR", (root_ / "config").c_str(), 1);
        moxel::load_custom_models_from(root_ / "config" / "models.json");
    }
    ~SetupFolders() {
        std::error_code error;
        if (!root_.empty()) fs::remove_all(root_, error);
    }
    fs::path project() const { return root_ / "project"; }

  private:
    fs::path root_;
};

void BM_SetupWithoutExtensions(benchmark::State& state) {
    static SetupFolders folders;  // the catalog takes its custom models once per process
    moxel::CliArgs args;
    args.provider = "fake";
    args.model = "fake-model";
    for (auto _ : state) {
        auto result = moxel::run_setup(args, folders.project());
        if (!result) {
            state.SkipWithError(result.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(result->config.system_prompt);
    }
}
BENCHMARK(BM_SetupWithoutExtensions)->Unit(benchmark::kMillisecond);

}  // namespace
