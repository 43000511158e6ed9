#include "tui/src/render.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace moxel {
namespace {

using Lines = std::vector<std::string>;

const std::string reset = "\x1b[0m\x1b]8;;\x07";
const std::string marker(cursor_marker);

// A prepared frame of plain lines, without the line-end resets, so expectations stay readable.
PreparedFrame frame(Lines lines, std::optional<FrameCursor> cursor = std::nullopt) {
    return PreparedFrame{cursor, std::move(lines)};
}

Lines numbered(std::size_t count, std::size_t changed = SIZE_MAX) {
    Lines lines;
    for (std::size_t i = 0; i < count; ++i) {
        lines.push_back("row" + std::to_string(i) + (i == changed ? "*" : ""));
    }
    return lines;
}

TEST(PrepareFrameLines, FindsTheCursorCutsAndResetsEachLine) {
    const auto prepared = prepare_frame_lines(
        {"", "ab" + marker + "cd" + marker, "x" + marker, "中" + marker + "文"}, 80);
    ASSERT_TRUE(prepared.cursor.has_value());
    EXPECT_EQ(*prepared.cursor, (FrameCursor{1, 2}));
    EXPECT_EQ(prepared.lines, (Lines{"", "abcd" + marker + reset, "x" + reset, "中文" + reset}));

    // A marker past the width is cut away, but the cursor was measured before the cut.
    const auto cut = prepare_frame_lines({"abcdef" + marker}, 3);
    EXPECT_EQ(*cut.cursor, (FrameCursor{0, 6}));
    EXPECT_EQ(cut.lines, (Lines{"abc\x1b[0m" + reset}));
    EXPECT_FALSE(prepare_frame_lines({"plain"}, 10).cursor.has_value());

    // A TAB is measured and fitted as 3 columns and written as 3 blanks: the terminal would move
    // it to the next multiple of 8.
    const auto tabbed = prepare_frame_lines({"a\tb" + marker, "\t\t\tx"}, 8);
    EXPECT_EQ(*tabbed.cursor, (FrameCursor{0, 5}));
    EXPECT_EQ(tabbed.lines, (Lines{"a   b" + reset, "      \x1b[0m" + reset}));
}

// Frame after frame, lines kept from the frame before give what preparing them afresh gives:
// lines moved up, repeated, new, with a cursor marker (which moves), with a TAB, too wide, at a
// new width and back.
TEST(PrepareFrameLines, KeptLinesOfTheLastFrameAreTheSameAsFreshOnes) {
    const std::string rule = "\u2500\u2500\u2500\u2500\u2500\u2500";
    std::vector<std::pair<Lines, std::size_t>> frames = {
        {{"\x1b[1mone\x1b[0m", "two", "", rule, "ed" + marker, rule, "status"}, 8},
        {{"two", "three\tx", "", rule, "edi" + marker, rule, "status"}, 8},
        {{"three\tx", "a line wider than eight", "", "", rule, "e" + marker + "d", rule}, 8},
        {{"three\tx", "a line wider than eight", "", "", rule, "ed" + marker, rule}, 5},
        {{"a line wider than eight", "\x1b[1mone\x1b[0m", rule, "ed" + marker, rule}, 8},
    };
    // Screens of a streamed answer: rows that move up by three, blank rows among them and new
    // rows at the bottom, more than the index's first size holds.
    Lines tall;
    for (int row = 0; row < 40; ++row)
        tall.push_back(row % 5 == 4 ? "" : "row " + std::to_string(row));
    frames.push_back({tall, 8});
    tall.erase(tall.begin(), tall.begin() + 3);
    for (int row = 40; row < 43; ++row) tall.push_back("new " + std::to_string(row));
    frames.push_back({tall, 8});
    FramePreparer preparer;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& [lines, width] = frames[i];
        const PreparedFrame kept = preparer.prepare(lines, width);
        const PreparedFrame fresh = prepare_frame_lines(lines, width);
        EXPECT_EQ(kept.cursor, fresh.cursor);
        EXPECT_EQ(kept.lines, fresh.lines);
    }
}

TEST(Renderer, CursorMovesNeverCarryAZeroCount) {
    EXPECT_EQ(cursor_up_seq(0), "");
    EXPECT_EQ(cursor_down_seq(0), "");
    EXPECT_EQ(cursor_up_seq(3), "\x1b[3A");
    EXPECT_EQ(cursor_down_seq(12), "\x1b[12B");
    std::string joined = ">";
    join_crlf(joined, {"a", "b"});
    EXPECT_EQ(joined, ">a\r\nb\r\n");
}

TEST(Renderer, FirstPaintThenOnlyChangedRowsThenNothing) {
    Renderer renderer;
    EXPECT_EQ(renderer.paint_inline(frame({"a", "b", "c"}, FrameCursor{1, 4}), 80),
              "\x1b[?2026ha\r\nb\r\nc\r\n\x1b[?2026l\x1b[2A\x1b[5G\x1b[?25h");
    EXPECT_TRUE(renderer.has_frame);
    EXPECT_EQ(renderer.cursor_row, 1u);

    // Same lines, same cursor: idle frames write nothing.
    EXPECT_EQ(renderer.paint_inline(frame({"a", "b", "c"}, FrameCursor{1, 4}), 80), "");

    // Only the cursor moved: brackets, the way back down, no body, the cursor part.
    EXPECT_EQ(renderer.paint_inline(frame({"a", "b", "c"}, FrameCursor{2, 0}), 80),
              "\x1b[?2026h\x1b[2B\r\x1b[?2026l\x1b[1A\x1b[1G\x1b[?25h");

    // Row 1 changed, the cursor stays: saved, up to the changed cell, restored.
    EXPECT_EQ(renderer.paint_inline(frame({"a", "B", "c"}, FrameCursor{2, 0}), 80),
              "\x1b[?2026h\x1b"
              "7\x1b[1A\rB\x1b"
              "8\x1b[?2026l");

    // Hiding the cursor with no change of rows still writes the hide.
    EXPECT_EQ(renderer.paint_inline(frame({"a", "B", "c"}), 80),
              "\x1b[?2026h\x1b[1B\r\x1b[?2026l\x1b[?25l");
    EXPECT_EQ(renderer.paint_inline(frame({"a", "B", "c"}), 80), "");
}

TEST(Renderer, ShrinkingFrameErasesTheRowsLeftBelow) {
    Renderer renderer;
    renderer.paint_inline(frame(numbered(10)), 80);
    Lines shrunk = numbered(8, 5);
    const std::string out = renderer.paint_inline(frame(shrunk, FrameCursor{7, 2}), 80);
    std::string expected = "\x1b[?2026h\x1b[5A\r";
    for (std::size_t row = 5; row < 10; ++row) {
        expected += "\x1b[2K" + (row < 8 ? shrunk[row] : std::string()) + "\r\n";
    }
    expected += "\x1b[J\x1b[?2026l\x1b[3A\x1b[3G\x1b[?25h";  // from row 10 up to row 7
    EXPECT_EQ(out, expected);
    EXPECT_EQ(renderer.prev_lines, shrunk);
}

TEST(Renderer, GrowingFrameAndTrailingEmptyRows) {
    Renderer renderer;
    renderer.paint_inline(frame({"a", "b"}), 80);
    EXPECT_EQ(renderer.paint_inline(frame({"a", "b", "c"}), 80),
              "\x1b[?2026h\r\x1b[2Kc\r\n\x1b[?2026l\x1b[?25l");
    // Extra rows that are empty texts count as no change.
    EXPECT_EQ(renderer.paint_inline(frame({"a", "b", "c", ""}), 80), "");
}

TEST(Renderer, WidthChangeRedrawsFromTheFrameTopWhereverTheCursorStands) {
    // The cursor stands on the top row: nothing to climb (the top of the shell output is kept).
    Renderer renderer;
    renderer.paint_inline(frame({"a", "b"}, FrameCursor{0, 0}), 80);
    EXPECT_EQ(renderer.paint_inline(frame({"a", "b"}, FrameCursor{0, 0}), 60),
              "\x1b[?2026h\r\x1b[Ja\r\nb\r\n\x1b[?2026l\x1b[2A\x1b[1G\x1b[?25h");

    // A narrower terminal re-wrapped the 10-column row into 3 rows of 4 columns, and the cursor's
    // column 5 of the second row into its second row: 3 + 1 rows up to the top.
    Renderer wrapped;
    wrapped.paint_inline(frame({"0123456789", "abcdefgh", "z"}, FrameCursor{1, 5}), 10);
    EXPECT_EQ(wrapped.paint_inline(frame({"x"}), 4),
              "\x1b[?2026h\x1b[4A\r\x1b[Jx\r\n\x1b[?2026l\x1b[?25l");

    // Hidden cursor below a frame that shrank: the erased rows count too.
    Renderer shrunk;
    shrunk.paint_inline(frame({"a", "b", "c"}), 80);
    shrunk.paint_inline(frame({"a"}), 80);
    EXPECT_EQ(shrunk.cursor_row, 3u);
    EXPECT_EQ(shrunk.paint_inline(frame({"a"}), 40),
              "\x1b[?2026h\x1b[3A\r\x1b[Ja\r\n\x1b[?2026l\x1b[?25l");
}

TEST(Renderer, MovesStartFromTheRowTheHiddenCursorReallyStandsOn) {
    // A frame that shrank leaves the hidden cursor below the erased rows; the next change climbs
    // back from there.
    Renderer shrunk;
    shrunk.paint_inline(frame(numbered(10)), 80);
    shrunk.paint_inline(frame(numbered(8, 5)), 80);
    EXPECT_EQ(
        shrunk.paint_inline(frame(numbered(8, 0)), 80),
        "\x1b[?2026h\x1b[2A\r\x1b[8A\r\x1b[2Krow0*\r\n\x1b[2Krow1\r\n\x1b[2Krow2\r\n\x1b[2Krow3\r\n"
        "\x1b[2Krow4\r\n\x1b[2Krow5\r\n\x1b[2B\r\x1b[?2026l\x1b[?25l");
    EXPECT_EQ(shrunk.cursor_row, 8u);

    // Losing only trailing empty rows writes nothing, and the cursor is still below them.
    Renderer trailing;
    trailing.paint_inline(frame({"a", "b", "c", ""}), 80);
    EXPECT_EQ(trailing.paint_inline(frame({"a", "b", "c"}), 80), "");
    EXPECT_EQ(trailing.paint_inline(frame({"a", "B", "c"}), 80),
              "\x1b[?2026h\x1b[3A\rB\x1b[?2026l");
    EXPECT_EQ(trailing.cursor_row, 1u);
    EXPECT_EQ(trailing.paint_inline(frame({"A", "B", "C"}), 80),
              "\x1b[?2026h\x1b[2B\r\x1b[3A\r\x1b[2KA\r\n\x1b[2KB\r\n\x1b[2KC\r\n\x1b[?2026l"
              "\x1b[?25l");

    // Showing the cursor after that climbs from the row it stands on, not from the frame's end.
    Renderer shown;
    shown.paint_inline(frame({"a", "b", ""}), 80);
    EXPECT_EQ(shown.paint_inline(frame({"a", "b"}, FrameCursor{0, 1}), 80),
              "\x1b[?2026h\x1b[?2026l\x1b[3A\x1b[2G\x1b[?25h");
}

TEST(Renderer, FinishMovesBelowTheFrame) {
    Renderer untouched;
    EXPECT_EQ(untouched.finish(), "");

    Renderer shown;
    shown.paint_inline(frame({"a", "b", "c"}, FrameCursor{0, 1}), 80);
    // The crash path's copy of it, which leaves the frame as it is.
    EXPECT_EQ(shown.epilogue(), "\x1b[2B\r\n");
    EXPECT_TRUE(shown.has_frame);
    EXPECT_EQ(shown.finish(), "\x1b[2B\r\n");
    EXPECT_FALSE(shown.has_frame);
    // A new frame after that starts where the cursor then stands, without clearing.
    EXPECT_EQ(shown.paint_inline(frame({"x"}), 80), "\x1b[?2026hx\r\n\x1b[?2026l\x1b[?25l");

    Renderer hidden;
    hidden.paint_inline(frame({"a", "b"}), 80);
    EXPECT_EQ(hidden.finish(), "\r");

    Renderer shrunk;
    shrunk.paint_inline(frame({"a", "b", "c"}), 80);
    shrunk.paint_inline(frame({"A"}), 80);
    EXPECT_EQ(shrunk.finish(), "\x1b[2A\r");

    // Below a full screen there is no row to move to: the last row's line end scrolls one up.
    Renderer full;
    full.paint_full(frame({"x", "y", "z"}, FrameCursor{0, 0}), 3, 80);
    EXPECT_EQ(full.finish(), "\x1b[2B\r\n");
    full.paint_full(frame({"x", "y", "z"}), 3, 80);
    EXPECT_EQ(full.finish(), "\r\n");
}

TEST(Renderer, FullPaintAndResetMakeTheNextInlinePaintClear) {
    Renderer renderer;
    renderer.paint_inline(frame({"old"}), 80);
    EXPECT_EQ(renderer.paint_full(frame({"x", "y", "z"}, FrameCursor{1, 3}), 3, 80),
              "\x1b[?2026h\x1b[H\x1b[2Kx\r\n\x1b[2Ky\r\n\x1b[2Kz\x1b[J\x1b[?2026l\x1b[1A\x1b[4G"
              "\x1b[?25h");
    EXPECT_FALSE(renderer.has_frame);
    EXPECT_TRUE(renderer.clear_pending);
    EXPECT_FALSE(renderer.cursor_shown);
    EXPECT_EQ(renderer.paint_full(frame({}), 0, 80), "\x1b[?2026h\x1b[H\x1b[J\x1b[?2026l\x1b[?25l");

    EXPECT_EQ(renderer.paint_inline(frame({"a"}), 80),
              "\x1b[?2026h\x1b[2J\x1b[Ha\r\n\x1b[?2026l\x1b[?25l");
    EXPECT_FALSE(renderer.clear_pending);

    renderer.reset();
    EXPECT_TRUE(renderer.prev_lines.empty());
    EXPECT_EQ(renderer.paint_inline(frame({"a"}), 80),
              "\x1b[?2026h\x1b[2J\x1b[Ha\r\n\x1b[?2026l\x1b[?25l");
}

TEST(Renderer, AFullPaintAfterAFullPaintRewritesOnlyChangedRows) {
    Renderer renderer;
    renderer.paint_full(frame(numbered(50), FrameCursor{48, 2}), 50, 80);
    // A spinner tick: one cell, the cursor saved and restored around it.
    EXPECT_EQ(renderer.paint_full(frame(numbered(50, 45), FrameCursor{48, 2}), 50, 80),
              "\x1b[?2026h\x1b"
              "7\x1b[46;6H*\x1b"
              "8\x1b[?2026l");
    // Nothing changed: nothing written; the cursor alone moves it alone.
    EXPECT_EQ(renderer.paint_full(frame(numbered(50, 45), FrameCursor{48, 2}), 50, 80), "");
    EXPECT_EQ(renderer.paint_full(frame(numbered(50, 45)), 50, 80),
              "\x1b[?2026h\x1b[?2026l\x1b[?25l");
    // Another width, or a reset, paints everything again.
    EXPECT_TRUE(renderer.paint_full(frame(numbered(50, 45)), 50, 81)
                    .starts_with("\x1b[?2026h\x1b[H\x1b[2Krow0\r\n"));
    renderer.reset();
    EXPECT_TRUE(renderer.paint_full(frame(numbered(50, 45)), 50, 81)
                    .starts_with("\x1b[?2026h\x1b[H\x1b[2Krow0\r\n"));
    // After an inline paint the screen was cleared: everything again.
    renderer.paint_inline(frame({"a"}), 81);
    EXPECT_TRUE(renderer.paint_full(frame(numbered(50, 45)), 50, 81)
                    .starts_with("\x1b[?2026h\x1b[H\x1b[2Krow0\r\n"));
    // The hidden cursor stands where the last write left it: on row 45.
    renderer.paint_full(frame(numbered(50)), 50, 81);
    EXPECT_EQ(renderer.finish(), "\x1b[4B\r\n");
}

// A screen of `transcript` rows above the three that stay: a spinner, the editor, the status.
Lines screen(std::size_t first, std::size_t count, std::string_view spinner = "\u280b",
             std::string_view live = "") {
    Lines lines;
    for (std::size_t i = first; i < first + count; ++i)
        lines.push_back("line " + std::to_string(i));
    if (!live.empty()) lines.back() += std::string(live);
    lines.push_back("\x1b[38;5;81m" + std::string(spinner) +
                    "\x1b[0m \x1b[3mthinking\u2026\x1b[0m" + reset);
    lines.push_back("> ");
    lines.push_back("\x1b[2mstatus\x1b[0m" + reset);
    return lines;
}

TEST(Renderer, NewLinesAboveTheRowsThatStayScrollTheTopOfTheScreen) {
    Renderer renderer;
    const FrameCursor cursor{6, 2};
    renderer.paint_full(frame(screen(0, 6), cursor), 9, 80);
    // Two new lines: rows 1 to 6 scroll up by two (rows 1 and 2 go to the scrollback), and only
    // the two new rows are written; the cursor is saved and restored around it all.
    EXPECT_EQ(renderer.paint_full(frame(screen(2, 6), cursor), 9, 80),
              "\x1b[?2026h\x1b"
              "7\x1b[1;6r\x1b[6H\n\n\x1b[r\x1b[5Hline 6\x1b[6Hline 7\x1b"
              "8"
              "\x1b[?2026l");
    // The live last line changes while a new one arrives: the rows above it scroll, the line
    // below them is written, and the live row keeps what it shares with the new line.
    renderer.paint_full(frame(screen(2, 6, "\u280b", " and"), cursor), 9, 80);
    EXPECT_EQ(renderer.paint_full(frame(screen(3, 6), cursor), 9, 80),
              "\x1b[?2026h\x1b"
              "7\x1b[1;5r\x1b[5H\n\x1b[r\x1b[5Hline 7\x1b[6;6H8\x1b[K\x1b"
              "8"
              "\x1b[?2026l");
    EXPECT_EQ(renderer.full_lines, screen(3, 6));

    // A frame that is not the newest output (an overlay, a view scrolled up), or the one after
    // it, sends nothing to the scrollback: the rows are written where they stand.
    Renderer overlay;
    overlay.paint_full(frame(screen(0, 6), cursor), 9, 80);
    for (const bool new_output : {false, true}) {
        const std::string bytes =
            overlay.paint_full(frame(screen(new_output ? 2 : 1, 6), cursor), 9, 80, new_output);
        EXPECT_EQ(bytes.find("\x1b[r"), std::string::npos) << new_output;
        EXPECT_NE(bytes.find("\x1b[1;6H"), std::string::npos) << new_output;  // row 1 in place
    }
}

TEST(Renderer, ASpinnerTickWritesOneCell) {
    // Under a screen-filling frame: the cell by its position, between a cursor save and restore.
    Renderer full;
    full.paint_full(frame(screen(0, 6), FrameCursor{7, 2}), 9, 80);
    const std::string tick =
        full.paint_full(frame(screen(0, 6, "\u2819"), FrameCursor{7, 2}), 9, 80);
    EXPECT_EQ(tick,
              "\x1b[?2026h\x1b"
              "7\x1b[7H\x1b[38;5;81m\u2819\x1b"
              "8\x1b[?2026l");
    EXPECT_LT(tick.size(), 50u);
    // A truecolor spinner still fits.
    Renderer truecolor;
    Lines lines = screen(0, 6);
    lines[6] = "\x1b[38;2;138;190;183m\u280b\x1b[0m \x1b[3mthinking\u2026\x1b[0m" + reset;
    truecolor.paint_full(frame(lines, FrameCursor{7, 2}), 9, 80);
    lines[6] = "\x1b[38;2;138;190;183m\u2819\x1b[0m \x1b[3mthinking\u2026\x1b[0m" + reset;
    EXPECT_LT(truecolor.paint_full(frame(lines, FrameCursor{7, 2}), 9, 80).size(), 50u);

    // In an inline frame: up from the cursor and back.
    Renderer in_line;
    in_line.paint_inline(frame(screen(0, 2), FrameCursor{3, 2}), 80);
    EXPECT_EQ(in_line.paint_inline(frame(screen(0, 2, "\u2819"), FrameCursor{3, 2}), 80),
              "\x1b[?2026h\x1b"
              "7\x1b[1A\r\x1b[38;5;81m\u2819\x1b"
              "8\x1b[?2026l");
}

TEST(Renderer, APatchWritesOnFromTheFirstChangedCellWhenTheRestMoves) {
    const auto patch = [](const std::string& before, const std::string& after) {
        Renderer renderer;
        renderer.paint_full(frame({before + reset, "x"}, FrameCursor{1, 0}), 2, 80);
        return renderer.paint_full(frame({after + reset, "x"}, FrameCursor{1, 0}), 2, 80);
    };
    // A shorter rest: written from the change on, the old end erased.
    EXPECT_EQ(patch("a long line of words", "a long line."),
              "\x1b[?2026h\x1b"
              "7\x1b[1;12H." +
                  reset +
                  "\x1b[K\x1b"
                  "8\x1b[?2026l");
    // A change of style inside the line moves nothing, but the rest is in another style.
    EXPECT_EQ(patch("plain \x1b[1mbold\x1b[0m rest of the line",
                    "plain \x1b[3mbold\x1b[0m rest of the line"),
              "\x1b[?2026h\x1b"
              "7\x1b[1;7H\x1b[3mbold\x1b[0m rest of the line" +
                  reset +
                  "\x1b"
                  "8\x1b[?2026l");
    // A hyperlink open at the change is opened again and closed after it.
    EXPECT_EQ(patch("see \x1b]8;;https://a.example\x07the link 1\x1b]8;;\x07 and the rest",
                    "see \x1b]8;;https://a.example\x07the link 2\x1b]8;;\x07 and the rest"),
              "\x1b[?2026h\x1b"
              "7\x1b[1;14H\x1b]8;;https://a.example\x07"
              "2\x1b]8;;\x07\x1b"
              "8"
              "\x1b[?2026l");
    // A wide character replaced by two narrow ones keeps the columns after it.
    EXPECT_EQ(patch("ab\u4e2dcd and more", "abxycd and more"),
              "\x1b[?2026h\x1b"
              "7\x1b[1;3Hxy\x1b"
              "8\x1b[?2026l");
}

TEST(Renderer, AfterScrollingAResizeOrAShrinkingFrameRepaintsWhole) {
    Renderer renderer;
    const FrameCursor cursor{6, 2};
    renderer.paint_full(frame(screen(0, 6), cursor), 9, 80);
    renderer.paint_full(frame(screen(1, 6), cursor), 9, 80);
    // Another width: every row again, from the top.
    EXPECT_TRUE(renderer.paint_full(frame(screen(1, 6), cursor), 9, 60)
                    .starts_with("\x1b[?2026h\x1b[H\x1b[2Kline 1"));
    // Fewer rows (a shorter terminal): every row again.
    EXPECT_TRUE(renderer.paint_full(frame(screen(2, 4), FrameCursor{4, 2}), 7, 60)
                    .starts_with("\x1b[?2026h\x1b[H\x1b[2Kline 2"));
    // The frame shrinks below the screen's height: the next inline paint clears and starts over.
    EXPECT_EQ(renderer.paint_inline(frame({"a", "> "}, FrameCursor{1, 2}), 60),
              "\x1b[?2026h\x1b[2J\x1b[Ha\r\n> \r\n\x1b[?2026l\x1b[1A\x1b[3G\x1b[?25h");
}

}  // namespace
}  // namespace moxel
