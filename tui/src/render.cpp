#include "tui/src/render.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "tui/src/ansi.h"
#include "tui/src/sgr_state.h"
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

// Saving the cursor before a small change and restoring it afterwards takes fewer bytes than
// finding it again, and the restore brings back the plain style the save was made in.
constexpr std::string_view save_cursor =
    "\x1b"
    "7";
constexpr std::string_view restore_cursor =
    "\x1b"
    "8";
constexpr std::string_view erase_to_line_end = "\x1b[K";

// Whether every escape sequence of the line only sets a style or a hyperlink: such a line can be
// written in part, starting anywhere, once its style at that point is set.
bool only_styles(std::string_view line) {
    bool only = true;
    for_each_styled_piece(line, true, [&](const StyledPiece& piece) {
        if (piece.kind == StyledPiece::Kind::Escape) {
            only = (piece.bytes.starts_with("\x1b[") && piece.bytes.ends_with('m')) ||
                   piece.bytes.starts_with("\x1b]8;");
        } else {
            only = piece.bytes.find('\x1b') == std::string_view::npos;
        }
        return only;
    });
    return only;
}

// A point between two pieces of a line: its byte offset, the column and the style in force.
struct LinePoint {
    std::size_t offset = 0;
    std::size_t column = 0;
    SgrState style;
};

// The point moved past the first `bytes` bytes of a piece: all of it, or the part of a run of
// printable ASCII (a cluster and a column a byte) that comes before a point inside it.
void step_over(LinePoint& point, const StyledPiece& piece, std::size_t bytes) {
    if (piece.kind == StyledPiece::Kind::Escape) {
        point.style.apply(piece.bytes);
    } else {
        point.column += bytes == piece.bytes.size() ? piece.width : bytes;
    }
    point.offset += bytes;
}

// Where a point inside `piece` (at most `room` bytes on) may stand: a whole run of printable
// ASCII can be cut anywhere, any other piece only before it.
std::size_t bytes_within(const StyledPiece& piece, std::size_t room) {
    if (piece.bytes.size() <= room) return piece.bytes.size();
    const bool ascii_run = piece.kind == StyledPiece::Kind::Text &&
                           piece.width == piece.bytes.size() && is_printable_ascii(piece.bytes);
    return ascii_run ? room : 0;
}

// From `from` on, the first point at or past byte `until` (the line's end at most).
LinePoint walk_to(std::string_view line, LinePoint from, std::size_t until) {
    for_each_styled_piece(line.substr(from.offset), true, [&](const StyledPiece& piece) {
        if (from.offset >= until) return false;
        const std::size_t bytes = bytes_within(piece, until - from.offset);
        step_over(from, piece, bytes == 0 ? piece.bytes.size() : bytes);
        return true;
    });
    return from;
}

// The last point whose pieces all lie within the first `until` bytes.
LinePoint walk_within(std::string_view line, std::size_t until) {
    LinePoint point;
    for_each_styled_piece(line, true, [&](const StyledPiece& piece) {
        const std::size_t bytes = bytes_within(piece, until - point.offset);
        if (bytes > 0) step_over(point, piece, bytes);
        return bytes == piece.bytes.size();
    });
    return point;
}

// What brings the terminal from `style` back to the plain one.
std::string back_to_plain(const SgrState& style) {
    SgrState without_link = style;
    without_link.link.reset();
    std::string out;
    if (without_link != SgrState{}) out = "\x1b[0m";
    if (style.link) out += "\x1b]8;;" + style.link->terminator;
    return out;
}

// The write that turns a row showing `shown` into `wanted` when both are mostly the same: from
// the first cell that differs, and only up to the last one when the rest stays where it is.
struct RowPatch {
    std::size_t column = 0;  // where the write starts
    std::string bytes;       // leaves the hyperlink closed, but maybe a style set
    std::string reset;       // what brings back the plain style (a cursor restore does too)
};

std::optional<RowPatch> patch_row(std::string_view shown, std::string_view wanted) {
    if (shown.empty() || wanted.empty() || !only_styles(shown) || !only_styles(wanted))
        return std::nullopt;
    const std::size_t limit = std::min(shown.size(), wanted.size());
    std::size_t same = 0;
    while (same < limit && shown[same] == wanted[same]) ++same;
    // Up to the first difference the two lines agree byte for byte, and so do their pieces but
    // the last (what follows may join it into a longer grapheme in one of them).
    const LinePoint start = walk_within(wanted, walk_within(shown, same).offset);
    std::size_t same_end = 0;
    while (same_end < shown.size() - start.offset && same_end < wanted.size() - start.offset &&
           shown[shown.size() - 1 - same_end] == wanted[wanted.size() - 1 - same_end])
        ++same_end;
    const LinePoint shown_end = walk_to(shown, start, shown.size() - same_end);
    const LinePoint wanted_end = walk_to(wanted, start, wanted.size() - same_end);
    // The rest is kept when it is the same text, in the same style, at the same column.
    const bool rest_kept = wanted_end.offset < wanted.size() &&
                           shown.substr(shown_end.offset) == wanted.substr(wanted_end.offset) &&
                           shown_end.column == wanted_end.column &&
                           shown_end.style == wanted_end.style;
    RowPatch patch{start.column, start.style.reopen_sequence(), {}};
    if (rest_kept) {
        patch.bytes.append(wanted.substr(start.offset, wanted_end.offset - start.offset));
        patch.reset = back_to_plain(wanted_end.style);
        if (wanted_end.style.link) {
            // A cursor restore keeps the hyperlink open: it is closed here.
            patch.bytes.append("\x1b]8;;" + wanted_end.style.link->terminator);
            patch.reset = patch.reset.substr(0, patch.reset.find("\x1b]8;;"));
        }
        return patch;
    }
    patch.bytes.append(wanted.substr(start.offset));
    const LinePoint wanted_last = walk_to(wanted, wanted_end, wanted.size());
    const LinePoint shown_last = walk_to(shown, shown_end, shown.size());
    patch.bytes.append(back_to_plain(wanted_last.style));
    if (wanted_last.column < shown_last.column) patch.bytes.append(erase_to_line_end);
    return patch;
}

// The patch when it takes fewer bytes than writing the row whole.
std::optional<RowPatch> cheaper_patch(std::string_view shown, std::string_view wanted) {
    auto patch = patch_row(shown, wanted);
    if (!patch ||
        patch->bytes.size() + patch->reset.size() + 2 >= erase_line.size() + wanted.size())
        return std::nullopt;
    return patch;
}

// Moves the cursor to a row and column of a frame that fills the screen.
void append_move_to(std::string& out, std::size_t row, std::size_t column) {
    const fmt::format_int row_number(row + 1);
    out.append("\x1b[").append(row_number.data(), row_number.size());
    if (column != 0) {
        const fmt::format_int column_number(column + 1);
        out.append(";").append(column_number.data(), column_number.size());
    }
    out.append("H");
}

// A scroll of the screen's rows 0 to `bottom` up by `count` rows: the rows leaving the top go to
// the terminal's scrollback, the rows below `bottom` stay.
struct Scroll {
    std::size_t count = 0;
    std::size_t bottom = 0;
};

// The scroll after which the fewest rows are left to write, when it leaves fewer than writing
// the changed rows in place: new lines arriving above a part that stays (an answer streaming
// above the editor and the status line).
std::optional<Scroll> best_scroll(const std::vector<std::string>& shown,
                                  const std::vector<std::string>& wanted) {
    const std::size_t rows = wanted.size();
    // changed_from[i]: rows at i and below that differ where they stand.
    std::vector<std::size_t> changed_from(rows + 1, 0);
    for (std::size_t row = rows; row-- > 0;)
        changed_from[row] = changed_from[row + 1] + (wanted[row] != shown[row] ? 1 : 0);
    std::optional<Scroll> best;
    std::size_t best_cost = changed_from[0];
    if (best_cost < 2) return best;
    // moved_changed[i]: rows above i that differ from the row `count` below them;
    // filled[i]: rows above i that are not empty.
    std::vector<std::size_t> moved_changed(rows + 1, 0);
    std::vector<std::size_t> filled(rows + 1, 0);
    for (std::size_t row = 0; row < rows; ++row)
        filled[row + 1] = filled[row] + (wanted[row].empty() ? 0 : 1);
    for (std::size_t count = 1; count < rows; ++count) {
        if (wanted[0] != shown[count]) continue;
        for (std::size_t row = 0; row < rows; ++row)
            moved_changed[row + 1] =
                moved_changed[row] + (row + count >= rows || wanted[row] != shown[row + count]);
        for (std::size_t bottom = count; bottom < rows; ++bottom) {
            const std::size_t kept_end = bottom - count + 1;  // rows above it moved up
            const std::size_t cost = moved_changed[kept_end] +
                                     (filled[bottom + 1] - filled[kept_end]) +
                                     changed_from[bottom + 1];
            if (cost < best_cost) {
                best_cost = cost;
                best = Scroll{count, bottom};
            }
        }
    }
    return best;
}

// A line without a cursor marker, cut to `width` and ended with the resets.
std::string prepare_line(std::string_view line, std::size_t width) {
    // One copy, with room for the resets: a line that fits is kept as it is.
    std::string cut;
    cut.reserve(line.size() + line_end_reset.size());
    cut.assign(line);
    cut = fit_to_width(std::move(cut), width);
    // Fitted with a TAB as 3 columns, then written as the 3 blanks it was measured as.
    if (cut.find('\t') != std::string::npos) cut = replace_tabs(cut, tab_width);
    if (!cut.empty()) cut.append(line_end_reset);
    return cut;
}

// Line `i` of the frame: its marker, if it has one, is taken out and the first one found places
// the frame's cursor. False for a line without a marker, which is left to the caller.
bool prepare_marked_line(PreparedFrame& frame, std::size_t i, const std::string& source,
                         std::size_t width) {
    const std::size_t marker = source.find(cursor_marker);
    if (marker == std::string::npos) return false;
    std::string line = source;
    if (!frame.cursor)
        frame.cursor = FrameCursor{i, visible_width(std::string_view(line).substr(0, marker))};
    line.erase(marker, cursor_marker.size());
    frame.lines.push_back(prepare_line(line, width));
    return true;
}

}  // namespace

PreparedFrame prepare_frame_lines(const std::vector<std::string>& lines, std::size_t width) {
    PreparedFrame frame;
    frame.lines.reserve(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (!prepare_marked_line(frame, i, lines[i], width))
            frame.lines.push_back(prepare_line(lines[i], width));
    return frame;
}

std::optional<std::size_t> FramePreparer::find_last(std::string_view line, std::size_t hash) {
    const std::size_t mask = index_.size() - 1;
    if (!index_built_) {
        std::fill(index_.begin(), index_.end(), 0);
        for (std::size_t row = 0; row < last_lines_.size(); ++row) {
            for (std::size_t slot = last_hashes_[row] & mask;; slot = (slot + 1) & mask) {
                if (index_[slot] == 0) {
                    index_[slot] = static_cast<std::uint32_t>(row + 1);
                    break;
                }
                if (last_lines_[index_[slot] - 1] == last_lines_[row]) break;  // the first stays
            }
        }
        index_built_ = true;
    }
    for (std::size_t slot = hash & mask; index_[slot] != 0; slot = (slot + 1) & mask) {
        if (last_lines_[index_[slot] - 1] == line) return index_[slot] - 1;
    }
    return std::nullopt;
}

const PreparedFrame& FramePreparer::prepare(std::vector<std::string> lines, std::size_t width) {
    if (width != width_) {
        last_lines_.clear();
        last_.lines.clear();
        last_hashes_.clear();
        width_ = width;
    }
    // Twice the last frame's rows, a power of two: probes stay short.
    std::size_t slots = 16;
    while (slots < 2 * last_lines_.size()) slots *= 2;
    index_.resize(slots);
    index_built_ = false;
    taken_at_.assign(last_lines_.size(), 0);
    PreparedFrame& frame = next_;
    frame.cursor.reset();
    frame.lines.clear();
    frame.lines.reserve(lines.size());
    next_hashes_.clear();
    std::size_t guess = 0;  // the row after the last one found
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (prepare_marked_line(frame, i, line, width)) {
            next_hashes_.push_back(0);  // never looked for: no other line holds the marker
            continue;
        }
        std::optional<std::size_t> found;
        std::size_t hash = 0;
        if (guess < last_lines_.size() && last_lines_[guess] == line) {
            found = guess;
        } else if (i < last_lines_.size() && last_lines_[i] == line) {
            found = i;
        } else {
            hash = std::hash<std::string_view>{}(line);
            found = find_last(line, hash);
        }
        if (found) hash = last_hashes_[*found];
        next_hashes_.push_back(hash);
        if (!found) {
            frame.lines.push_back(prepare_line(line, width));
            continue;
        }
        const std::size_t row = *found;
        guess = row + 1;
        if (taken_at_[row] != 0) {
            frame.lines.push_back(frame.lines[taken_at_[row] - 1]);
        } else {
            taken_at_[row] = static_cast<std::uint32_t>(frame.lines.size() + 1);
            frame.lines.push_back(std::move(last_.lines[row]));
        }
    }
    last_lines_ = std::move(lines);
    std::swap(last_, next_);
    std::swap(last_hashes_, next_hashes_);
    return last_;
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
    full_new_output = false;
}

std::string Renderer::paint_full(const PreparedFrame& prepared, std::size_t /*rows*/,
                                 std::size_t width, bool new_output) {
    const bool may_scroll = new_output && full_new_output;
    full_new_output = new_output;
    if (full_frame && width == prev_width && prepared.lines.size() == full_lines.size())
        return repaint_changed_rows(prepared, may_scroll);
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

std::string Renderer::repaint_changed_rows(const PreparedFrame& prepared, bool may_scroll) {
    const std::vector<std::string>& lines = prepared.lines;
    std::string body;
    // Room for what a frame of a streamed answer writes, which would otherwise grow step by step.
    body.reserve(4096);
    std::optional<std::size_t> last_row;  // where the writes left the cursor
    const auto scroll = may_scroll ? best_scroll(full_lines, lines) : std::nullopt;
    if (scroll) {
        // The region's bottom row takes the line feeds; the margins then span the screen again.
        body += fmt::format("\x1b[1;{}r\x1b[{}H", scroll->bottom + 1, scroll->bottom + 1);
        body.append(scroll->count, '\n');
        body += "\x1b[r";
        last_row = 0;  // setting the margins homes the cursor
        const auto first = full_lines.begin();
        std::move(first + static_cast<std::ptrdiff_t>(scroll->count),
                  first + static_cast<std::ptrdiff_t>(scroll->bottom + 1), first);
        for (std::size_t row = scroll->bottom + 1 - scroll->count; row <= scroll->bottom; ++row)
            full_lines[row].clear();
    }
    std::string reset;  // owed before the next write: the style a patch left set
    for (std::size_t row = 0; row < lines.size(); ++row) {
        const std::string& shown = full_lines[row];
        const std::string& wanted = lines[row];
        if (wanted == shown) continue;
        body += std::exchange(reset, std::string());
        if (shown.empty()) {
            append_move_to(body, row, 0);
            body += wanted;  // a blank row: nothing to erase
        } else if (const auto patch = cheaper_patch(shown, wanted)) {
            append_move_to(body, row, patch->column);
            body += patch->bytes;
            reset = patch->reset;
        } else {
            append_move_to(body, row, 0);
            body.append(erase_line);
            body += wanted;
        }
        full_lines[row] = wanted;
        last_row = row;
    }
    const bool was_shown = full_cursor.has_value();
    const bool cursor_kept = prepared.cursor && prepared.cursor == full_cursor;
    if (body.empty() && prepared.cursor == full_cursor) return {};
    full_cursor = prepared.cursor;
    std::string out;
    out.reserve(body.size() + 64);
    out.append(sync_begin);
    if (cursor_kept && !body.empty()) {
        // Back to the cursor, and to the plain style, in two bytes.
        out.append(save_cursor);
        out += body;
        out.append(restore_cursor);
        out.append(sync_end);
        return out;
    }
    out += body;
    out += reset;
    out.append(sync_end);
    if (prepared.cursor) {
        out += fmt::format("\x1b[{};{}H", prepared.cursor->row + 1, prepared.cursor->col + 1);
        if (!was_shown) out.append(show_cursor);
        place_cursor(prepared.cursor, 0);
    } else {
        if (was_shown) out.append(hide_cursor);
        if (last_row) place_cursor(std::nullopt, *last_row);
    }
    cursor_shown = false;
    return out;
}

// One row changed and the cursor stays as it was: only the cells that differ are written, the
// way there and back measured from the cursor.
std::optional<std::string> Renderer::patch_inline(const PreparedFrame& prepared, std::size_t row) {
    const bool kept = prepared.cursor && cursor_shown && prepared.cursor->row == cursor_row &&
                      prepared.cursor->col == cursor_col;
    const bool hidden = !prepared.cursor && !cursor_shown;
    if (!kept && !hidden) return std::nullopt;
    const auto patch = cheaper_patch(prev_lines[row], prepared.lines[row]);
    if (!patch) return std::nullopt;
    std::string body;
    if (kept) body.append(save_cursor);
    body += row < cursor_row ? cursor_up_seq(cursor_row - row) : cursor_down_seq(row - cursor_row);
    body += patch->column == 0 ? std::string("\r") : fmt::format("\x1b[{}G", patch->column + 1);
    body += patch->bytes;
    if (kept) {
        body.append(restore_cursor);
    } else {
        body += patch->reset;
        cursor_row = row;  // hidden, where the write ended
    }
    return std::string(sync_begin) + body + std::string(sync_end);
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
        if (first && *first == last && n == p && !clear_pending) {
            if (auto patched = patch_inline(prepared, last)) {
                prev_lines = lines;
                full_frame = false;
                return *patched;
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

std::string Renderer::epilogue() const {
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
    return out;
}

std::string Renderer::finish() {
    std::string out = epilogue();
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
