// The frame renderer against a real terminal: random frame sequences are painted into a tmux
// pane, and after every paint the screen must hold the shell's lines untouched followed by the
// last frame, with the cursor where the frame put it.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tui/src/ansi.h"
#include "tui/src/render.h"
#include "tui/tests/tmux_pane.h"

namespace moxel {
namespace {

using testing::PaneCursor;
using testing::TmuxPane;
using Lines = std::vector<std::string>;

constexpr std::size_t pane_rows = 40;
constexpr std::size_t widths[] = {40, 32, 24};
constexpr std::size_t most_rows = 6;
constexpr std::size_t most_width_changes = 3;

// The characters a terminal shows for a styled line.
std::string plain(std::string_view line) {
    std::string out;
    for (std::size_t at = 0; at < line.size();) {
        if (const auto escape = scan_escape_sequence(line, at)) {
            at += escape->length;
        } else {
            out += line[at++];
        }
    }
    return out;
}

// Empty rows, short ones, rows exactly as wide as the terminal or wider, coloured runs and wide
// characters, so that re-wrapping on a narrower terminal moves rows around.
std::string random_line(std::mt19937& rng, std::size_t width) {
    const auto pick = [&](std::size_t bound) {
        return std::uniform_int_distribution<std::size_t>(0, bound)(rng);
    };
    std::size_t columns = 0;
    switch (pick(4)) {
        case 0:
            return "";
        case 1:
            columns = 1 + pick(8);
            break;
        case 2:
            columns = width;
            break;
        default:
            columns = width / 2 + pick(width);
            break;
    }
    std::string line;
    for (std::size_t used = 0; used < columns;) {
        switch (pick(9)) {
            case 0:
                line += "\x1b[31m";
                break;
            case 1:
                line += "\x1b[0m";
                break;
            case 2:
                line += "中";
                used += 2;
                break;
            default:
                line += static_cast<char>('a' + pick(25));
                ++used;
                break;
        }
    }
    return line;
}

struct Screen {
    Lines lines;
    std::optional<PaneCursor> cursor;  // absent: hidden
};

// What the pane must show: the shell's lines, then the frame.
Screen expected_screen(const Lines& shell, const PreparedFrame& frame, std::size_t width) {
    Screen screen{shell, std::nullopt};
    for (const std::string& line : frame.lines) screen.lines.push_back(plain(line));
    while (!screen.lines.empty() && screen.lines.back().empty()) screen.lines.pop_back();
    if (frame.cursor) {
        screen.cursor = PaneCursor{std::min(frame.cursor->col, width - 1),
                                   shell.size() + frame.cursor->row, true};
    }
    return screen;
}

Screen pane_screen(const testing::PaneState& state) {
    Screen screen{state.lines, std::nullopt};
    if (state.cursor.shown) screen.cursor = state.cursor;
    return screen;
}

std::string describe(const Screen& screen) {
    std::string out;
    for (const std::string& line : screen.lines) out += "|" + line + "|\n";
    if (screen.cursor) {
        out += "cursor at row " + std::to_string(screen.cursor->row) + ", column " +
               std::to_string(screen.cursor->x) + "\n";
    } else {
        out += "cursor hidden\n";
    }
    return out;
}

TEST(RendererInTerminal, RandomFrameSequencesLeaveTheLastFrameBelowTheUntouchedShellLines) {
    if (!TmuxPane::available()) GTEST_SKIP() << "tmux is not installed (scripts/setup installs it)";
    for (unsigned seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        const auto pick = [&](std::size_t bound) {
            return std::uniform_int_distribution<std::size_t>(0, bound)(rng);
        };
        std::size_t width = widths[0];
        auto pane = TmuxPane::start(width, pane_rows);
        ASSERT_TRUE(pane.has_value()) << pane.error();

        // Enough shell lines that the frame's top never leaves the screen, even after the
        // terminal re-wrapped it upwards on every narrowing.
        Lines shell;
        std::string shell_bytes;
        for (std::size_t i = 0; i < 20; ++i) {
            shell.push_back("shell line " + std::to_string(i));
            shell_bytes += shell.back() + "\r\n";
        }
        ASSERT_TRUE(pane->write(shell_bytes).has_value());

        Renderer renderer;
        Lines lines = {random_line(rng, width)};
        std::optional<FrameCursor> cursor;
        std::size_t width_changes = 0;
        PreparedFrame prepared;
        for (std::size_t step = 0; step < 20; ++step) {
            switch (pick(6)) {
                case 0:  // a row changes
                    lines[pick(lines.size() - 1)] = random_line(rng, width);
                    break;
                case 1:  // the frame grows
                    for (std::size_t i = pick(1); i < 2 && lines.size() < most_rows; ++i) {
                        lines.push_back(random_line(rng, width));
                    }
                    break;
                case 2:  // the frame shrinks, maybe only by empty rows
                    if (pick(1) == 0 && lines.size() < most_rows) {
                        lines.push_back("");
                        break;
                    }
                    {
                        const std::size_t removed = 1 + pick(1);
                        lines.resize(lines.size() > removed ? lines.size() - removed : 1);
                    }
                    break;
                case 3:  // the terminal changes its width
                    if (width_changes < most_width_changes) {
                        ++width_changes;
                        width = widths[(std::find(std::begin(widths), std::end(widths), width) -
                                        std::begin(widths) + 1 + pick(1)) %
                                       std::size(widths)];
                        ASSERT_TRUE(pane->resize(width).has_value());
                    }
                    break;
                default:  // the cursor moves, shows or hides
                    break;
            }
            if (pick(2) == 0) {
                cursor.reset();
            } else {
                const std::size_t row = pick(lines.size() - 1);
                cursor = FrameCursor{row, pick(visible_width(lines[row]) + 2)};
            }
            if (cursor && cursor->row >= lines.size()) cursor.reset();
            prepared = prepare_frame_lines(lines, width);
            prepared.cursor = cursor;
            const auto painted = pane->write(renderer.paint_inline(prepared, width));
            ASSERT_TRUE(painted.has_value()) << painted.error();
            ASSERT_EQ(describe(pane_screen(*painted)),
                      describe(expected_screen(shell, prepared, width)))
                << "after step " << step;
        }

        // On the way out the shell's prompt lands on the row below the frame.
        const auto finished = pane->write(renderer.finish() + "$ prompt");
        ASSERT_TRUE(finished.has_value()) << finished.error();
        Lines want = shell;
        for (const std::string& line : prepared.lines) want.push_back(plain(line));
        want.push_back("$ prompt");
        EXPECT_EQ(finished->lines, want);
    }
}

}  // namespace
}  // namespace moxel
