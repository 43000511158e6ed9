#include "tui/src/render.h"

#include <fmt/format.h>

#include <algorithm>

#include "tui/src/ansi.h"
#include "tui/src/styled_pieces.h"
#include "tui/src/tabs.h"

namespace moxel {
namespace {

constexpr std::string_view sync_begin = "\x1b[?2026h";
constexpr std::string_view sync_end = "\x1b[?2026l";
constexpr std::string_view erase_line = "\x1b[2K";
constexpr std::string_view erase_below = "\x1b[J";
constexpr std::string_view home = "\x1b[H";
constexpr std::string_view clear_screen = "\x1b[2J\x1b[H";
constexpr std::string_view show_cursor = "\x1b[?25h";
constexpr std::string_view hide_cursor = "\x1b[?25l";
constexpr std::string_view line_end_reset = "\x1b[0m\x1b]8;;\x07";

std::size_t minus(std::size_t a, std::size_t b) { return a > b ? a - b : 0; }

// Moves the cursor from row `bottom` to the frame's cursor and shows it, or hides it.
std::string cursor_part(const std::optional<FrameCursor>& cursor, std::size_t bottom) {
    if (!cursor) return std::string(hide_cursor);
    return cursor_up_seq(minus(bottom, cursor->row)) + fmt::format("\x1b[{}G", cursor->col + 1) +
           std::string(show_cursor);
}

// The row, counted from the line's first, that holds column `column` once the terminal re-wrapped
// the line at `width` (a piece that does not fit moves whole to the next row); a column past the
// end counts on from the line's end, and one exactly at a row's end stays on that row (as tmux
// keeps it).
std::size_t rewrapped_row_of_column(std::string_view line, std::size_t column, std::size_t width) {
    if (width == 0) return 0;
    std::size_t row = 0;
    std::size_t x = 0;       // column within the current row
    std::size_t before = 0;  // columns of the line before the current piece
    bool found = false;
    for_each_styled_piece(line, false, [&](const StyledPiece& piece) {
        if (piece.width == 0) return true;
        if (x > 0 && x + piece.width > width) {
            ++row;
            x = 0;
        }
        if (column < before + piece.width) {
            found = true;
            return false;
        }
        x += piece.width;
        before += piece.width;
        return true;
    });
    if (found) return row;
    const std::size_t end = x + (column - before);
    return end == 0 ? row : row + (end - 1) / width;
}

}  // namespace

PreparedFrame prepare_frame_lines(const std::vector<std::string>& lines, std::size_t width) {
    PreparedFrame frame;
    frame.lines.reserve(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string line = lines[i];
        const std::size_t marker = line.find(cursor_marker);
        if (marker != std::string::npos) {
            if (!frame.cursor) {
                frame.cursor =
                    FrameCursor{i, visible_width(std::string_view(line).substr(0, marker))};
            }
            line.erase(marker, cursor_marker.size());
        }
        // Fitted with a TAB as 3 columns, then written as the 3 blanks it was measured as.
        std::string cut = replace_tabs(fit_to_width(line, width), tab_width);
        if (!cut.empty()) cut.append(line_end_reset);
        frame.lines.push_back(std::move(cut));
    }
    return frame;
}

std::string cursor_up_seq(std::size_t n) {
    return n == 0 ? std::string() : fmt::format("\x1b[{}A", n);
}

std::string cursor_down_seq(std::size_t n) {
    return n == 0 ? std::string() : fmt::format("\x1b[{}B", n);
}

void join_crlf(std::string& out, const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
        out.append(line);
        out.append("\r\n");
    }
}

void Renderer::reset() {
    prev_lines.clear();
    prev_width = 0;
    has_frame = false;
    clear_pending = true;
    cursor_shown = false;
    full_frame = false;
    full_lines.clear();
    full_cursor.reset();
}

std::string Renderer::paint_full(const PreparedFrame& prepared, std::size_t /*rows*/,
                                 std::size_t width) {
    if (full_frame && width == prev_width && prepared.lines.size() == full_lines.size())
        return repaint_changed_rows(prepared);
    std::string out(sync_begin);
    out.append(home);
    for (std::size_t i = 0; i < prepared.lines.size(); ++i) {
        if (i > 0) out.append("\r\n");
        out.append(erase_line);
        out.append(prepared.lines[i]);
    }
    out.append(erase_below);
    out.append(sync_end);
    const std::size_t last_row = minus(prepared.lines.size(), 1);
    out.append(cursor_part(prepared.cursor, last_row));

    prev_lines.clear();
    prev_width = width;
    has_frame = false;
    clear_pending = true;
    place_cursor(prepared.cursor, last_row);
    cursor_shown = false;
    full_frame = true;
    full_rows = prepared.lines.size();
    full_lines = prepared.lines;
    full_cursor = prepared.cursor;
    return out;
}

std::string Renderer::repaint_changed_rows(const PreparedFrame& prepared) {
    std::string body;
    for (std::size_t row = 0; row < prepared.lines.size(); ++row) {
        if (prepared.lines[row] == full_lines[row]) continue;
        body += fmt::format("\x1b[{};1H", row + 1);
        body.append(erase_line);
        body.append(prepared.lines[row]);
        full_lines[row] = prepared.lines[row];
    }
    if (body.empty() && prepared.cursor == full_cursor) return {};
    full_cursor = prepared.cursor;
    std::string out(sync_begin);
    out += body;
    out.append(sync_end);
    if (prepared.cursor) {
        out += fmt::format("\x1b[{};{}H", prepared.cursor->row + 1, prepared.cursor->col + 1);
        out.append(show_cursor);
    } else {
        out.append(hide_cursor);
    }
    place_cursor(prepared.cursor, minus(prepared.lines.size(), 1));
    cursor_shown = false;
    return out;
}

std::string Renderer::paint_inline(const PreparedFrame& prepared, std::size_t width) {
    const std::vector<std::string>& lines = prepared.lines;
    const std::size_t n = lines.size();
    const std::size_t p = prev_lines.size();

    // Back from where the cursor stands to the row below the previous frame, where the diff
    // starts counting.
    std::string prefix;
    std::string body;
    std::size_t bottom = n;
    if (!has_frame) {
        join_crlf(body, lines);
    } else if (width != prev_width) {
        body = cursor_up_seq(rows_above_cursor_at(width)) + "\r" + std::string(erase_below);
        join_crlf(body, lines);
    } else {
        if (cursor_row < p) {
            prefix = cursor_down_seq(p - cursor_row) + "\r";
        } else if (cursor_row > p) {
            prefix = cursor_up_seq(cursor_row - p) + "\r";
        } else if (cursor_shown) {
            prefix = "\r";
        }
        bottom = p;
        const std::size_t rows = std::max(p, n);
        const auto row_of = [](const std::vector<std::string>& list, std::size_t row) {
            return row < list.size() ? std::string_view(list[row]) : std::string_view();
        };
        std::optional<std::size_t> first;
        std::size_t last = 0;
        for (std::size_t row = 0; row < rows; ++row) {
            if (row_of(prev_lines, row) != row_of(lines, row)) {
                if (!first) first = row;
                last = row;
            }
        }
        if (first) {
            body = cursor_up_seq(minus(p, *first)) + "\r";
            for (std::size_t row = *first; row <= last; ++row) {
                body.append(erase_line);
                if (row < n) body.append(lines[row]);
                body.append("\r\n");
            }
            bottom = last + 1;
            if (last + 1 < n) {
                body += cursor_down_seq(n - (last + 1)) + "\r";
                bottom = n;
            } else if (last + 1 > n) {
                body.append(erase_below);
            }
        }
    }

    if (clear_pending) {
        clear_pending = false;
        if (!body.empty()) body = std::string(clear_screen) + body;
    }
    prev_lines = lines;
    prev_width = width;
    has_frame = true;
    full_frame = false;

    if (body.empty()) {
        const bool hidden_still = !prepared.cursor && !cursor_shown;
        const bool unmoved = prepared.cursor && cursor_shown &&
                             prepared.cursor->row == cursor_row &&
                             prepared.cursor->col == cursor_col;
        if (hidden_still || unmoved) return {};
    }
    place_cursor(prepared.cursor, bottom);
    std::string out(sync_begin);
    out += prefix;
    out += body;
    out.append(sync_end);
    out += cursor_part(prepared.cursor, bottom);
    return out;
}

std::string Renderer::finish() {
    std::string out;
    if (has_frame || full_frame) {
        const std::size_t below = full_frame ? full_rows : prev_lines.size();
        if (cursor_row < below) {
            // "\r\n" from the last row: below a full screen there is no row to move down to.
            out = cursor_down_seq(below - 1 - cursor_row) + "\r\n";
        } else {
            out = cursor_up_seq(cursor_row - below) + "\r";
        }
    }
    *this = Renderer{};
    return out;
}

void Renderer::place_cursor(const std::optional<FrameCursor>& cursor, std::size_t bottom) {
    cursor_shown = cursor.has_value();
    cursor_row = cursor ? cursor->row : bottom;
    cursor_col = cursor ? cursor->col : 0;
}

std::size_t Renderer::rows_above_cursor_at(std::size_t width) const {
    const std::size_t p = prev_lines.size();
    std::size_t rows = 0;
    for (std::size_t row = 0; row < std::min(cursor_row, p); ++row) {
        const std::string& line = prev_lines[row];
        rows += 1 + rewrapped_row_of_column(line, minus(visible_width(line), 1), width);
    }
    if (cursor_row >= p) return rows + (cursor_row - p);  // erased rows below a shrunk frame
    if (!cursor_shown) return rows;
    // The terminal drew a cursor past the last column at the last column.
    const std::size_t column = std::min(cursor_col, minus(prev_width, 1));
    return rows + rewrapped_row_of_column(prev_lines[cursor_row], column, width);
}

}  // namespace moxel
