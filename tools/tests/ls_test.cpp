/*
 * Checks the directory listing tool by building small trees in a temporary directory and comparing
 * the whole reply. Arguments go in as JSON through run_tool, which gives back the text and
 * optional details, or through run_tool_error, which gives back the message of a failure. In these
 * cases details come with a limit notice, so their absence is checked as well as the text. The
 * last case runs FindTool over the same tree, which holds both tools to one way of showing names.
 */
#include "tools/src/ls.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/testing/temp_dir.h"
#include "tools/src/find.h"
#include "tools/tests/search_test_support.h"

namespace moxel {
namespace {

using testing::run_tool;
using testing::run_tool_error;

TEST(LsTool, Definition) {
    LsTool tool("/tmp");
    EXPECT_EQ(tool.name(), "ls");
    EXPECT_EQ(tool.label(), "ls");
    EXPECT_EQ(
        to_json_text(tool.parameters()),
        R"j({"type":"object","properties":{"path":{"type":"string","description":"Directory to list (default: current directory)"},)j"
        R"j("limit":{"type":"number","description":"Maximum number of entries to return (default: 500)"}},"additionalProperties":false})j");
}

TEST(LsTool, SortedWithoutRegardToCase) {
    testing::TempDir temp;
    for (const char* name : {"B", "a", "c", ".hidden", "\xC3\x84rger", "zeta", "_under"})
        temp.write(name, "");
    temp.mkdir("Dir");
    std::filesystem::create_symlink("Dir", temp.path() / "link");
    std::filesystem::create_symlink("nowhere", temp.path() / "broken");
    auto out = run_tool(LsTool(temp.path()), Json::object());
    // Letters compare as lower case: '_' (0x5F) comes before 'a' (0x61), though it would follow an
    // upper-case 'A' (0x41). The first byte of the last name, 0xC3, puts it after zeta. link gets
    // a slash because its target is a directory, and broken is left out.
    EXPECT_EQ(out.text, ".hidden\n_under\na\nB\nc\nDir/\nlink/\nzeta\n\xC3\x84rger");
    EXPECT_FALSE(out.details);
    EXPECT_TRUE(compare_ls_entries("a", "B"));
    EXPECT_FALSE(compare_ls_entries("B", "a"));
    // Names that differ only in case are equal, so neither is less; true both ways would break the
    // strict weak ordering a sort relies on.
    EXPECT_FALSE(compare_ls_entries("A", "a"));
}

TEST(LsTool, EmptyAndLimits) {
    testing::TempDir temp;
    temp.mkdir("empty");
    LsTool tool(temp.path());
    EXPECT_EQ(run_tool(tool, {{"path", "empty"}}).text, "(empty directory)");
    for (const char* name : {"a", "b", "c"}) temp.write(std::string("three/") + name, "");
    auto out = run_tool(tool, {{"path", "three"}, {"limit", 0}});
    EXPECT_EQ(out.text, "(empty directory)");
    EXPECT_FALSE(out.details);
    EXPECT_EQ(run_tool(tool, {{"path", "three"}, {"limit", 3}}).text, "a\nb\nc");
    out = run_tool(tool, {{"path", "three"}, {"limit", 2}});
    // The notice suggests twice the limit used, here 2 * 2 = 4.
    EXPECT_EQ(out.text, "a\nb\n\n[2 entries limit reached. Use limit=4 for more]");
    EXPECT_EQ(to_json_text(*out.details), R"({"entryLimitReached":2})");
}

TEST(LsTool, BrokenLinkDoesNotCountTowardsTheLimit) {
    testing::TempDir temp;
    for (int i = 0; i < 599; ++i) temp.write("many/f" + std::to_string(1000 + i), "");
    std::filesystem::create_symlink("nowhere", temp.path() / "many" / "a-broken");
    auto out = run_tool(LsTool(temp.path()), {{"path", "many"}, {"limit", 600}});
    EXPECT_EQ(testing::split_lines(out.text).size(), 599u);
    EXPECT_FALSE(out.details);
    // The default limit is 500.
    out = run_tool(LsTool(temp.path()), {{"path", "many"}});
    EXPECT_EQ(to_json_text(*out.details), R"({"entryLimitReached":500})");
    EXPECT_TRUE(out.text.ends_with("[500 entries limit reached. Use limit=1000 for more]"));
}

TEST(LsTool, ByteLimit) {
    testing::TempDir temp;
    for (int i = 0; i < 1000; ++i)
        temp.write("big/" + std::string(100, 'x') + std::to_string(1000 + i), "");
    // Each name has 104 bytes, so 1000 lines come to about 105,000 bytes, twice the byte limit.
    // The entry limit equals the number of files and adds no notice of its own.
    auto out = run_tool(LsTool(temp.path()), {{"path", "big"}, {"limit", 1000}});
    EXPECT_TRUE(out.text.ends_with("\n\n[50.0KB limit reached]"));
    EXPECT_EQ(out.details->begin().key(), "truncation");
}

TEST(LsTool, Failures) {
    testing::TempDir temp;
    temp.write("file.txt", "");
    temp.mkdir("locked");
    LsTool tool(temp.path());
    EXPECT_EQ(run_tool_error(tool, {{"path", "file.txt"}}),
              "Not a directory: " + (temp.path() / "file.txt").string());
    EXPECT_EQ(run_tool_error(tool, {{"path", "gone"}}),
              "Path not found: " + (temp.path() / "gone").string());
    // Root may read a directory whatever its mode, so the refusal can only be seen as another
    // user.
    if (::geteuid() != 0) {
        ::chmod((temp.path() / "locked").c_str(), 0);
        EXPECT_EQ(run_tool_error(tool, {{"path", "locked"}}), "Permission denied");
        ::chmod((temp.path() / "locked").c_str(), 0755);
    }
}

TEST(LsTool, NamesThatAreNotUtf8AndLinkLoopsAreListedAsFindListsThem) {
    testing::TempDir temp;
    std::ofstream((temp.path() / "bad\xFFname").string()).put('x');
    std::filesystem::create_directory(temp.path() / "dir\xFE");
    // A link to itself never resolves, yet it is listed, without a slash, unlike a link whose
    // target is missing.
    std::filesystem::create_symlink("loop", temp.path() / "loop");
    temp.write("good", "");
    const std::string expected = "bad\uFFFDname\ndir\uFFFD/\ngood\nloop";
    EXPECT_EQ(run_tool(LsTool(temp.path()), Json::object()).text, expected);
    EXPECT_EQ(run_tool(FindTool(temp.path()), Json{{"pattern", "*"}}).text, expected);
}

}  // namespace
}  // namespace moxel
