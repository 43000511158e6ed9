// scripts/run, the way to use a checkout without installing it: it builds in the checkout and
// runs moxel in the caller's folder. Checked on a copy of the script in a checkout of stand-ins
// (setup, cmake, ninja and the built moxel print where they ran), so no real build happens here.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/src/process.h"
#include "platform/testing/temp_dir.h"

namespace moxel {
namespace {

namespace fs = std::filesystem;

void write_stand_in(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n" << text;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(RunScript, BuildsInTheCheckoutAndRunsMoxelInTheCallersFolder) {
    testing::TempDir dir;
    const fs::path checkout = dir.mkdir("checkout");
    const fs::path project = dir.mkdir("project");
    const fs::path log = dir.path() / "build.log";
    fs::create_directories(checkout / "scripts");
    fs::copy_file(fs::path(MOXEL_SOURCE_DIR) / "scripts" / "run", checkout / "scripts" / "run");
    write_stand_in(checkout / "scripts" / "setup", "exit 0\n");
    write_stand_in(checkout / "build" / "release" / "cli" / "moxel",
                   "echo \"moxel in $PWD: $*\"\n");
    write_stand_in(dir.path() / "bin" / "cmake",
                   "echo \"cmake in $PWD\" >> '" + log.string() + "'\n");
    write_stand_in(dir.path() / "bin" / "ninja", "echo 'ninja: no work to do.'\n");

    // Called by its full path and by a path relative to the caller's folder.
    for (const std::string& script :
         {(checkout / "scripts" / "run").string(), std::string("../checkout/scripts/run")}) {
        SCOPED_TRACE(script);
        fs::remove(log);
        SpawnOptions options;
        options.program = "bash";
        options.args = {script, "config", "@notes.md"};
        options.cwd = project;
        options.env = {{"PATH", (dir.path() / "bin").string() + ":" + std::getenv("PATH")}};
        auto run = run_to_completion(options);
        ASSERT_TRUE(run) << run.error();
        EXPECT_EQ(run->status.exit_code(), 0) << run->stderr_text;
        EXPECT_EQ(run->stdout_text, "moxel in " + project.string() + ": config @notes.md\n");
        const std::string builds = read_text(log);
        EXPECT_FALSE(builds.empty());
        std::istringstream lines(builds);
        for (std::string line; std::getline(lines, line);)
            EXPECT_EQ(line, "cmake in " + checkout.string());
    }
}

}  // namespace
}  // namespace moxel
