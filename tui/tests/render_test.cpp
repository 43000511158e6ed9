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

    // Row 1 changed: up from the bottom to it, repaint it, back down to the bottom.
    EXPECT_EQ(
        renderer.paint_inline(frame({"a", "B", "c"}, FrameCursor{2, 0}), 80),
        "\x1b[?2026h\x1b[1B\r\x1b[2A\r\x1b[2KB\r\n\x1b[1B\r\x1b[?2026l\x1b[1A\x1b[1G\x1b[?25h");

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

TEST(Renderer, WidthChangeRedrawsEverythingFromTheTop) {
    Renderer renderer;
    renderer.paint_inline(frame({"a", "b"}, FrameCursor{0, 0}), 80);
    EXPECT_EQ(renderer.paint_inline(frame({"a", "b"}, FrameCursor{0, 0}), 60),
              "\x1b[?2026h\x1b[2A\r\x1b[Ja\r\nb\r\n\x1b[?2026l\x1b[2A\x1b[1G\x1b[?25h");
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

}  // namespace
}  // namespace moxel
