#include "tui/src/markdown/styled_chunks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace moxel {
namespace {

TEST(StyledChunks, WidthSkipsEscapesAndCountsDisplayColumns) {
    const struct {
        std::string text;
        std::size_t width;
    } cases[] = {
        {"", 0},
        {"abc", 3},
        {"\x1b[1;31mab\x1b[0m", 2},
        {"\x1b]8;;http://x\x07link\x1b]8;;\x07", 4},
        {"\xE4\xB8\x96\xE7\x95\x8C", 4},  // two wide characters
        {"e\xCC\x81", 1},                 // a combining accent takes no column
        // Clusters measure as the terminal draws them, as everywhere in the toolkit.
        {"\u2764\uFE0F", 2},
        {"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466", 2},
        {"\u1100\u1161", 2},
    };
    for (const auto& c : cases) EXPECT_EQ(styled_text_width(c.text), c.width) << c.text;
}

TEST(StyledChunks, HardWrapCutsBetweenCharacters) {
    const struct {
        std::string text;
        std::size_t width;
        std::vector<std::string> chunks;
    } cases[] = {
        {"", 3, {""}},
        {"abcdef", 0, {"abcdef"}},
        {"abcde", 2, {"ab", "cd", "e"}},
        {"ab", 2, {"ab"}},
        {"\x1b[31mab\x1b[0mc", 2, {"\x1b[31mab\x1b[0m", "c"}},
        {"\xE4\xB8\x96\xE7\x95\x8Cx", 1, {"\xE4\xB8\x96", "\xE7\x95\x8C", "x"}},
        {"a\xE4\xB8\x96", 2, {"a", "\xE4\xB8\x96"}},
        // A cluster is never split.
        {"a\u2764\uFE0Fb", 2, {"a", "\u2764\uFE0F", "b"}},
        {"\u1100\u1161\u1100\u1161", 3, {"\u1100\u1161", "\u1100\u1161"}},
        // A TAB takes its columns; a line that fits stays whole, escapes and all.
        {"\x1b[31m\tab\x1b[0m", 5, {"\x1b[31m\tab\x1b[0m"}},
        {"\x1b[31m\tab\x1b[0m", 4, {"\x1b[31m\ta", "b\x1b[0m"}},
    };
    for (const auto& c : cases) EXPECT_EQ(hard_wrap_styled(c.text, c.width), c.chunks) << c.text;
}

}  // namespace
}  // namespace moxel
