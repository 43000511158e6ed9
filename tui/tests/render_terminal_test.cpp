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

// `columns` columns (one more when a wide character ends them) of letters, wide characters and
// colour changes.
std::string random_text(std::mt19937& rng, std::size_t columns) {
    const auto pick = [&](std::size_t bound) {
        return std::uniform_int_distribution<std::size_t>(0, bound)(rng);
    };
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
    return random_text(rng, columns);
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

// A frame that fills the screen: `transcript` rows above a part that stays (an activity line with
// a spinner, an editor line holding the cursor, a status line), as the application draws it.
struct FullFrame {
    Lines transcript;  // every line so far; the screen shows the last ones
    std::string spinner = "⠋";
    std::string editor = "> ";
    bool cursor_shown = true;

    Lines bottom() const {
        return {"", "\x1b[38;5;81m" + spinner + "\x1b[0m \x1b[3mthinking…\x1b[0m", "", editor,
                "\x1b[2mstatus line\x1b[0m"};
    }

    PreparedFrame prepare(std::size_t rows, std::size_t width) const {
        const Lines fixed = bottom();
        Lines lines;
        const std::size_t shown = rows - fixed.size();
        for (std::size_t i = transcript.size() > shown ? transcript.size() - shown : 0;
             i < transcript.size(); ++i)
            lines.push_back(transcript[i]);
        while (lines.size() < shown) lines.insert(lines.begin(), "");
        lines.insert(lines.end(), fixed.begin(), fixed.end());
        PreparedFrame prepared = prepare_frame_lines(lines, width);
        if (cursor_shown) prepared.cursor = FrameCursor{rows - 2, visible_width(editor)};
        return prepared;
    }
};

// The screen rows of a pane (its history left out), empty rows included.
Lines screen_rows(const testing::PaneState& state, std::size_t rows) {
    Lines screen;
    for (std::size_t row = 0; row < rows; ++row) {
        const std::size_t at = state.history + row;
        screen.push_back(at < state.lines.size() ? state.lines[at] : "");
    }
    return screen;
}

std::string describe_rows(const Lines& rows, std::optional<PaneCursor> cursor) {
    std::string out;
    for (const std::string& line : rows) out += "|" + line + "|\n";
    out += cursor ? "cursor at row " + std::to_string(cursor->row) + ", column " +
                        std::to_string(cursor->x) + "\n"
                  : "cursor hidden\n";
    return out;
}

std::string expected_full(const PreparedFrame& frame, std::size_t width) {
    Lines rows;
    for (const std::string& line : frame.lines) {
        rows.push_back(plain(line));
        rows.back().erase(rows.back().find_last_not_of(' ') + 1);  // as the pane shows it
    }
    std::optional<PaneCursor> cursor;
    if (frame.cursor)
        cursor = PaneCursor{std::min(frame.cursor->col, width - 1), frame.cursor->row, true};
    return describe_rows(rows, cursor);
}

std::string shown_full(const testing::PaneState& state, std::size_t rows) {
    std::optional<PaneCursor> cursor;
    if (state.cursor.shown)
        cursor = PaneCursor{state.cursor.x, state.cursor.row - state.history, true};
    return describe_rows(screen_rows(state, rows), cursor);
}

// A line of random length up to the screen's width.
std::string random_words(std::mt19937& rng, std::size_t width) {
    return random_text(rng, 1 + std::uniform_int_distribution<std::size_t>(0, width - 1)(rng));
}

TEST(RendererInTerminal, FullScreenFramesScrollPatchAndRepaintToTheFrame) {
    if (!TmuxPane::available()) GTEST_SKIP() << "tmux is not installed (scripts/setup installs it)";
    constexpr std::size_t rows = 12;
    constexpr std::string_view spinner_frames[] = {"⠋", "⠙", "⠹", "⠸"};
    for (unsigned seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        const auto pick = [&](std::size_t bound) {
            return std::uniform_int_distribution<std::size_t>(0, bound)(rng);
        };
        std::size_t width = widths[0];
        auto pane = TmuxPane::start(width, rows);
        ASSERT_TRUE(pane.has_value()) << pane.error();
        Renderer renderer;
        FullFrame frame;
        for (std::size_t i = 0; i < rows; ++i) frame.transcript.push_back(random_words(rng, width));
        for (std::size_t step = 0; step < 30; ++step) {
            switch (pick(7)) {
                case 0:
                case 1:  // new lines arrive, the last one maybe still growing
                    for (std::size_t i = 0, count = 1 + pick(3); i < count; ++i)
                        frame.transcript.push_back(random_words(rng, width));
                    [[fallthrough]];
                case 2:  // the live line grows
                    frame.transcript.back() += random_words(rng, 4);
                    break;
                case 3:  // the spinner turns
                    frame.spinner = spinner_frames[pick(3)];
                    break;
                case 4:  // a line above changes
                    frame.transcript[frame.transcript.size() - 1 - pick(5)] =
                        random_words(rng, width);
                    break;
                case 5:  // the terminal changes its width
                    width = widths[(std::find(std::begin(widths), std::end(widths), width) -
                                    std::begin(widths) + 1 + pick(1)) %
                                   std::size(widths)];
                    ASSERT_TRUE(pane->resize(width).has_value());
                    break;
                default:  // the editor changes, the cursor hides or shows
                    frame.editor = "> " + random_words(rng, 6);
                    frame.cursor_shown = pick(3) != 0;
                    break;
            }
            const PreparedFrame prepared = frame.prepare(rows, width);
            const auto painted = pane->write(renderer.paint_full(prepared, rows, width));
            ASSERT_TRUE(painted.has_value()) << painted.error();
            ASSERT_EQ(shown_full(*painted, rows), expected_full(prepared, width))
                << "after step " << step;
        }
    }
}

TEST(RendererInTerminal, LinesScrolledOffTheTopLandInTheTerminalsScrollback) {
    if (!TmuxPane::available()) GTEST_SKIP() << "tmux is not installed (scripts/setup installs it)";
    constexpr std::size_t rows = 10;
    constexpr std::size_t width = 40;
    auto pane = TmuxPane::start(width, rows);
    ASSERT_TRUE(pane.has_value()) << pane.error();
    Renderer renderer;
    FullFrame frame;
    for (int i = 0; i < 5; ++i) frame.transcript.push_back("line " + std::to_string(i));
    const auto first = pane->write(renderer.paint_full(frame.prepare(rows, width), rows, width));
    ASSERT_TRUE(first.has_value()) << first.error();
    const std::size_t history_before = first->history;
    std::size_t next = 5;
    for (const std::size_t count : {1, 3, 2, 1}) {
        for (std::size_t i = 0; i < count; ++i)
            frame.transcript.push_back("line " + std::to_string(next++));
        frame.spinner = frame.spinner == "⠋" ? "⠙" : "⠋";
        const std::string bytes = renderer.paint_full(frame.prepare(rows, width), rows, width);
        EXPECT_EQ(bytes.find("\x1b[H\x1b[2K"), std::string::npos) << "a whole repaint";
        const auto painted = pane->write(bytes);
        ASSERT_TRUE(painted.has_value()) << painted.error();
        ASSERT_EQ(shown_full(*painted, rows), expected_full(frame.prepare(rows, width), width));
    }
    // Every line that left the screen is in the history, in order, once.
    const auto state = pane->write("");
    ASSERT_TRUE(state.has_value()) << state.error();
    const Lines history(state->lines.begin() + static_cast<std::ptrdiff_t>(history_before),
                        state->lines.begin() + static_cast<std::ptrdiff_t>(state->history));
    EXPECT_EQ(history,
              (Lines{"line 0", "line 1", "line 2", "line 3", "line 4", "line 5", "line 6"}));
}

}  // namespace
}  // namespace moxel
