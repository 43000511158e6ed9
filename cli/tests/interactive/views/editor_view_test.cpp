// The editor's rows in the frame: wrapped at the width with the cursor always on screen, and no
// more rows than the editor may take.
#include "cli/src/modes/interactive/views/editor_view.h"

#include <gtest/gtest.h>

#include "tui/src/render.h"

namespace moxel {
namespace {

// The rows with the cursor marker shown as "|".
std::vector<std::string> shown(std::vector<std::string> rows) {
    for (auto& row : rows) {
        const std::size_t at = row.find(cursor_marker);
        if (at != std::string::npos) row.replace(at, cursor_marker.size(), "|");
    }
    return rows;
}

Editor editor_with(std::string_view text, std::size_t line, std::size_t column) {
    Editor editor;
    editor.set_text(text);
    editor.line = line;
    editor.column = column;
    return editor;
}

using Rows = std::vector<std::string>;

TEST(EditorView, LinesWrapAtBlanksOrWithinWordsAndKeepTheCursorOnScreen) {
    struct Case {
        std::string_view text;
        std::size_t column;
        std::size_t width;
        Rows rows;
    };
    const Case cases[] = {
        {"aaa bbb ccc", 11, 8, {"aaa bbb ", "ccc|"}},
        {"aaa bbb ccc", 4, 8, {"aaa |bbb ", "ccc"}},
        {"abcdefghij", 3, 4, {"abc|d", "efgh", "ij"}},
        // A cursor at a break stands at the start of the next row, never past the last column.
        {"abcdefgh", 4, 4, {"abcd", "|efgh"}},
        {"abcd", 4, 4, {"abcd", "|"}},
        {"abc", 3, 4, {"abc|"}},
        // A blank that does not fit starts the next row; nothing typed is lost.
        {"abcd efg", 8, 4, {"abcd", " efg", "|"}},
        {"", 0, 4, {"|"}},
        // Wide characters move whole; controls show as their symbols.
        {"\u65e5\u65e5\u65e5", 3, 5, {"\u65e5\u65e5", "\u65e5|"}},
        {"a\x1b[2Jb", 1, 10, {"a|\u241b[2Jb"}},
    };
    for (const auto& c : cases) {
        const Editor editor = editor_with(c.text, 0, c.column);
        EXPECT_EQ(shown(wrapped_editor_line(editor, 0, c.width)), c.rows) << c.text;
    }
}

std::string numbered(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += (i > 1 ? "\n" : "") + std::to_string(i);
    return text;
}

TEST(EditorView, ALongTextScrollsWithinItsRowsToKeepTheCursorInView) {
    EXPECT_EQ(editor_row_limit(24), 9u);
    EXPECT_EQ(editor_row_limit(40), 16u);
    EXPECT_EQ(editor_row_limit(5), 3u);

    Editor editor = editor_with(numbered(300), 299, 3);
    EditorWindow window;
    EXPECT_EQ(shown(editor_rows(editor, 20, 4, window)), (Rows{"297", "298", "299", "300|"}));
    // Moving up inside the rows moves nothing; past the first row the rows follow.
    editor.line = 296;
    editor.column = 0;
    EXPECT_EQ(shown(editor_rows(editor, 20, 4, window)), (Rows{"|297", "298", "299", "300"}));
    editor.line = 294;
    EXPECT_EQ(shown(editor_rows(editor, 20, 4, window)), (Rows{"|295", "296", "297", "298"}));
    editor.line = 0;
    EXPECT_EQ(shown(editor_rows(editor, 20, 4, window)), (Rows{"|1", "2", "3", "4"}));
    editor.line = 4;
    EXPECT_EQ(shown(editor_rows(editor, 20, 4, window)), (Rows{"2", "3", "4", "|5"}));
    // Wrapped rows count as rows; a text shorter than the rows shows whole.
    Editor wrapped = editor_with("aaaa bbbb cccc dddd eeee", 0, 24);
    EXPECT_EQ(shown(editor_rows(wrapped, 5, 3, window)), (Rows{"cccc ", "dddd ", "eeee|"}));
    Editor short_text = editor_with("x\ny", 1, 1);
    EXPECT_EQ(shown(editor_rows(short_text, 5, 3, window)), (Rows{"x", "y|"}));
}

}  // namespace
}  // namespace moxel
