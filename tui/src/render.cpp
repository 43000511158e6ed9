#include "tui/src/render.h"

#include <fmt/format.h>

#include <algorithm>

#include "tui/src/ansi.h"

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
        std::string cut = fit_to_width(line, width);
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
}

std::string Renderer::paint_full(const PreparedFrame& prepared, std::size_t /*rows*/,
                                 std::size_t width) {
    std::string out(sync_begin);
    out.append(home);
    for (std::size_t i = 0; i < prepared.lines.size(); ++i) {
        if (i > 0) out.append("\r\n");
        out.append(erase_line);
        out.append(prepared.lines[i]);
    }
    out.append(erase_below);
    out.append(sync_end);
    out.append(cursor_part(prepared.cursor, minus(prepared.lines.size(), 1)));

    prev_lines.clear();
    prev_width = width;
    has_frame = false;
    clear_pending = true;
    cursor_shown = false;
    return out;
}

std::string Renderer::paint_inline(const PreparedFrame& prepared, std::size_t width) {
    const std::vector<std::string>& lines = prepared.lines;
    const std::size_t n = lines.size();
    const std::size_t p = prev_lines.size();

    std::string prefix;
    if (has_frame && width == prev_width && cursor_shown) {
        prefix = cursor_down_seq(minus(p, cursor_row)) + "\r";
    }

    std::string body;
    std::size_t bottom = n;
    if (!has_frame) {
        join_crlf(body, lines);
    } else if (width != prev_width) {
        body = cursor_up_seq(p) + "\r" + std::string(erase_below);
        join_crlf(body, lines);
    } else {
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
            if (last + 1 < n) {
                body += cursor_down_seq(n - (last + 1)) + "\r";
            } else if (last + 1 > n) {
                body.append(erase_below);
                bottom = last + 1;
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

    if (body.empty()) {
        const bool hidden_still = !prepared.cursor && !cursor_shown;
        const bool unmoved = prepared.cursor && cursor_shown &&
                             prepared.cursor->row == cursor_row &&
                             prepared.cursor->col == cursor_col;
        if (hidden_still || unmoved) return {};
    }
    cursor_shown = prepared.cursor.has_value();
    if (prepared.cursor) {
        cursor_row = prepared.cursor->row;
        cursor_col = prepared.cursor->col;
    }
    std::string out(sync_begin);
    out += prefix;
    out += body;
    out.append(sync_end);
    out += cursor_part(prepared.cursor, bottom);
    return out;
}

}  // namespace moxel
