/*
 * Runs the package subcommands on a temporary project and compares exit codes, printed text and
 * the resulting moxel.toml, then checks the text of the configuration report. Output and errors go
 * to two memory streams that live as long as the test, so the text of several calls adds up and is
 * compared as a whole. A missing argument gives 2, a failure 1.
 */
#include "cli/src/package_subcommands.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/temp_dir.h"

namespace moxel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A stream whose text can be read back.
class CapturedStream {
  public:
    // open_memstream() stores the buffer's address and size through these pointers, so both fields
    // are declared before stream_: their initialisers run earlier and cannot overwrite what it
    // stores.
    CapturedStream() : stream_(::open_memstream(&buffer_, &size_)) {}
    ~CapturedStream() {
        // Closing comes before freeing, since closing may still write to the buffer, which is the
        // caller's to free.
        std::fclose(stream_);
        ::free(buffer_);
    }
    std::FILE* get() const { return stream_; }
    std::string text() {
        // The buffer and size are up to date only after a flush. The text is copied because later
        // output may move the buffer; it is not cleared, so the next call returns it again.
        std::fflush(stream_);
        return std::string(buffer_, size_);
    }

  private:
    char* buffer_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* stream_;
};

// A file that cannot be opened gives an empty string.
std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class Subcommands : public ::testing::Test {
  protected:
    // Only the project folder is made; the configuration folder and the manifest do not exist
    // until something creates them.
    void SetUp() override { tree.mkdir("project"); }
    SubcommandContext context() {
        return {tree.path() / "config", tree.path() / "project", out.get(), err.get()};
    }
    fs::path manifest() const { return tree.path() / "project/moxel.toml"; }

    TempDir tree;
    CapturedStream out;
    CapturedStream err;
};

TEST_F(Subcommands, InstallAPathSourceAndReplaceIt) {
    tree.mkdir("project/pkg");
    tree.mkdir("project/other/pkg");
    // The package name is the last folder of the source, pkg in both cases, so the second install
    // replaces the first entry instead of adding one.
    ASSERT_EQ(run_install_subcommand("./pkg", context()), 0);
    ASSERT_EQ(run_install_subcommand("./other/pkg", context()), 0);
    // The printed path is the project folder joined with the source as typed, which is why ./
    // stays in the middle.
    EXPECT_EQ(out.text(),
              "moxel: installing pkg from ./pkg...\n"
              "moxel: installed pkg -> " +
                  (tree.path() / "project/./pkg").string() +
                  "\n"
                  "moxel: installing pkg from ./other/pkg...\n"
                  "moxel: installed pkg -> " +
                  (tree.path() / "project/./other/pkg").string() + "\n");
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(read_text(manifest()), "[dependencies]\npkg = { path = \"./other/pkg\" }\n");
}

TEST_F(Subcommands, InstallFailures) {
    EXPECT_EQ(run_install_subcommand("", context()), 2);
    EXPECT_EQ(run_install_subcommand("./missing", context()), 1);
    EXPECT_EQ(run_install_subcommand("file:///srv/repo", context()), 1);
    EXPECT_EQ(err.text(),
              "moxel: install requires a <source>\n"
              "moxel: install failed: path source not found: " +
                  (tree.path() / "project/./missing").string() +
                  "\n"
                  "moxel: install failed: unsupported git source 'file:///srv/repo': use an https, "
                  "http, ssh or git address\n");
    // None of the three failures may leave a manifest behind.
    EXPECT_FALSE(fs::exists(manifest()));

    // An invalid manifest is reported and left as it is.
    std::ofstream(manifest()) << "[dependencies]\nbad = \"x\"\n";
    // The source itself is good here, so the failure comes from the manifest alone. The search
    // below allows for the earlier messages still in the stream.
    tree.mkdir("project/pkg");
    EXPECT_EQ(run_install_subcommand("./pkg", context()), 1);
    EXPECT_NE(err.text().find("moxel: invalid moxel.toml: data did not match any variant of "
                              "untagged enum Dependency"),
              std::string::npos);
    EXPECT_EQ(read_text(manifest()), "[dependencies]\nbad = \"x\"\n");
}

TEST_F(Subcommands, InstallRefusesAFolderInsideAnotherPackage) {
    // The source h.org/owner/repo belongs in config/git/h.org/owner/repo, which lies inside the
    // folder of the package declared here. The paths alone decide: neither folder exists.
    std::ofstream(manifest()) << "[dependencies]\nowner = { git = \"h.org/owner\" }\n";
    EXPECT_EQ(run_install_subcommand("h.org/owner/repo", context()), 1);
    EXPECT_EQ(err.text(),
              "moxel: install failed: " + (tree.path() / "config/git/h.org/owner/repo").string() +
                  " overlaps the folder of package 'owner' (" +
                  (tree.path() / "config/git/h.org/owner").string() + ")\n");
}

TEST_F(Subcommands, Remove) {
    std::ofstream(manifest()) << "[dependencies]\n"
                                 "git-pkg = { git = \"h.org/o/r\" }\n"
                                 "local = { path = \"./local\" }\n";
    // A git package lives under the configuration folder and is deleted when removed; a path
    // package is the user's own folder, so only its entry goes.
    tree.mkdir("config/git/h.org/o/r/.git");
    tree.mkdir("project/local");

    EXPECT_EQ(run_remove_subcommand("", context()), 2);
    EXPECT_EQ(run_remove_subcommand("nope", context()), 1);
    EXPECT_EQ(run_remove_subcommand("local", context()), 0);
    EXPECT_TRUE(fs::exists(tree.path() / "project/local"));
    EXPECT_EQ(run_remove_subcommand("git-pkg", context()), 0);
    EXPECT_FALSE(fs::exists(tree.path() / "config/git/h.org/o/r"));

    EXPECT_EQ(err.text(),
              "moxel: remove requires a <name>\n"
              "moxel: package 'nope' is not in moxel.toml\n");
    EXPECT_EQ(out.text(), "moxel: removed local\nmoxel: removed git-pkg\n");
    EXPECT_EQ(read_text(manifest()), "[dependencies]\n");
}

TEST_F(Subcommands, ListAndUpdate) {
    // There is no manifest yet, which counts as an empty one: listing and updating everything
    // succeed, while updating one package by name fails.
    EXPECT_EQ(run_list_subcommand(context()), 0);
    EXPECT_EQ(run_update_subcommand(std::nullopt, context()), 0);
    EXPECT_EQ(run_update_subcommand("pkg", context()), 1);
    // These names mean the program, not a package, so they are answered with advice and 0 instead
    // of the error for an undeclared package.
    for (const char* target : {"self", "qo", "moxel"}) {
        EXPECT_EQ(run_update_subcommand(std::string(target), context()), 0);
    }
    std::ofstream(manifest()) << "[dependencies]\nlocal = { path = \"./local\" }\n";
    EXPECT_EQ(run_update_subcommand(std::nullopt, context()), 0);
    // project/local was not made, hence the status "missing path"; the update before it succeeds
    // all the same, as a path source has nothing to fetch.
    EXPECT_EQ(run_list_subcommand(context()), 0);

    const std::string self_update =
        "moxel: self-update is not supported; update moxel with your package manager (e.g. git "
        "pull && scripts/run --version / your distro). Run `moxel update` to refresh packages.\n";
    EXPECT_EQ(out.text(),
              "(no packages declared in moxel.toml)\n"
              "(no packages declared in moxel.toml)\n" +
                  self_update + self_update + self_update +
                  "moxel: local (path source, nothing to fetch)\n"
                  "NAME                    STATUS  SOURCE\n"
                  "local                   missing path ./local\n");
    EXPECT_EQ(err.text(), "moxel: package 'pkg' is not in moxel.toml\n");
}

// A typo in the manifest is a failure for every subcommand, not an empty list.
TEST_F(Subcommands, ListAndUpdateReportAnInvalidManifest) {
    std::ofstream(manifest()) << "[dependencies]\nbad = \"x\"\n";
    EXPECT_EQ(run_list_subcommand(context()), 1);
    EXPECT_EQ(run_update_subcommand(std::nullopt, context()), 1);
    // A name that the manifest contains fares no better, because the file as a whole is rejected.
    EXPECT_EQ(run_update_subcommand("bad", context()), 1);
    EXPECT_EQ(out.text(), "");
    const std::string reported =
        "moxel: invalid moxel.toml: data did not match any variant of untagged enum Dependency";
    const std::string errors = err.text();
    // Counts the reports, one for each of the three calls; searching on from one character after a
    // match keeps the loop moving.
    std::size_t count = 0;
    for (auto at = errors.find(reported); at != std::string::npos;
         at = errors.find(reported, at + 1))
        ++count;
    EXPECT_EQ(count, 3u) << errors;
    EXPECT_EQ(read_text(manifest()), "[dependencies]\nbad = \"x\"\n");
}

TEST_F(Subcommands, DispatchByCommandLine) {
    CliArgs args;
    // An empty source still reaches install, whose 2 comes back. The config subcommand below is
    // not one for packages and gives no value, so the caller can tell it was not handled.
    args.subcommand = {Subcommand::install, std::string()};
    EXPECT_EQ(run_package_subcommand(args, context()), 2);
    args.subcommand = {Subcommand::config, std::nullopt};
    EXPECT_EQ(run_package_subcommand(args, context()), std::nullopt);
}

TEST(ConfigReport, Defaults) {
    // In the model section, values nobody set carry a note in brackets. The paths are built from
    // the two folders given, and the tools are the ones passed in, not part of the settings.
    EXPECT_EQ(config_report_text(Settings{}, "/home/u/.moxel", "/work/p",
                                 {"read", "bash", "edit", "write"}),
              "moxel configuration\n"
              "===================\n"
              "\n"
              "Model\n"
              "  provider        anthropic (default)\n"
              "  model           (provider default)\n"
              "  thinking        high (default)\n"
              "  theme           dark (default)\n"
              "\n"
              "Tools\n"
              "  enabled         read, bash, edit, write\n"
              "\n"
              "Compaction\n"
              "  enabled         yes\n"
              "  reserveTokens   16384\n"
              "  keepRecent      20000\n"
              "\n"
              "MCP servers\n"
              "  (none configured)\n"
              "\n"
              "Permissions\n"
              "  denyBash        (catastrophic-command denylist only)\n"
              "\n"
              "Paths\n"
              "  config dir      /home/u/.moxel\n"
              "  settings        /home/u/.moxel/settings.json\n"
              "  auth            /home/u/.moxel/auth.json\n"
              "  sessions        /home/u/.moxel/sessions\n"
              "  project config  /work/p/.moxel/settings.json\n");
}

TEST(ConfigReport, ConfiguredValues) {
    Settings settings;
    settings.defaultProvider = "openai";
    settings.defaultModel = "gpt";
    // The same level as the default, but set, so it is shown without the note.
    settings.defaultThinkingLevel = "high";
    settings.theme = "light";
    settings.compaction.enabled = false;
    // Servers are listed by name and not in the order added. Names are padded to 16 characters;
    // the longer one here has 23 and is followed by a single space. Arguments come after the
    // command, as in npx -y server.
    settings.mcpServers["fs"] = McpServerConfig{"npx", {"-y", "server"}, {}};
    settings.mcpServers["a-very-long-server-name"] = McpServerConfig{"run", {}, {}};
    settings.denyBash = {"rm *", "curl *"};
    const std::string report = config_report_text(settings, "/c", "/p", {});
    EXPECT_NE(
        report.find("  provider        openai\n  model           gpt\n  thinking        high\n"
                    "  theme           light\n"),
        std::string::npos);
    EXPECT_NE(report.find("Tools\n  (none)\n"), std::string::npos);
    EXPECT_NE(report.find("  enabled         no\n"), std::string::npos);
    EXPECT_NE(report.find(
                  "MCP servers\n  a-very-long-server-name run\n  fs              npx -y server\n"),
              std::string::npos);
    EXPECT_NE(report.find("  denyBash        rm *, curl *\n"), std::string::npos);
}

// The level shown is the one a run takes from these settings.
TEST(ConfigReport, ThinkingIsTheLevelInForce) {
    struct Case {
        std::optional<std::string> model;
        std::optional<std::string> thinking;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, "high (default)"},
        {std::nullopt, "off", "off"},
        {std::nullopt, "minimal", "minimal"},
        {std::nullopt, "loud", "high (default)"},  // not a level: the run ignores it
        {"sonnet:low", std::nullopt, "low"},       // the model's suffix names one
        {"sonnet:low", "medium", "low"},           // and wins over the setting
        // A model without reasoning runs without thinking, whatever is asked for.
        {"claude-3-5-haiku-20241022", std::nullopt, "off"},
        {"claude-3-5-haiku-20241022:medium", "high", "off"},
        // No run takes a model that is not there: the level asked for is all there is to show.
        {"no-such-model-anywhere", "low", "low"},
    };
    for (const auto& c : cases) {
        Settings settings;
        settings.defaultModel = c.model;
        settings.defaultThinkingLevel = c.thinking;
        const std::string report = config_report_text(settings, "/c", "/p", {});
        // The label in front and the line break behind make the match exact, so high does not pass
        // for high (default).
        EXPECT_NE(report.find("  thinking        " + c.shown + "\n"), std::string::npos)
            << c.model.value_or("-") << " " << c.thinking.value_or("-") << "\n"
            << report;
    }
}

}  // namespace
}  // namespace moxel
