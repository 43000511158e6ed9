#pragma once
// The editor as rows of the frame: each of its lines wrapped at the frame's width (at blanks where
// it can, else within a word), the cursor marker in its place, and no more rows than the frame
// gives the editor. A longer text scrolls within those rows to keep the cursor's row in view.
#include <cstddef>
#include <string>
#include <vector>

#include "tui/src/editor/editor.h"

namespace moxel {

// Where the editor's shown rows start: a line of the editor and a row of its wrapped rows. Kept
// from frame to frame, so the rows move only as far as the cursor needs.
struct EditorWindow {
    std::size_t line = 0;
    std::size_t row = 0;
};

// The rows the editor may take of a terminal of `terminal_rows` rows: 40% of them, at least 3.
std::size_t editor_row_limit(std::size_t terminal_rows);

// The rows of the editor line `line` wrapped at `width`, with the cursor marker when the cursor is
// on that line. A cursor after the last column of a full row stands at the start of a row of its
// own.
std::vector<std::string> wrapped_editor_line(const Editor& editor, std::size_t line,
                                             std::size_t width);

// At most `max_rows` rows around the cursor, starting at `window` unless the cursor's row lies
// outside; `window` is updated. Only the lines near the shown rows are wrapped.
std::vector<std::string> editor_rows(const Editor& editor, std::size_t width, std::size_t max_rows,
                                     EditorWindow& window);

}  // namespace moxel
