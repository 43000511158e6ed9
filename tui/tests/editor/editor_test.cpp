/*
 * Drives the editor through its public fields and methods and checks text, cursor, kill ring and
 * history together. Text is held as lines of code points, so a column counts code points rather
 * than bytes. A recorded edit puts a step in `undo`; undo_edit() takes it back and fills `redo`,
 * from which redo_edit() applies it again, while recording a new step empties `redo`. `transient`
 * and `yank_active` are short-lived state that edits and cursor moves reset, so the tests set them
 * first to see whether a call clears them.
 */
#include "tui/src/editor/editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tui/src/code_point.h"

namespace moxel {
namespace {

using Lines = std::vector<std::u32string>;

// An editor holding `text` with the cursor placed at (line, column), with no undo history.
Editor editor_at(std::string_view text, std::size_t line, std::size_t column) {
    // The order matters: set_text() moves the cursor to the end of the text and records an undo
    // step, so the position is set after it and the step is dropped last. Tests can then count the
    // steps of the call under test from zero.
    Editor editor;
    editor.set_text(text);
    editor.line = line;
    editor.column = column;
    editor.undo.clear();
    return editor;
}

TEST(Editor, NewEditorIsOneEmptyLine) {
    const Editor editor;
    EXPECT_EQ(editor.lines, Lines{U""});
    EXPECT_EQ(editor.text(), "");
    EXPECT_EQ(editor.line, 0u);
    EXPECT_EQ(editor.column, 0u);
    EXPECT_TRUE(editor.undo.empty());
    EXPECT_TRUE(editor.redo.empty());
    EXPECT_TRUE(editor.kill_ring.empty());
    EXPECT_FALSE(editor.transient.has_value());
    EXPECT_FALSE(editor.yank_active);
    EXPECT_EQ(editor.jump_mode, JumpMode::None);
}

// The cursor ends after the last code point: "x\r\ny\tz" gives the lines "x\r" and "y\tz" and the
// cursor (1, 3). Only LF splits a line; CR stays in the text, so text() can give back the same
// bytes.
TEST(Editor, SetTextSplitsAtLineBreaksAndPutsTheCursorAtTheEnd) {
    struct Case {
        std::string text;
        Lines lines;
        std::size_t line, column;
    };
    const std::vector<Case> cases = {
        {"a\nb", {U"a", U"b"}, 1, 1},
        {"", {U""}, 0, 0},
        {"ab\n", {U"ab", U""}, 1, 0},
        {"\n\n", {U"", U"", U""}, 2, 0},
        {"x\r\ny\tz", {U"x\r", U"y\tz"}, 1, 3},
        {"é中😀", {U"é中😀"}, 0, 3},
        // A stray byte is one replacement character, not a lost or broken line.
        {"a\xffz", {U"a\uFFFDz"}, 0, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Editor editor;
        editor.transient = "pending";
        editor.set_text(c.text);
        EXPECT_EQ(editor.lines, c.lines);
        EXPECT_EQ(editor.line, c.line);
        EXPECT_EQ(editor.column, c.column);
        EXPECT_FALSE(editor.transient.has_value());
        ASSERT_EQ(editor.undo.size(), 1u);
        // The expected step is the same for each text, even the empty one: it starts at (0, 0) and
        // removed nothing, since the editor was empty before. The inserted text is not in it.
        EXPECT_EQ(editor.undo.back(), (EditorEdit{{0, 0}, U"", 0, 0, {0, 0}}));
        // A stray byte cannot make the round trip: it was replaced by U+FFFD, which text() writes
        // as three other bytes.
        if (c.text.find('\xff') == std::string::npos) {
            EXPECT_EQ(editor.text(), c.text);
        }
    }
}

// Taking the text gives what text() gives and leaves an empty editor, history and all.
TEST(Editor, TakeTextGivesTheTextAndLeavesTheEditorEmpty) {
    for (const std::string_view text :
         {"", "a", "a\nb", "ab\n", "\n\n", "\u00e9\n\u4e2d\U0001F600\nz"}) {
        SCOPED_TRACE(text);
        Editor editor;
        editor.set_text(text);
        editor.push_kill("killed");
        // Read before take_text(), which empties the editor. The kill pushed above makes sure
        // there is something in the ring for it to clear.
        const std::string shown = editor.text();
        EXPECT_EQ(editor.take_text(), shown);
        EXPECT_EQ(shown, text);
        EXPECT_EQ(editor.lines, Lines{U""});
        EXPECT_EQ(editor.cursor(), (TextPosition{0, 0}));
        EXPECT_TRUE(editor.undo.empty());
        EXPECT_TRUE(editor.kill_ring.empty());
    }
}

// The text after the cursor moves behind the last inserted line. With "abc" and the cursor at 1,
// inserting "x\ny" gives "a" + "x" and "y" + "bc", and the cursor lands at (1, 1), just before the
// moved tail. Inserting an empty string changes no text but still records a step and clears
// `transient`.
TEST(Editor, InsertTextSplitsTheLineAtTheCursorAsOneUndoStep) {
    struct Case {
        std::string start;
        std::size_t line, column;
        std::string inserted;
        Lines lines;
        std::size_t end_line, end_column;
    };
    const std::vector<Case> cases = {
        {"abc", 0, 1, "x\ny", {U"ax", U"ybc"}, 1, 1},
        {"abc", 0, 3, "\n", {U"abc", U""}, 1, 0},
        {"abc", 0, 0, "\n\n", {U"", U"", U"abc"}, 2, 0},
        {"one\ntwo", 1, 1, "中\t\r", {U"one", U"t中\t\rwo"}, 1, 4},
        {"ab", 0, 1, "", {U"ab"}, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inserted);
        Editor editor = editor_at(c.start, c.line, c.column);
        editor.transient = "pending";
        editor.insert_text(c.inserted);
        EXPECT_EQ(editor.lines, c.lines);
        EXPECT_EQ(editor.line, c.end_line);
        EXPECT_EQ(editor.column, c.end_column);
        EXPECT_FALSE(editor.transient.has_value());
        ASSERT_EQ(editor.undo.size(), 1u);
        EXPECT_EQ(editor.undo.back().from, (TextPosition{c.line, c.column}));
        EXPECT_EQ(editor.undo.back().removed, U"");
        EXPECT_EQ(editor.undo.back().cursor, (TextPosition{c.line, c.column}));
        // Undo must restore the cursor as well as the text, and redo must put it back at the end
        // of the insertion, not where the insertion began.
        editor.undo_edit();
        EXPECT_EQ(editor.text(), c.start);
        EXPECT_EQ(editor.cursor(), (TextPosition{c.line, c.column}));
        editor.redo_edit();
        EXPECT_EQ(editor.lines, c.lines);
        EXPECT_EQ(editor.cursor(), (TextPosition{c.end_line, c.end_column}));
    }
}

// insert_at_cursor() only changes the text and moves the cursor; `undo`, `redo` and `transient`
// stay as they were. A caller that wants the insertions to be undoable has to call push_undo()
// itself before the first one.
TEST(Editor, InsertAtCursorTakesNoSnapshotSoCallersCanGroupInsertions) {
    Editor editor = editor_at("ab", 0, 1);
    editor.redo.push_back(EditorEdit{});
    editor.transient = "kept";
    editor.insert_at_cursor("1");
    editor.insert_at_cursor("2\n3");
    EXPECT_EQ(editor.text(), "a12\n3b");
    EXPECT_EQ(editor.line, 1u);
    EXPECT_EQ(editor.column, 1u);
    EXPECT_TRUE(editor.undo.empty());
    EXPECT_EQ(editor.redo.size(), 1u);
    EXPECT_EQ(editor.transient, "kept");
}

// A paste in pieces: lines run across pieces, each piece is let go once taken in, and the whole
// is one undo step.
TEST(Editor, InsertPiecesTakesLinesAcrossPiecesAndLetsEachGo) {
    const std::vector<std::vector<std::string>> cases = {
        {"ab\nc", "d\n", "", "\n中e"},
        {"\n", "\n"},
        {"x"},
        {},
    };
    for (const auto& given : cases) {
        std::string joined;
        for (const auto& piece : given) joined += piece;
        SCOPED_TRACE(joined);
        Editor editor = editor_at("12\n34", 1, 1);
        Editor expected = editor_at("12\n34", 1, 1);
        // The pieces must give the same result as one insert_text() of their concatenation. In the
        // first row "c" and "d" meet inside one line, though they come from different pieces. An
        // empty list still records one step.
        expected.insert_text(joined);
        std::vector<std::string> pieces = given;
        editor.insert_pieces(pieces);
        EXPECT_EQ(editor.lines, expected.lines);
        EXPECT_EQ(editor.cursor(), expected.cursor());
        // Compared with a new string's capacity, not with zero, because a std::string may have
        // room for short texts without allocating.
        for (const auto& piece : pieces) EXPECT_EQ(piece.capacity(), std::string().capacity());
        ASSERT_EQ(editor.undo.size(), 1u);
        editor.undo_edit();
        EXPECT_EQ(editor.text(), "12\n34");
    }
}

TEST(Editor, BackspaceRemovesACharacterOrJoinsLines) {
    struct Case {
        std::string start;
        std::size_t line, column;
        std::string text;
        std::size_t end_line, end_column;
        bool snapshot;
    };
    const std::vector<Case> cases = {
        {"abc", 0, 2, "ac", 0, 1, true},
        {"中文", 0, 1, "文", 0, 0, true},
        // At the start of the second line: joined to the first, the cursor at the join.
        {"ab\ncd", 1, 0, "abcd", 0, 2, true},
        {"\n", 1, 0, "", 0, 0, true},
        // At the very start nothing happens, not even a snapshot.
        {"ab\ncd", 0, 0, "ab\ncd", 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        Editor editor = editor_at(c.start, c.line, c.column);
        editor.transient = "pending";
        editor.backspace();
        EXPECT_EQ(editor.text(), c.text);
        EXPECT_EQ(editor.line, c.end_line);
        EXPECT_EQ(editor.column, c.end_column);
        EXPECT_EQ(editor.undo.size(), c.snapshot ? 1u : 0u);
        // A backspace at the very start returns without touching anything, so the pending
        // `transient` survives exactly when no step was recorded.
        EXPECT_EQ(editor.transient.has_value(), !c.snapshot);
        // For the row without a step this also checks that undo_edit() on an empty history leaves
        // text and cursor alone.
        editor.undo_edit();
        EXPECT_EQ(editor.text(), c.start);
        EXPECT_EQ(editor.cursor(), (TextPosition{c.line, c.column}));
    }
}

// A line end counts as one move: right from (0, 2) goes to (1, 0), and left goes back. "ab\n\nc"
// has six cursor positions, so five moves cross it and the sixth stays put. Even a move that goes
// nowhere ends the yank.
TEST(Editor, CursorMovesCrossLineEndsAndStopAtTheEdges) {
    Editor editor = editor_at("ab\n\nc", 0, 0);
    editor.yank_active = true;
    editor.cursor_left();  // very start: stays
    EXPECT_EQ(editor.line, 0u);
    EXPECT_EQ(editor.column, 0u);
    EXPECT_FALSE(editor.yank_active);

    using Position = std::pair<std::size_t, std::size_t>;
    std::vector<Position> rightward;
    for (int i = 0; i < 6; ++i) {
        editor.cursor_right();
        rightward.emplace_back(editor.line, editor.column);
    }
    EXPECT_EQ(rightward, (std::vector<Position>{{0, 1}, {0, 2}, {1, 0}, {2, 0}, {2, 1}, {2, 1}}));

    std::vector<Position> leftward;
    for (int i = 0; i < 6; ++i) {
        editor.yank_active = true;
        editor.cursor_left();
        EXPECT_FALSE(editor.yank_active);
        leftward.emplace_back(editor.line, editor.column);
    }
    EXPECT_EQ(leftward, (std::vector<Position>{{2, 0}, {1, 0}, {0, 2}, {0, 1}, {0, 0}, {0, 0}}));
    EXPECT_TRUE(editor.undo.empty());
    EXPECT_EQ(editor.text(), "ab\n\nc");
}

TEST(Editor, UndoKeepsTheNewest256StepsAndEmptiesRedo) {
    Editor editor;
    editor.redo.push_back(EditorEdit{});
    editor.yank_active = true;
    editor.push_undo();
    EXPECT_TRUE(editor.redo.empty());
    EXPECT_FALSE(editor.yank_active);
    // push_undo() above recorded a step of its own; without this it would be counted among those
    // of the insertions.
    editor.undo.clear();

    // 300 insertions with room for 256 steps drop the oldest 44, so undoing everything can only
    // get back to 44 x's, not to the empty text.
    for (int i = 0; i < 300; ++i) editor.insert_text("x");
    ASSERT_EQ(editor.undo.size(), 256u);
    // The steps of insertions 1 to 44 are gone: the oldest left inserted the 45th x.
    EXPECT_EQ(editor.undo.front(), (EditorEdit{{0, 44}, U"", 0, 0, {0, 44}}));
    EXPECT_EQ(editor.undo.back(), (EditorEdit{{0, 299}, U"", 0, 0, {0, 299}}));
    for (int i = 0; i < 256; ++i) editor.undo_edit();
    EXPECT_EQ(editor.text(), std::string(44, 'x'));
    EXPECT_EQ(editor.redo.size(), 256u);
    editor.undo_edit();  // nothing left
    EXPECT_EQ(editor.text(), std::string(44, 'x'));
    for (int i = 0; i < 256; ++i) editor.redo_edit();
    EXPECT_EQ(editor.text(), std::string(300, 'x'));
    EXPECT_EQ(editor.cursor(), (TextPosition{0, 300}));
}

// A step holds the edit, not the text: after a long paste a typed key's step is empty, and undo
// and redo walk through every edit and bring back each text and cursor.
TEST(Editor, UndoStepsHoldTheEditNotTheText) {
    Editor editor;
    const std::string pasted(std::size_t{1} << 20, 'p');
    editor.insert_text("ab\ncd");
    editor.line = 0;
    editor.column = 1;
    editor.insert_text(pasted + "\n中");
    for (int i = 0; i < 48; ++i) editor.insert_text("k");
    // One step for "ab\ncd", one for the paste and one for each of the 48 keys.
    ASSERT_EQ(editor.undo.size(), 50u);
    std::size_t bytes = 0;
    for (const EditorEdit& step : editor.undo) bytes += step.bytes();
    // The paste alone is 1 MiB, so a single step holding a copy of the text would break this limit
    // of 64 KiB.
    EXPECT_LT(bytes, std::size_t{64} << 10);
    const std::string typed = "a" + pasted + "\n中" + std::string(48, 'k') + "b\ncd";
    EXPECT_EQ(editor.text(), typed);

    for (int i = 0; i < 48; ++i) editor.undo_edit();
    EXPECT_EQ(editor.text(), "a" + pasted + "\n中b\ncd");
    EXPECT_EQ(editor.cursor(), (TextPosition{1, 1}));
    editor.undo_edit();
    EXPECT_EQ(editor.text(), "ab\ncd");
    EXPECT_EQ(editor.cursor(), (TextPosition{0, 1}));
    // 48 keys and the paste. The cursor ends at column 49 of the second line: one code point for 中
    // and 48 for the keys.
    for (int i = 0; i < 49; ++i) editor.redo_edit();
    EXPECT_EQ(editor.text(), typed);
    EXPECT_EQ(editor.cursor(), (TextPosition{1, 49}));

    // A removal keeps what it removed, and only that.
    editor.set_text("one\ntwo");
    // Replacing the text removes the whole old one, so this step holds about a million code
    // points. The two undos below need it and the backspace step to fit within the byte bound
    // together.
    ASSERT_EQ(editor.undo.back().removed, decode_code_points_lossy(typed));
    editor.backspace();
    EXPECT_EQ(editor.undo.back().removed, U"o");
    editor.undo_edit();
    editor.undo_edit();
    EXPECT_EQ(editor.text(), typed);

    // Removed texts larger than the whole bound: the newest step stays.
    Editor huge;
    // At four bytes for a char32_t, kMaxUndoBytes / 4 + 1 code points are just over the bound. The
    // second set_text() removes them, which pushes out the first step, but its own step is kept so
    // that the latest edit can still be undone.
    huge.set_text(std::string(Editor::kMaxUndoBytes / 4 + 1, 'h'));
    huge.set_text("x");
    ASSERT_EQ(huge.undo.size(), 1u);
    EXPECT_EQ(huge.undo.back().removed.size(), Editor::kMaxUndoBytes / 4 + 1);
}

// An empty kill is no kill: it adds no entry and leaves a yank in progress alone. A line break on
// its own does count. New entries go to the back of the ring.
TEST(Editor, PushKillIgnoresEmptyTexts) {
    Editor editor;
    editor.yank_active = true;
    editor.push_kill("");
    EXPECT_TRUE(editor.kill_ring.empty());
    EXPECT_TRUE(editor.yank_active);
    editor.push_kill("first");
    editor.push_kill("\n");
    EXPECT_EQ(editor.kill_ring, (std::vector<std::string>{"first", "\n"}));
    EXPECT_FALSE(editor.yank_active);
}

// The key handling changes the fields directly; a cursor left past the text must not be used to
// index it.
TEST(Editor, OperationsBringACursorPastTheTextBackFirst) {
    Editor editor = editor_at("ab\ncd", 0, 0);
    editor.line = 7;
    editor.column = 9;
    // (7, 9) is first brought back to the end of the text, (1, 2), so the backspace removes the
    // "d" and leaves column 1.
    editor.backspace();
    EXPECT_EQ(editor.text(), "ab\nc");
    EXPECT_EQ(editor.column, 1u);

    // Normally an empty text is still one empty line. With no lines at all, the insertion has to
    // put that line back before it can write to it.
    editor.lines.clear();
    editor.insert_at_cursor("z");
    EXPECT_EQ(editor.text(), "z");
}

// Classification is by Unicode category, not ASCII range: the Arabic digit and the Roman numeral
// count. A combining accent such as U+0301 does not, so a letter written as base plus accent ends
// a word at the accent.
TEST(IsWordChar, LettersAndDigitsOfAnyScriptAndUnderscore) {
    for (const char32_t c : {U'a', U'Z', U'0', U'9', U'_', U'é', U'ß', U'中', U'٣', U'Ж', U'Ⅻ'}) {
        EXPECT_TRUE(is_word_char(c)) << static_cast<std::uint32_t>(c);
    }
    for (const char32_t c : {U'-', U' ', U'\t', U'.', U'/', U'\u00A0', U'😀', U'\u0301'}) {
        EXPECT_FALSE(is_word_char(c)) << static_cast<std::uint32_t>(c);
    }
}

}  // namespace
}  // namespace moxel
