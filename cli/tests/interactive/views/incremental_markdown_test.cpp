// A growing markdown text rendered block by block equals a render of the whole text, for every
// prefix of the text.
#include "cli/src/modes/interactive/views/incremental_markdown.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tui/src/markdown/markdown.h"

namespace moxel {
namespace {

std::string fixture(const std::string& name) {
    std::ifstream in(std::string(MOXEL_TEST_DATA_DIR) + "/interactive/fixtures/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string unchanged(const std::string& line) { return line; }

// Streams `text` one byte at a time through one state, as a live answer grows, with and without
// the caller telling that each text continues the last.
void expect_every_prefix_renders_whole(const std::string& text, std::size_t width) {
    const Theme theme = builtin_dark_theme();
    for (const bool told : {false, true}) {
        IncrementalMarkdown state;
        std::vector<std::string> lines;
        for (std::size_t length = 0; length <= text.size(); ++length) {
            const std::string_view prefix = std::string_view(text).substr(0, length);
            render_markdown_incrementally(state, prefix, width, theme, unchanged, lines, told);
            ASSERT_EQ(lines, render_markdown(prefix, width, theme))
                << "width " << width << (told ? ", told" : "") << ", prefix of " << length
                << " bytes:\n"
                << prefix;
        }
    }
}

TEST(IncrementalMarkdown, EveryPrefixOfALongAnswerEqualsAWholeRender) {
    const std::string answer = fixture("long_answer.md");
    ASSERT_GT(answer.size(), 1000u);
    for (std::size_t width : {79, 24}) expect_every_prefix_renders_whole(answer, width);
}

TEST(IncrementalMarkdown, BlocksThatRunOverBlankLines) {
    const std::string cases[] = {
        // A fence in a list item, then a top-level fence whose blank lines must not split it.
        "- ```\n  code\n  ```\n\npara\n\n```\n\nx\n```\n\nafter\n",
        // An indented fence that may belong to the item or stand at the top.
        "10. item\n  ```\n  a\n\nb\n```\n\nc\n\nd\n",
        "1. item\n   ```\n   a\n\nb\n   ```\n\nc\n\nd\n",
        "1. item\n   ```\n   a\n\n   b\n   ```\n\nnext\n\n2. again\n\nend\n",
        "- a\n# heading\n  ```\n  x\n\ny\n```\n\nz\n",
        // Fences of tildes and longer runs, closers with text behind them.
        "~~~~\na\n\n~~~\nb\n\n~~~~ x\nc\n~~~~\n\nd\n",
        "````\n```\n\nstill code\n````\n\nout\n",
        // HTML blocks, quotes and lists after blank lines.
        "<!--\n\nhidden\n\n-->\n\nshown\n",
        "> q\n\n> r\n\n- l\n\n- m\n\nn\n",
        "para\n\n    code\n\n    more\n\ntext\n",
        "a\n\n[x]: /u\n\n[x]\n",
        // A definition whose "]:" arrives after the text before it was rendered.
        "para\n\nlink [y]\n\nmore text\n\n[y]: /z\n\nend\n",
        "  \n\n\n  lead\n\nfollow\n",
        // Definitions in containers and with a label over two lines; "]:" in code is none.
        "- [a]: /u\n\n> [b]: /v\n\n[a] [b] [c d]\n\n[c\nd]: /w\n",
        "```py\ndef f(x: list[int]) -> dict[str, int]:\n    return {}\n```\n\n[e]\n\ntext\n",
        "def g() -> list[str]:\n\n[h]\n\n[h]: /x\n",
    };
    for (const auto& text : cases) expect_every_prefix_renders_whole(text, 40);
}

// A fenced code block that stays open while the answer grows: its complete lines are framed
// once. Blank and long lines, TABs, fences that do or do not close it, and text right after one
// that does.
TEST(IncrementalMarkdown, AnOpenCodeBlockGrowsLineByLine) {
    const std::string cases[] = {
        "intro\n\n```rust\nfn main() {\n\n\tlet x = 1; // a comment that is longer than the "
        "width\n}\n```\nafter the block\n\nend\n",
        "```\n  ``` not a closer\n    ```\nstill code\n   ```\npara\n",
        "~~~\n```\n~~\n~~~~ x\ncode\n~~~~\n- item\n",
        "````\n```\n````\n\n```\nopen to the end\n\n",
        "  ```\n  indented fence\n  ```\n",
        "```\n\n\n",
    };
    for (const auto& text : cases) expect_every_prefix_renders_whole(text, 30);

    const Theme theme = builtin_dark_theme();
    IncrementalMarkdown state;
    std::vector<std::string> lines;
    std::string text = "```py\n";
    for (int i = 0; i < 50; ++i) text += "value_" + std::to_string(i) + " = compute()\n";
    render_markdown_incrementally(state, text + "last", 40, theme, unchanged, lines, true);
    EXPECT_EQ(state.open_code.source, text);
    lines[1] = "kept";
    render_markdown_incrementally(state, text + "last line", 40, theme, unchanged, lines, true);
    EXPECT_EQ(lines[1], "kept");
}

TEST(IncrementalMarkdown, WhereALinkDefinitionMayEnd) {
    const struct {
        std::string_view text;
        bool may;
    } cases[] = {
        {"[a]: /u", true},           {"   [a]: /u", true},
        {"> - 1. [a]: /u", true},    {"para\n[a\nlabel]: /u", true},
        {"[a\n\nlabel]: /u", false}, {"def f() -> dict[str, int]:", false},
        {"    x = y[0]:", false},    {"no colon [a] here", false},
    };
    for (const auto& c : cases) EXPECT_EQ(may_hold_link_definition(c.text, 0), c.may) << c.text;
    // A label reaches back at most 999 characters.
    EXPECT_TRUE(may_hold_link_definition("[" + std::string(999, 'x') + "]:", 0));
    EXPECT_FALSE(may_hold_link_definition("[" + std::string(5000, 'x') + "]:", 0));
}

TEST(IncrementalMarkdown, KeepsCompletedBlocks) {
    const Theme theme = builtin_dark_theme();
    IncrementalMarkdown state;
    std::vector<std::string> lines;
    const std::string text = "one\n\ntwo\n\nthree";
    render_markdown_incrementally(state, text, 40, theme, unchanged, lines);
    EXPECT_EQ(state.done_source(), "one\n\ntwo\n\n");
    EXPECT_EQ(last_block_boundary(text, 0), text.find("three"));
    // A text that does not continue the kept one starts over.
    EXPECT_EQ(state.done_lines, 3u);
    lines[0] = "kept";
    render_markdown_incrementally(state, text + " four", 40, theme, unchanged, lines);
    EXPECT_EQ(lines, (std::vector<std::string>{"kept", "", "two", "", "three four"}));
    render_markdown_incrementally(state, "other", 40, theme, unchanged, lines);
    EXPECT_EQ(state.done_source(), "");
    EXPECT_EQ(lines, std::vector<std::string>{"other"});
}

}  // namespace
}  // namespace moxel
