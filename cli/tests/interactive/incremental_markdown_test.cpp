// A growing markdown text rendered block by block equals a render of the whole text, for every
// prefix of the text.
#include "cli/src/modes/interactive/incremental_markdown.h"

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
    };
    for (const auto& text : cases) expect_every_prefix_renders_whole(text, 40);
}

TEST(IncrementalMarkdown, KeepsCompletedBlocks) {
    const Theme theme = builtin_dark_theme();
    IncrementalMarkdown state;
    std::vector<std::string> lines;
    const std::string text = "one\n\ntwo\n\nthree";
    render_markdown_incrementally(state, text, 40, theme, unchanged, lines);
    EXPECT_EQ(state.done_source, "one\n\ntwo\n\n");
    EXPECT_EQ(last_block_boundary(text, 0), text.find("three"));
    // A text that does not continue the kept one starts over.
    EXPECT_EQ(state.done_lines, 3u);
    lines[0] = "kept";
    render_markdown_incrementally(state, text + " four", 40, theme, unchanged, lines);
    EXPECT_EQ(lines, (std::vector<std::string>{"kept", "", "two", "", "three four"}));
    render_markdown_incrementally(state, "other", 40, theme, unchanged, lines);
    EXPECT_EQ(state.done_source, "");
    EXPECT_EQ(lines, std::vector<std::string>{"other"});
}

}  // namespace
}  // namespace moxel
