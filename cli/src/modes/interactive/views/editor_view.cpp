#include "cli/src/modes/interactive/views/editor_view.h"

#include <algorithm>
#include <map>

#include "platform/src/terminal_safe_text.h"
#include "tui/src/code_point.h"
#include "tui/src/render.h"
#include "tui/src/styled_pieces.h"

namespace moxel {
namespace {

struct Piece {
    std::string_view bytes;
    std::size_t width = 0;
    bool escape = false;
    bool blank = false;
};

std::vector<Piece> pieces_of(std::string_view text) {
    std::vector<Piece> pieces;
    for_each_styled_piece(text, false, [&](const StyledPiece& piece) {
        const bool escape = piece.kind == StyledPiece::Kind::Escape;
        pieces.push_back({piece.bytes, piece.width, escape, !escape && piece.bytes == " "});
        return true;
    });
    return pieces;
}

// Rows as ranges of pieces. A row that would grow past `width` ends after its last blank when it
// has one, else before the piece that does not fit; zero-width pieces just before a break (the
// cursor marker) go with the next row, so the cursor never stands past the last column.
std::vector<std::string> wrap_pieces(const std::vector<Piece>& pieces, std::size_t width) {
    std::vector<std::string> rows;
    std::size_t start = 0;
    while (true) {
        std::size_t used = 0;
        std::size_t after_blank = start;  // a break after the row's last blank; start for none
        std::size_t end = start;
        for (; end < pieces.size(); ++end) {
            if (used + pieces[end].width > width && used > 0) break;
            used += pieces[end].width;
            if (pieces[end].blank) after_blank = end + 1;
        }
        if (end < pieces.size()) {
            if (!pieces[end].blank && after_blank > start) end = after_blank;
            while (end > start + 1 && pieces[end - 1].escape) --end;
        } else if (used >= width && end > start && pieces[end - 1].escape) {
            --end;  // a cursor after a full last row gets a row of its own
        }
        std::string row;
        for (std::size_t i = start; i < end; ++i) row += pieces[i].bytes;
        rows.push_back(std::move(row));
        if (end >= pieces.size()) break;
        start = end;
    }
    return rows;
}

std::size_t cursor_row_of(const std::vector<std::string>& rows) {
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].find(cursor_marker) != std::string::npos) return i;
    return rows.size() - 1;
}

// The wrapped rows of the lines that one frame looks at, each line wrapped once.
class WrappedLines {
  public:
    WrappedLines(const Editor& editor, std::size_t width) : editor_(editor), width_(width) {}

    const std::vector<std::string>& rows(std::size_t line) {
        auto found = rows_.find(line);
        if (found == rows_.end())
            found = rows_.emplace(line, wrapped_editor_line(editor_, line, width_)).first;
        return found->second;
    }
    std::size_t line_count() const { return editor_.lines.size(); }

    // The position `count` rows after `from`, or the last row when the text ends before.
    // `moved` is set to how many rows it went.
    EditorWindow forward(EditorWindow from, std::size_t count, std::size_t& moved) {
        moved = 0;
        while (moved < count) {
            if (from.row + 1 < rows(from.line).size()) {
                ++from.row;
            } else if (from.line + 1 < line_count()) {
                ++from.line;
                from.row = 0;
            } else {
                break;
            }
            ++moved;
        }
        return from;
    }

    // The position `count` rows before `from`, or the first row.
    EditorWindow backward(EditorWindow from, std::size_t count) {
        for (std::size_t moved = 0; moved < count; ++moved) {
            if (from.row > 0) {
                --from.row;
            } else if (from.line > 0) {
                --from.line;
                from.row = rows(from.line).size() - 1;
            } else {
                break;
            }
        }
        return from;
    }

  private:
    const Editor& editor_;
    std::size_t width_;
    std::map<std::size_t, std::vector<std::string>> rows_;
};

bool before(const EditorWindow& a, const EditorWindow& b) {
    return a.line < b.line || (a.line == b.line && a.row < b.row);
}

}  // namespace

std::size_t editor_row_limit(std::size_t terminal_rows) {
    return std::max<std::size_t>(3, terminal_rows * 2 / 5);
}

std::vector<std::string> wrapped_editor_line(const Editor& editor, std::size_t line,
                                             std::size_t width) {
    width = std::max<std::size_t>(width, 1);
    const std::u32string_view text = editor.lines[line];
    std::string shown;
    if (line == editor.line) {
        const std::size_t column = std::min(editor.column, text.size());
        shown = terminal_safe_text(encode_code_points(text.substr(0, column))) +
                std::string(cursor_marker) +
                terminal_safe_text(encode_code_points(text.substr(column)));
    } else {
        shown = terminal_safe_text(encode_code_points(text));
    }
    return wrap_pieces(pieces_of(shown), width);
}

std::vector<std::string> editor_rows(const Editor& editor, std::size_t width, std::size_t max_rows,
                                     EditorWindow& window) {
    max_rows = std::max<std::size_t>(max_rows, 1);
    WrappedLines lines(editor, width);
    const std::size_t cursor_line = std::min(editor.line, lines.line_count() - 1);
    const EditorWindow cursor{cursor_line, cursor_row_of(lines.rows(cursor_line))};

    // The window as last shown, within the text as it is now.
    window.line = std::min(window.line, lines.line_count() - 1);
    window.row = std::min(window.row, lines.rows(window.line).size() - 1);
    std::size_t moved = 0;
    if (before(cursor, window)) {
        window = cursor;  // the cursor went above: its row becomes the first
    } else {
        const EditorWindow last = lines.forward(window, max_rows - 1, moved);
        if (before(last, cursor)) window = lines.backward(cursor, max_rows - 1);
    }
    // Rows left empty at the end are filled from above.
    lines.forward(window, max_rows - 1, moved);
    if (moved < max_rows - 1) window = lines.backward(window, max_rows - 1 - moved);

    std::vector<std::string> rows;
    EditorWindow at = window;
    while (rows.size() < max_rows) {
        rows.push_back(lines.rows(at.line)[at.row]);
        const EditorWindow next = lines.forward(at, 1, moved);
        if (moved == 0) break;
        at = next;
    }
    return rows;
}

}  // namespace moxel
