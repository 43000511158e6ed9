/*
 * Checks the rule for valid tool names and how a name that breaks it is turned into underscores
 * and cut, including names with broken UTF-8.
 */
#include "tool-sources/src/tool_name.h"

#include <gtest/gtest.h>

#include <string>

namespace moxel {
namespace {

TEST(ToolName, ValidNamesAreOneTo64NameCharacters) {
    EXPECT_TRUE(is_valid_tool_name("read"));
    EXPECT_TRUE(is_valid_tool_name("mcp__fs__read-file_2"));
    EXPECT_TRUE(is_valid_tool_name(std::string(64, 'a')));
    EXPECT_FALSE(is_valid_tool_name(std::string(65, 'a')));
    EXPECT_FALSE(is_valid_tool_name(""));
    EXPECT_FALSE(is_valid_tool_name("has space"));
    EXPECT_FALSE(is_valid_tool_name("dotted.name"));
    EXPECT_FALSE(is_valid_tool_name("ünicode"));
}

TEST(ToolName, SanitizingReplacesEachOtherCharacterAndCuts) {
    struct Case {
        std::string in;
        std::string out;
    };
    // The limit counts characters after the replacement: 63 letters and the two-byte "ü" are 65
    // bytes going in but 64 characters coming out, so the last one survives as "_". An empty name
    // stays empty, although is_valid_tool_name rejects it.
    const Case cases[] = {
        {"mcp__fs__read_file", "mcp__fs__read_file"},
        {"mcp__my server__a.b/c", "mcp__my_server__a_b_c"},
        {"mcp__s__ü€😀", "mcp__s_____"},  // one "_" per character, not per byte
        {"bad\xff\xfe", "bad__"},        // each byte of an invalid sequence counts alone
        {"cut\xe2\x82", "cut__"},        // a sequence cut short too
        {std::string(70, 'x'), std::string(64, 'x')},
        {std::string(63, 'x') + "ü", std::string(63, 'x') + "_"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(sanitize_tool_name(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace moxel
