#include "tui/src/ansi.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tui/src/styled_pieces.h"

namespace moxel {
namespace {

struct WidthCase {
    std::string text;
    std::size_t width;
};

TEST(VisibleWidth, CountsColumnsNotBytesOrEscapes) {
    const WidthCase cases[] = {
        {"", 0},
        {"hello", 5},
        {"\x1b[31mred\x1b[0m", 3},
        {"a\tb", 5},
        {"中文", 4},
        {"\U0001F1E6", 2},                  // a lone regional indicator
        {"\U0001F1E9\U0001F1EA", 2},        // a flag: two indicators, one cluster
        {"\x1b", 0},                        // a lone ESC starting no sequence
        {"e\u0301", 1},                     // combining accent
        {"\U0001F468\u200D\U0001F469", 2},  // joined emoji
        {"\u2764\uFE0F", 2},                // emoji presentation
        {"\u1100\u1161", 2},                // Hangul syllable of conjoining jamo
        {"\u1100\u1161\u11A8", 2},          // ... with a trailing consonant
        {"\uD55C", 2},                      // precomposed Hangul syllable
        {"\x1b[3Axyz", 6},                  // no G/H/J/K/m anywhere: "[3Axyz" is text
        {"\x1b[3Axyzm!", 1},                // the CSI runs on to the next m
        {"\x1b]8;;http://x\x07label\x1b]8;;\x07", 5},
        {"\x1b]8;;http://x\x1b\\label\x1b]8;;\x1b\\", 5},
        {"\x1b]8;;unterminated", 16},  // no terminator: ESC 0, the rest visible
        {"ab\x1b_qo:c\x07"
         "cd",
         4},  // the cursor marker
        {"\x1b[1m\x1b[31m\t\x1b[0m中", 5},
        {"x\x01y", 2},  // control characters take no column
        {"abc e\u0301 \u4e2dx\r\n", 9},
        // Styled lines of code frames and tables: box-drawing characters among escapes.
        {"\x1b[38;5;30m\u2502\x1b[0m int x; \x1b[38;5;30m\u2502\x1b[0m", 10},
        {"\u250C\u2500\u2500\u2510", 4},
        {"\u2500\u0301x", 2},           // a box-drawing character joined by an accent
        {"x\x1b[1m\u0301", 1},          // an accent after an escape starts no new column
        {"\x1b[1mbold\x1b[0m\x7f", 4},  // DEL takes no column
        {"\u2500\xE2\x94", 3},          // a cut character after a box-drawing one
    };
    for (const auto& c : cases) EXPECT_EQ(visible_width(c.text), c.width) << c.text;
}

// Box-drawing characters skip segmentation where it could not join them to what follows; the
// pieces are still the clusters that segmentation finds, one column each.
TEST(StyledPieces, BoxDrawingCharactersAreTheClustersSegmentationFinds) {
    const std::string texts[] = {
        "\u2500\u2500\u2500",  "\u2502 code \u2502", "x\u2500",      "\u2500\u0301x",
        "\u2500\uFE0F",        "\u2500\u200D\u2500", "\u257F\u2580", "\u2500\u4e2d\u2500",
        "\u2500\x1b[0m\u2500", "\u2500\t\u2500",     "\xE2\x94",     "\u2500\xE2\x94",
    };
    for (const std::string& text : texts) {
        std::vector<std::pair<std::string, std::size_t>> pieces;
        for_each_styled_piece(text, false, [&](const StyledPiece& piece) {
            if (piece.kind == StyledPiece::Kind::Text)
                pieces.emplace_back(piece.bytes, piece.width);
            return true;
        });
        // Each run between escapes and TABs segmented whole.
        std::vector<std::pair<std::string, std::size_t>> segmented;
        for (std::size_t at = 0; at < text.size();) {
            if (const auto escape = scan_escape_sequence(text, at); escape && text[at] == '\x1b') {
                at += escape->length;
                continue;
            }
            if (text[at] == '\t') {
                ++at;
                continue;
            }
            const std::string_view run =
                std::string_view(text).substr(at, text_run_end(text, at) - at);
            for (std::size_t i = 0; i < run.size();) {
                const std::size_t length = grapheme_length(run, i);
                const std::string_view cluster = run.substr(i, length);
                segmented.emplace_back(cluster, grapheme_width(cluster));
                i += length;
            }
            at += run.size();
        }
        EXPECT_EQ(pieces, segmented) << text;
    }
}

TEST(ScanEscapeSequence, RecognisesOnlyTerminatedSequences) {
    const auto csi = scan_escape_sequence("a\x1b[1;31mb", 1);
    ASSERT_TRUE(csi.has_value());
    EXPECT_EQ(csi->text, "\x1b[1;31m");
    EXPECT_EQ(csi->length, 7u);
    const auto osc = scan_escape_sequence(
        "\x1b]8;;u\x1b"
        "x\x1b\\z",
        0);
    ASSERT_TRUE(osc.has_value());
    EXPECT_EQ(osc->text, "\x1b]8;;u\x1bx\x1b\\");  // ESC followed by another byte stays in the body
    EXPECT_FALSE(scan_escape_sequence("\x1b", 0));
    EXPECT_FALSE(scan_escape_sequence("\x1b(B", 0));
    EXPECT_FALSE(scan_escape_sequence("\x1b_open", 0));
    EXPECT_FALSE(scan_escape_sequence("x\x1b[m", 0));
    EXPECT_FALSE(scan_escape_sequence("\x1b[m", 5));
}

struct FitCase {
    std::string text;
    std::size_t width;
    std::string expected;
};

TEST(FitToWidth, CutsAtTheBudgetAndClosesTheStyle) {
    const FitCase cases[] = {
        {"hello", 5, "hello"},
        {"hello", 4, "hell\x1b[0m"},
        {"hello", 0, ""},
        {"", 3, ""},
        {"中", 1, "\x1b[0m"},
        {"ab\tc", 4, "ab\x1b[0m"},
        {"ab\tc", 5, "ab\t\x1b[0m"},
        {"\x1b[1mab\x1b[22m", 2, "\x1b[1mab\x1b[22m"},
        {"\x1b[1mabc\x1b[22m", 2, "\x1b[1mab\x1b[0m"},
        {"中文字", 5, "中文\x1b[0m"},
        {"e\u0301e\u0301e", 2, "e\u0301e\u0301\x1b[0m"},
        {"a\x1b[31m\x1b[1mbc", 1, "a\x1b[0m"},    // escapes after the last kept piece go
        {"a\x1b[31mbc", 2, "a\x1b[31mb\x1b[0m"},  // those before a kept piece stay
        {"\x1b]8;;u\x07link\x1b]8;;\x07", 4, "\x1b]8;;u\x07link\x1b]8;;\x07"},
        // ASCII stretches of a run holding other characters, cut inside and beside them.
        {"abc\u00e9de\u0301f", 5, "abc\u00e9d\x1b[0m"},
        {"abc\u00e9de\u0301f", 6, "abc\u00e9de\u0301\x1b[0m"},
        {"ab\u4e2dcd", 3, "ab\x1b[0m"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fit_to_width(c.text, c.width), c.expected) << c.text << " @" << c.width;
        // A text handed over gives the same.
        EXPECT_EQ(fit_to_width(std::string(c.text), c.width), c.expected) << c.text;
    }
}

}  // namespace
}  // namespace moxel
