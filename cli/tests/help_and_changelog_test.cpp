/*
 * Compares the built-in help and changelog with fixed texts, so a change of wording or version
 * must be made in the expected text too. The help is held in a data file, the changelog in the
 * test itself.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "cli/src/changelog.h"
#include "cli/src/help_text.h"

namespace moxel {
namespace {

// Gives an empty string when the file cannot be opened. Binary mode keeps line endings as they are
// stored.
std::string golden(const char* name) {
    std::ifstream in(std::string(MOXEL_TEST_DATA_DIR) + "/data/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(HelpText, MatchesTheGoldenFileByteForByte) {
    const std::string expected = golden("help.txt");
    // Stops at a missing or empty golden file, before it shows up as a difference in the help
    // text.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(help_text(), expected);
    EXPECT_EQ(help_and_version_text(), "moxel 0.1.0\n" + expected);
}

TEST(Changelog, IsTheVersionLineAndTheReleaseItems) {
    EXPECT_EQ(changelog_text(),
              "moxel 0.1.0\n"
              "\n"
              "0.1.0 \u2014 changelog\n"
              "  - Print, JSON, RPC and interactive modes.\n"
              "  - Append-only JSONL sessions with forking and compaction.\n"
              "  - RPC server: prompt, steering, follow-up, abort, model/thinking control,\n"
              "  - compaction, session stats, fork, and HTML export commands.\n"
              "  - Standalone HTML export with markdown rendering and a light/dark theme.\n"
              "  - Package install/remove, MCP servers, skills and prompt templates.\n"
              "  - `moxel config` to inspect resolved settings and `moxel changelog`.\n");
}

}  // namespace
}  // namespace moxel
