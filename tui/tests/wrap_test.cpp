/*
 * Checks how styled text is wrapped to a width and how SGR state is tracked. A table of cases goes
 * through both the full wrap and the variant that keeps the last lines, random ASCII compares two
 * layout paths, and a sweep of widths bounds the lines. The SgrState table covers the bookkeeping
 * alone: sequences are applied in order, and the state writes what reopens or closes them.
 */
#include "tui/src/wrap.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tui/src/ansi.h"
#include "tui/src/sgr_state.h"

namespace moxel {
namespace {

using Lines = std::vector<std::string>;

struct WrapCase {
    std::string name;
    std::string text;
    std::size_t width;
    Lines expected;
};

// OSC 8 hyperlinks ending in BEL; an empty address closes the link.
const char* const link_open = "\x1b]8;;http://x\x07";
const char* const link_close = "\x1b]8;;\x07";

TEST(WrapStyledText, BreaksAtBlanksAndCarriesStylesAcrossLines) {
    // Colours are left open at a line's end, while an underline and a link are closed there and
    // opened again on the next line. A style change standing at a break goes to the new line: "ab
    // cd" fills 5 columns, so the 22 after it follows the reopened 1;38;5;9 in front of ef, and gh
    // gets only 38;5;9. A wide character takes two columns and a tab three, so a, tab, b is 1 + 3
    // + 1 = 5 wide, fits 5 and breaks at 4.
    const WrapCase cases[] = {
        {"empty text", "", 10, {""}},
        {"fits", "short", 10, {"short"}},
        {"blank dropped at the break", "abc def", 3, {"abc", "def"}},
        {"long word in pieces", "abcdefg", 3, {"abc", "def", "g"}},
        {"width 0 as 1", "ab", 0, {"a", "b"}},
        {"paragraphs", "one\n\ntwo", 10, {"one", "", "two"}},
        {"trailing newline", "one\n", 10, {"one", ""}},
        {"several words", "the quick brown fox", 10, {"the quick", "brown fox"}},
        {"wide characters", "中文字 中文", 4, {"中文", "字", "中文"}},
        {"red continues", "\x1b[31mred text\x1b[0m", 4, {"\x1b[31mred", "\x1b[31mtext\x1b[0m"}},
        {"underlined link closed and reopened",
         std::string("\x1b[4m") + link_open + "ab cd" + link_close + "\x1b[24m",
         2,
         {std::string("\x1b[4m") + link_open + "ab\x1b[24m" + link_close,
          std::string("\x1b[4m") + link_open + "cd" + link_close + "\x1b[24m"}},
        {"paragraph inherits the colour",
         "\x1b[32mgreen\nnext",
         10,
         {"\x1b[32mgreen", "\x1b[32mnext"}},
        {"blank run at a line start trimmed", "ab      cd", 3, {"ab", "cd"}},
        {"leading blanks wider than the line stay whole, then are trimmed",
         "      ab",
         3,
         {"", "ab"}},
        {"colour among dropped blanks is kept", "aaa\x1b[31m bbb", 3, {"aaa", "\x1b[31mbbb"}},
        {"long red word after a break adds no empty row",
         "\x1b[31maaa bbbbbbb",
         3,
         {"\x1b[31maaa", "\x1b[31mbbb", "\x1b[31mbbb", "\x1b[31mb"}},
        {"tab counts three", "a\tb", 5, {"a\tb"}},
        {"tab trimmed at a break", "a\tb", 4, {"a", "b"}},
        {"wide cluster alone in a narrow line", "中中", 1, {"中", "中"}},
        // A style set or ended in a paragraph that is laid out holds in the paragraphs after it.
        {"colour from a wrapped paragraph goes on",
         "ab \x1b[1;38;5;9mcd\x1b[22m ef\ngh\n\x1b[0mij",
         5,
         {"ab \x1b[1;38;5;9mcd", "\x1b[1;38;5;9m\x1b[22mef", "\x1b[38;5;9mgh",
          "\x1b[38;5;9m\x1b[0mij"}},
        {"style ended inside a long word",
         "\x1b[3mabc\x1b[23mdefgh\nij",
         3,
         {"\x1b[3mabc\x1b[23m", "def", "gh", "ij"}},
        {"link of a wrapped paragraph reopened on the next",
         std::string("ab ") + link_open + "cd ef\ngh" + link_close,
         2,
         {"ab", std::string(link_open) + "cd" + link_close, std::string(link_open) + "ef",
          std::string(link_open) + "gh" + link_close}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wrap_styled_text(c.text, c.width), c.expected) << c.name;
        // The tail of the lines is the same lines, made in one pass that keeps only them.
        for (const std::size_t rows : {std::size_t{0}, std::size_t{1}, std::size_t{2}, SIZE_MAX}) {
            // Counts all lines the text wraps to, even when rows is 0 and none is kept.
            std::size_t total = 0;
            const Lines tail = wrap_styled_text_tail(c.text, c.width, rows, total);
            EXPECT_EQ(total, c.expected.size()) << c.name;
            // Asking for more rows than there are gives all of them: SIZE_MAX is cut to the number
            // of expected lines.
            const std::size_t kept = std::min(rows, c.expected.size());
            EXPECT_EQ(tail,
                      Lines(c.expected.end() - static_cast<std::ptrdiff_t>(kept), c.expected.end()))
                << c.name << " last " << rows;
        }
    }
}

// Plain ASCII is laid out by cutting stretches of the text: the lines are those of the general
// layout, which a reset in front of the text (changing no style) sends it through.
TEST(WrapStyledText, PlainAsciiLinesAreThoseOfTheStyledLayout) {
    // The fixed seed repeats the same texts in each run of a build, so a failure comes back.
    std::minstd_rand random(7);
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        const int tokens = static_cast<int>(random() % 12);
        for (int i = 0; i < tokens; ++i) {
            const bool blank = random() % 2 == 0;
            // Blank stretches are 1 to 4 long. Words are 1 to 6 long about three times in four and
            // otherwise 1 to 20, which can pass the widest width of 12 and force cuts inside a
            // word.
            const std::size_t length = 1 + random() % (blank ? 4 : random() % 4 ? 6 : 20);
            for (std::size_t k = 0; k < length; ++k)
                text += blank ? ' ' : static_cast<char>('a' + random() % 26);
        }
        const std::size_t width = 1 + random() % 12;
        const std::string reset = "\x1b[0m";
        Lines styled = wrap_styled_text(reset + text, width);
        // The reset has to come out unchanged at the start of the first line, so that cutting it
        // off leaves lines comparable to the plain ones. Even empty text has a first line, an
        // empty one.
        ASSERT_TRUE(styled.front().starts_with(reset));
        styled.front().erase(0, reset.size());
        EXPECT_EQ(wrap_styled_text(text, width), styled) << "'" << text << "' at " << width;
    }
}

TEST(WrapStyledText, EveryLineFitsTheWidth) {
    const std::string text =
        "\x1b[1mBold\x1b[22m words, \x1b[38;5;196mcolour\x1b[39m, 中文 mixed with "
        "averyveryverylongidentifier and\ttabs\nand a second paragraph.";
    for (std::size_t width = 1; width <= 30; ++width) {
        for (const auto& line : wrap_styled_text(text, width)) {
            // A tab takes three columns and is not split, so below width 3 a line may still be
            // three wide; from 3 on the width itself is the limit.
            EXPECT_LE(visible_width(line), std::max<std::size_t>(width, 3))
                << width << ": " << line;
        }
    }
}

struct SgrCase {
    std::string sequences;
    std::string reopen;
};

TEST(SgrState, FollowsParametersAndWritesReopenAndClose) {
    // 21 ends bold alone, while 22 ends bold and faint together. A parameter that is no number or
    // overflows is passed over, and the ones after it still count. In 38;5 without an index the 5
    // is read by itself, as blink.
    const SgrCase cases[] = {
        {"", ""},
        {"\x1b[1;2;3;4;5;7;8;9m", "\x1b[1;2;3;4;5;7;8;9m"},
        {"\x1b[9;1m", "\x1b[1;9m"},  // attributes in their fixed order
        {"\x1b[1;31;42m\x1b[m", ""},
        {"\x1b[1;31m\x1b[0m", ""},
        {"\x1b[1;2m\x1b[22m", ""},
        {"\x1b[1;2m\x1b[21m", "\x1b[2m"},
        {"\x1b[3;4;5;7;8;9m\x1b[23;24;25;27;28;29m", ""},
        {"\x1b[91;101m", "\x1b[91;101m"},
        {"\x1b[31;42m\x1b[39;49m", ""},
        {"\x1b[38;5;196;48;2;10;20;30m", "\x1b[38;5;196;48;2;10;20;30m"},
        // An incomplete or unknown extended colour skips the 38 alone; the rest is read.
        {"\x1b[38;5m", "\x1b[5m"},
        {"\x1b[38;7;1m", "\x1b[1;7m"},
        {"\x1b[+;x;-;1m", "\x1b[1m"},
        {"\x1b[1;0;3m", "\x1b[3m"},
        {"\x1b[99999999999999999999;1m", "\x1b[1m"},
        {"\x1b]8;id=1;http://a\x1b\\\x1b[0m", "\x1b]8;id=1;http://a\x1b\\"},  // reset keeps links
        {"\x1b]8;;http://a\x07\x1b]8;;\x07", ""},
        // Many parameters: each is read, the colour after the sixteenth too.
        {"\x1b[0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;1;38;2;1;2;3m", "\x1b[1;38;2;1;2;3m"},
        {"\x1b[0;0;0;0;0;0;0;0;0;0;0;0;0;0;38;5;9;4m", "\x1b[4;38;5;9m"},
    };
    for (const auto& c : cases) {
        SgrState state;
        state.apply_all(c.sequences);
        EXPECT_EQ(state.reopen_sequence(), c.reopen) << c.sequences;
    }
    SgrState state;
    state.apply_all(std::string("\x1b[4;1m") + link_open);
    // Bold is set too but is not closed here: only the underline and the link are, and once 24 has
    // ended the underline only the link remains.
    EXPECT_EQ(state.close_sequence(), std::string("\x1b[24m") + link_close);
    state.apply("\x1b[24m");
    EXPECT_EQ(state.close_sequence(), link_close);
}

}  // namespace
}  // namespace moxel
