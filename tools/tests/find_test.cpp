/*
 * Runs FindTool on temporary folder trees and compares the listing, JSON details and error text it
 * gives back. Most cases share a fixture that builds one small project and passes JSON arguments
 * on to the tool; the others build their own tree for odd names or large counts. Listings are
 * relative to the searched folder and in byte order, and folders end in a slash. The last case
 * holds the tool against fdfind where that is installed.
 */
#include "tools/src/find.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/scoped_env.h"
#include "platform/testing/temp_dir.h"
#include "tools/src/read.h"
#include "tools/tests/search_test_support.h"

namespace moxel {
namespace {

using testing::run_tool;
using testing::run_tool_error;

// A tree with sources at several depths, a hidden folder, an ignored folder and a link.
struct FindFixture {
    testing::TempDir temp;
    testing::ScopedEnv env;
    std::filesystem::path root;

    FindFixture() {
        // An empty HOME and no XDG_CONFIG_HOME keep a user's global git ignore file from changing
        // the listings.
        env.set("HOME", temp.mkdir("home").string()).unset("XDG_CONFIG_HOME");
        root = temp.mkdir("proj");
        temp.mkdir("proj/.git");
        temp.write("proj/.gitignore", "target/\n");
        for (const char* file :
             {"main.rs", "src/lib.rs", "src/util/mod.rs", "a/src/x.rs", "a/src/b/y.rs",
              "target/debug/out.rs", ".github/ci.yml", "README.md", "src-old/z.rs"}) {
            temp.write(std::string("proj/") + file, "");
        }
        temp.mkdir("proj/empty.rs");  // a folder that matches
        // The target is relative to the link's own folder. The link is listed as srclink, without
        // a slash, and its contents are not listed.
        std::filesystem::create_symlink("src", root / "srclink");
    }

    std::string find(Json arguments) const { return run_tool(FindTool(root), arguments).text; }
};

TEST(FindTool, PatternsWithAndWithoutSlash) {
    FindFixture f;
    const std::pair<const char*, const char*> cases[] = {
        {"*.rs",
         "a/src/b/y.rs\na/src/x.rs\nempty.rs/\nmain.rs\nsrc-old/z.rs\nsrc/lib.rs\nsrc/util/mod.rs"},
        {"src/*.rs", "a/src/x.rs\nsrc/lib.rs"},
        {"/src/*.rs", "a/src/x.rs\nsrc/lib.rs"},
        {"//src/*.rs", "a/src/x.rs\nsrc/lib.rs"},
        {"src/**/*.rs", "a/src/b/y.rs\na/src/x.rs\nsrc/lib.rs\nsrc/util/mod.rs"},
        {"**/util/*", "src/util/mod.rs"},
        {"*.{yml,md}", ".github/ci.yml\nREADME.md"},
        {"src", "a/src/\nsrc/"},
        {"src*", "a/src/\nsrc-old/\nsrc/\nsrclink"},
        {"*.none", "No files found matching pattern"},
    };
    for (const auto& [pattern, expected] : cases) {
        EXPECT_EQ(f.find({{"pattern", pattern}}), expected) << pattern;
    }
}

TEST(FindTool, EverythingPatterns) {
    FindFixture f;
    // Hidden entries are listed, even .git/, while target/ is absent because .gitignore names it.
    const char* all =
        ".git/\n.github/\n.github/ci.yml\n.gitignore\nREADME.md\na/\na/src/\na/src/b/\na/src/b/"
        "y.rs\na/src/x.rs\n"
        "empty.rs/\nmain.rs\nsrc-old/\nsrc-old/z.rs\nsrc/\nsrc/lib.rs\nsrc/util/\nsrc/util/"
        "mod.rs\nsrclink";
    EXPECT_EQ(f.find({{"pattern", "/**"}}), all);
    EXPECT_EQ(f.find({{"pattern", "**"}}), all);
    // Paths are relative to the path argument, and that folder itself is not listed.
    EXPECT_EQ(f.find({{"pattern", "**"}, {"path", "src"}}), "lib.rs\nutil/\nutil/mod.rs");
}

TEST(FindTool, FileRootMissingPathAndErrors) {
    FindFixture f;
    EXPECT_EQ(f.find({{"pattern", "*"}, {"path", "main.rs"}}), "No files found matching pattern");
    EXPECT_EQ(run_tool_error(FindTool(f.root), {{"pattern", "*"}, {"path", "nope"}}),
              "Path not found: " + (f.root / "nope").string());
    EXPECT_EQ(run_tool_error(FindTool(f.root), {{"path", "."}}), "missing pattern");
    EXPECT_EQ(run_tool_error(FindTool(f.root), {{"pattern", "a/{b"}}),
              "invalid glob: '**/a/{b': unclosed alternate group; missing '}'");
    EXPECT_TRUE(run_tool_error(FindTool(f.root), {{"pattern", std::string(50'000, '{')}})
                    .ends_with("alternate groups nested deeper than 64 levels"));
}

// On Linux a backslash is a character of a name, not a separator: each listed path names the file
// it was found as, so a read of it gets that file.
TEST(FindTool, ABackslashInANameIsKept) {
    testing::TempDir temp;
    temp.write("a\\b.txt", "backslash");
    temp.write("a/b.txt", "nested");
    // Both names start with 'a', and '/' (0x2F) sorts before the backslash (0x5C).
    const std::string listing = run_tool(FindTool(temp.path()), {{"pattern", "*.txt"}}).text;
    EXPECT_EQ(listing, "a/b.txt\na\\b.txt");
    for (const std::string& path : testing::split_lines(listing))
        EXPECT_EQ(run_tool(ReadTool(temp.path()), {{"path", path}}).text,
                  path == "a/b.txt" ? "nested" : "backslash")
            << path;
}

TEST(FindTool, Limits) {
    FindFixture f;
    FindTool tool(f.root);
    // Exactly seven entries match, so reaching the limit is enough for the notice, which suggests
    // double the limit. With 8 there is neither notice nor details.
    auto out = run_tool(tool, {{"pattern", "*.rs"}, {"limit", 7}});
    EXPECT_EQ(out.text,
              "a/src/b/y.rs\na/src/x.rs\nempty.rs/\nmain.rs\nsrc-old/z.rs\nsrc/lib.rs\nsrc/util/"
              "mod.rs\n\n"
              "[7 results limit reached. Use limit=14 for more, or refine pattern]");
    EXPECT_EQ(to_json_text(*out.details), R"({"resultLimitReached":7})");
    out = run_tool(tool, {{"pattern", "*.rs"}, {"limit", 8}});
    EXPECT_FALSE(out.details);
    // The two kept are the first in sorted order.
    out = run_tool(tool, {{"pattern", "*.rs"}, {"limit", 2}});
    EXPECT_EQ(out.text,
              "a/src/b/y.rs\na/src/x.rs\n\n[2 results limit reached. Use limit=4 for more, or "
              "refine pattern]");
    // Zero is taken as given: no entries, and its double is still 0.
    out = run_tool(tool, {{"pattern", "*.rs"}, {"limit", 0}});
    EXPECT_EQ(out.text, "\n\n[0 results limit reached. Use limit=0 for more, or refine pattern]");
    EXPECT_EQ(to_json_text(*out.details), R"({"resultLimitReached":0})");
}

TEST(FindTool, ByteLimit) {
    testing::TempDir temp;
    // Each name is 60 + 5 = 65 bytes, 66 with its newline, so 1200 of them (79,200 bytes) exceed
    // the 51,200 allowed. The limit of 5000 stays out of the way.
    for (int i = 0; i < 1200; ++i) temp.write(std::string(60, 'n') + std::to_string(10000 + i), "");
    auto out = run_tool(FindTool(temp.path()), {{"pattern", "*"}, {"limit", 5000}});
    auto lines = testing::split_lines(out.text);
    ASSERT_EQ(lines.back(), "[50.0KB limit reached]");
    // 51200 / 66 is 775 whole lines, which makes 778 with the other three.
    EXPECT_EQ(lines.size(), 51200 / 66 + 3);  // the kept lines, two blank lines, the notice
    // This maxLines is the largest 64-bit value, so only bytes can cut the listing.
    EXPECT_EQ(
        to_json_text(*out.details),
        R"({"truncation":{"truncated":true,"truncatedBy":"bytes","totalLines":1200,"outputLines":775,)"
        R"("firstLineExceedsLimit":false,"lastLinePartial":false,"maxLines":18446744073709551615,"maxBytes":51200}})");
}

// Enough hits that each worker's are sorted on a thread of their own and then merged: the whole
// listing still comes out in byte order, names sharing long prefixes and differing late.
TEST(FindTool, LargeListingInByteOrder) {
    testing::TempDir temp;
    std::vector<std::string> expected;
    for (int folder = 0; folder < 35; ++folder) {
        for (int file = 0; file < 120; ++file) {
            // 37 and 120 share no factor, so file * 37 % 120 gives each number from 0 to 119 once
            // per folder, in scrambled order.
            std::string relative = "d" + std::to_string(folder % 7) + "/e" +
                                   std::to_string(folder) + "/f" + std::to_string(file * 37 % 120);
            temp.write(relative, "");
            expected.push_back(relative);
        }
        expected.push_back("d" + std::to_string(folder % 7) + "/e" + std::to_string(folder) + "/");
    }
    for (int top = 0; top < 7; ++top) expected.push_back("d" + std::to_string(top) + "/");
    std::sort(expected.begin(), expected.end());
    // The listing takes about 45,600 bytes. A much larger tree would pass the 51,200 byte limit,
    // and the check for no details would fail.
    auto out = run_tool(FindTool(temp.path()), {{"pattern", "**"}, {"limit", 100000}});
    EXPECT_FALSE(out.details);
    auto lines = testing::split_lines(out.text);
    ASSERT_EQ(expected.size(), 35u * 121 + 7);  // above the count sorted on one thread
    EXPECT_EQ(lines, expected);
}

TEST(FindTool, AgreesWithFd) {
    if (!testing::has_program("fdfind")) GTEST_SKIP() << "fd-find is not installed";
    FindFixture f;
    auto expected = testing::sorted_output_lines(f.root, "fdfind -H");
    // The high limit keeps a notice line out of the result. It is not sorted here, so the order is
    // compared too.
    auto got = testing::split_lines(f.find({{"pattern", "**"}, {"limit", 100000}}));
    EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace moxel
