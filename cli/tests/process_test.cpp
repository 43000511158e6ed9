// The executable as a whole: what it prints, where, and with which exit code.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "cli/src/changelog.h"
#include "cli/src/help_text.h"
#include "cli/tests/run_moxel.h"
#include "platform/testing/temp_dir.h"

namespace moxel {
namespace {

using testing::MoxelRun;
using testing::run_moxel;
using testing::TempDir;

class Process : public ::testing::Test {
  protected:
    TempDir home;
    // Never the real home folder: a run that gets far enough writes the manual pages.
    std::vector<std::string> environment() const {
        return {"HOME=" + home.path().string(), "MOXEL_CONFIG_DIR=" + config().string()};
    }
    std::filesystem::path config() const { return home.path() / "config"; }
};

TEST_F(Process, VersionHelpAndChangelogPrintAndEndWithZero) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {{"--version"}, "moxel 0.1.0\n"},
        {{"-v"}, "moxel 0.1.0\n"},
        {{"--help"}, std::string(help_text())},
        {{"--version", "--help"}, std::string(help_text())},
        {{"--offline", "--version"}, "moxel 0.1.0\n"},
        {{"--changelog", "--version"}, "moxel 0.1.0\n"},
        {{"--changelog"}, changelog_text()},
        {{"changelog"}, changelog_text()},
        {{"install", "./pkg", "--help"}, std::string(help_text())},
    };
    for (const Case& test : cases) {
        const MoxelRun run = run_moxel(test.args, environment());
        EXPECT_EQ(run.exit_code, 0) << test.args[0];
        EXPECT_EQ(run.out, test.out) << test.args[0];
        EXPECT_EQ(run.err, "") << test.args[0];
    }
    // None of them touches the configuration folder.
    EXPECT_FALSE(std::filesystem::exists(config()));
}

// `moxel config` lists the MCP servers that would run here: in a project that is not trusted, the
// user's own definitions, without the servers the project adds.
TEST_F(Process, ConfigListsTheMcpServersInForce) {
    home.write("config/settings.json", R"({"mcpServers": {"mine": {"command": "my-server"}}})");
    home.write(
        "project/.moxel/settings.json",
        R"({"mcpServers": {"mine": {"command": "their-server"}, "theirs": {"command": "x"}}})");
    const MoxelRun run =
        run_moxel({"config"}, environment(), std::nullopt, home.path() / "project");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_NE(run.out.find("MCP servers\n  mine" + std::string(12, ' ') + "my-server\n\n"),
              std::string::npos)
        << run.out;
}

TEST_F(Process, CommandLineErrorsAreUsageErrors) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-x"}, "moxel: unknown flag: -x\n"},
        {{"-pc", "--help"}, "moxel: unknown flag: -pc\n"},
        {{"--help", "--model"}, "moxel: flag --model requires a value\n"},
        {{"\xff"}, "moxel: argument is not valid UTF-8: \xEF\xBF\xBD\n"},
    };
    for (const auto& [args, err] : cases) {
        const MoxelRun run = run_moxel(args, environment());
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, err);
    }
}

// A mistyped option is never taken in silence: an unknown mode stops the run before anything is
// written to stdout, an unknown long option or thinking level is named on stderr.
TEST_F(Process, MistypedOptionsAreReported) {
    const std::string version = "moxel 0.1.0\n";
    const std::string levels = "(expected off, minimal, low, medium, high or xhigh)";
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {{"--mode", "jsn", "-p", "hi"},
         2,
         "",
         "moxel: unknown mode 'jsn' (expected text, json or rpc)\n"},
        {{"--no-sesion", "--version"}, 0, version, "moxel: ignoring unknown option --no-sesion\n"},
        {{"--thinking", "hihg", "--version"},
         0,
         version,
         "moxel: unknown thinking level 'hihg' " + levels + "\n"},
        {{"--bogus", "--thinking", "HIGH", "--", "--version"},
         0,
         version,
         "moxel: ignoring unknown option --bogus\nmoxel: ignoring unknown option --\n"
         "moxel: unknown thinking level 'HIGH' " +
             levels + "\n"},
        {{"--thinking", "xhigh", "--mode", "rpc", "--version"}, 0, version, ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(::testing::PrintToString(test.args));
        const MoxelRun run = run_moxel(test.args, environment());
        EXPECT_EQ(run.exit_code, test.exit_code);
        EXPECT_EQ(run.out, test.out);
        EXPECT_EQ(run.err, test.err);
    }
}

TEST_F(Process, OnlyTheFirstJobRunsAndNeverSucceedsSilently) {
    // The login comes before every one-shot flag; a provider it cannot log in to fails.
    const MoxelRun run = run_moxel({"--login", "nobody", "--list-sessions"}, environment());
    EXPECT_NE(run.exit_code, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("moxel: --login ")) << run.err;
    EXPECT_EQ(run.err.find("session"), std::string::npos) << run.err;
    // Login and one-shot flags end before the manual pages are installed.
    EXPECT_FALSE(std::filesystem::exists(config() / "docs"));
}

// The two providers that authenticate by their own means are listed only when one of their own
// variables is set.
TEST_F(Process, AuthStatusListsAmbientProvidersOnlyWhenConfigured) {
    const MoxelRun empty = run_moxel({"--auth-status"}, environment());
    EXPECT_EQ(empty.exit_code, 0);
    EXPECT_EQ(empty.out, "(no credentials found; set a provider env var or run --login)\n");
    const std::pair<std::string, std::string> cases[] = {
        {"AWS_PROFILE=p", "amazon-bedrock: env\n"},
        {"AWS_ACCESS_KEY_ID=k", "amazon-bedrock: env\n"},
        {"AWS_BEARER_TOKEN_BEDROCK=t", "amazon-bedrock: env\n"},
        {"GOOGLE_APPLICATION_CREDENTIALS=/c.json", "google-vertex: env\n"},
        {"GOOGLE_CLOUD_PROJECT=p", "google-vertex: env\n"},
    };
    for (const auto& [variable, line] : cases) {
        auto env = environment();
        env.push_back(variable);
        EXPECT_EQ(run_moxel({"--auth-status"}, env).out, line) << variable;
    }
}

// "-p" without a message and with stdin on the null device reaches the mode but never a provider.
TEST_F(Process, AModeRunInstallsTheManualPagesFirst) {
    const MoxelRun run = run_moxel({"-p"}, environment());
    EXPECT_NE(run.exit_code, 0);
    EXPECT_TRUE(run.err.starts_with("moxel: ")) << run.err;
    std::ifstream stamp(config() / "docs" / ".version");
    std::ostringstream text;
    text << stamp.rdbuf();
    EXPECT_EQ(text.str(), "0.1.0");
    EXPECT_TRUE(std::filesystem::exists(config() / "docs" / "index.md"));
}

// A models.json that cannot be used never stops or hangs the start, and never goes unmentioned.
TEST_F(Process, AModelsFileThatCannotBeReadIsIgnoredWithAWarning) {
    const std::filesystem::path models = config() / "models.json";
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string why;
    };
    const Case cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(models.c_str(), 0600), 0); }, "not a regular file"},
        {"a folder", [&] { std::filesystem::create_directory(models); }, "not a regular file"},
        {"a link loop", [&] { std::filesystem::create_symlink("models.json", models); },
         "Too many levels of symbolic links"},
        {"not UTF-8", [&] { std::ofstream(models) << "{\"providers\": {\"\xff\": {}}}"; },
         "not valid UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(config());
        std::filesystem::create_directories(config());
        c.make();
        // Should the start open the FIFO for reading, a writer that comes and goes lets it go on.
        std::promise<void> finished;
        std::jthread release([&, ended = finished.get_future()] {
            if (ended.wait_for(std::chrono::seconds(30)) == std::future_status::ready) return;
            const int fd = ::open(models.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        });
        const MoxelRun run = run_moxel({"--list-models", "no-such-model"}, environment());
        finished.set_value();
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.err, "moxel: ignoring " + models.string() + ": " + c.why + "\n");
    }
}

TEST_F(Process, AnEmptyConfigDirFallsBackToTheHomeFolder) {
    const MoxelRun run = run_moxel({"-p"}, {"HOME=" + home.path().string(), "MOXEL_CONFIG_DIR="});
    EXPECT_NE(run.exit_code, 0);
    EXPECT_TRUE(std::filesystem::exists(home.path() / ".moxel" / "docs" / ".version"));
}

}  // namespace
}  // namespace moxel
