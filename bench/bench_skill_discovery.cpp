// Discovering skills runs at every start-up: 1,000 skills should take well under 100 ms.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "skills/src/skills.h"

namespace {

namespace fs = std::filesystem;

// A configuration folder with half of the skills as folders with SKILL.md and half as files.
class SkillFolder {
  public:
    // mkdtemp replaces the six X characters inside the string's own buffer, so the pattern has to
    // be a writable string, and it holds the real path only after the call. If the call fails,
    // root_ stays empty and no skill is written.
    explicit SkillFolder(int count) {
        std::string pattern = (fs::temp_directory_path() / "moxel-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return;
        root_ = pattern;
        const fs::path skills = root_ / "config" / "skills";
        fs::create_directories(skills);
        for (int i = 0; i < count; ++i) {
            const std::string name = "skill-" + std::to_string(i);
            fs::path file = skills / (name + ".md");
            // Even numbers become folders and odd ones plain files: skill-0/SKILL.md, then
            // skill-1.md. A count of 1,000 gives 500 of each.
            if (i % 2 == 0) {
                fs::create_directories(skills / name);
                file = skills / name / "SKILL.md";
            }
            // The temporary stream closes at the end of the statement, so each file is complete
            // before discovery reads it.
            std::ofstream(file) << "---\nname: " << name << "\ndescription: Does task number " << i
                                << " when the user asks for it.\n---\n\n# Instructions\n\n"
                                << std::string(2000, 'x') << "\n";
        }
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    ~SkillFolder() {
        std::error_code error;
        if (!root_.empty()) fs::remove_all(root_, error);
    }

    const fs::path& root() const { return root_; }

  private:
    fs::path root_;
};

void BM_DiscoverThousandSkills(benchmark::State& state) {
    const SkillFolder folder(1000);
    for (auto _ : state) {
        auto skills =
            moxel::discover_skills(folder.root() / "project", folder.root() / "config", {}, false);
        benchmark::DoNotOptimize(skills);
        // A run that missed skills would look fast, so a wrong count marks the benchmark as
        // failed.
        if (skills.size() != 1000) state.SkipWithError("wrong number of skills");
    }
}
BENCHMARK(BM_DiscoverThousandSkills)->Unit(benchmark::kMillisecond);

}  // namespace
