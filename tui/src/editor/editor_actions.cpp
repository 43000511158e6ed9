/*
 * Carries out editing commands on an Editor's public fields, mostly after bringing the cursor
 * within the text. A deletion that finds nothing to remove returns before recording an undo step,
 * which would clear redo. The kills record their range first, copy the text, erase it and then put
 * the copy on the kill ring. Yank and yank-pop are tied together by `yank_active`, which motions
 * and new undo steps clear, so a replacement can rely on the cursor still standing right after the
 * yanked text.
 */
#include "tui/src/editor/editor_actions.h"

#include <algorithm>
#include <string>
#include <utility>

#include "tui/src/code_point.h"

namespace moxel {
namespace {

// The key handling may have set the fields directly; index only within the text.
std::u32string& current_line(Editor& editor) {
    if (editor.lines.empty()) editor.lines.emplace_back();
    editor.line = std::min(editor.line, editor.lines.size() - 1);
    editor.column = std::min(editor.column, editor.lines[editor.line].size());
    return editor.lines[editor.line];
}

// Joins the line after the cursor's line to it.
void join_next_line(Editor& editor) {
    // The caller must make sure that a next line exists, as the iterator is read at once.
    const auto next = editor.lines.begin() + static_cast<std::ptrdiff_t>(editor.line) + 1;
    editor.lines[editor.line] += *next;
    editor.lines.erase(next);
}

// Removes `count` characters before the cursor, a line break counting as one; stops at the
// start of the text.
void remove_before_cursor(Editor& editor, std::size_t count) {
    current_line(editor);
    for (; count > 0; --count) {
        if (editor.column > 0) {
            // Takes as much of the line as it can in one erase.
            const std::size_t removed = std::min(count, editor.column);
            editor.lines[editor.line].erase(editor.column - removed, removed);
            editor.column -= removed;
            // The loop header takes off one more. With a count of 5 at column 3, 3 characters go,
            // the count becomes 5 - 2 = 3, and the header leaves 2.
            count -= removed - 1;
        } else if (editor.line > 0) {
            // Joining the lines removes the break, which uses up the one that the loop header
            // counts.
            --editor.line;
            editor.column = editor.lines[editor.line].size();
            join_next_line(editor);
        } else {
            return;
        }
    }
}

}  // namespace

// In "foo bar" followed by two spaces, from column 9 the first loop stops at 7 and the second at
// 4, the start of "bar".
std::size_t word_start(std::u32string_view line, std::size_t from) {
    std::size_t at = std::min(from, line.size());
    while (at > 0 && !is_word_char(line[at - 1])) --at;
    while (at > 0 && is_word_char(line[at - 1])) --at;
    return at;
}

// In "foo bar" from column 3, the space is passed first and the result is 7, the end of "bar".
std::size_t word_end(std::u32string_view line, std::size_t from) {
    std::size_t at = std::min(from, line.size());
    while (at < line.size() && !is_word_char(line[at])) ++at;
    while (at < line.size() && is_word_char(line[at])) ++at;
    return at;
}

void cursor_up(Editor& editor) {
    current_line(editor);
    editor.yank_active = false;
    if (editor.line == 0) return;
    --editor.line;
    // The wider column is not remembered: after passing through a short line the cursor stays at
    // the smaller one.
    editor.column = std::min(editor.column, editor.lines[editor.line].size());
}

void cursor_down(Editor& editor) {
    current_line(editor);
    editor.yank_active = false;
    if (editor.line + 1 >= editor.lines.size()) return;
    ++editor.line;
    editor.column = std::min(editor.column, editor.lines[editor.line].size());
}

void cursor_line_start(Editor& editor) {
    current_line(editor);
    editor.yank_active = false;
    editor.column = 0;
}

void cursor_line_end(Editor& editor) {
    editor.yank_active = false;
    editor.column = current_line(editor).size();
}

void cursor_word_left(Editor& editor) {
    const std::u32string& line = current_line(editor);
    editor.yank_active = false;
    // At the start of a line the motion only crosses the break to the end of the previous line;
    // the word there takes another key.
    if (editor.column == 0) {
        editor.cursor_left();
        return;
    }
    editor.column = word_start(line, editor.column);
}

void cursor_word_right(Editor& editor) {
    const std::u32string& line = current_line(editor);
    editor.yank_active = false;
    // Likewise, the end of a line leads to the start of the next one, not into its first word.
    if (editor.column == line.size()) {
        editor.cursor_right();
        return;
    }
    editor.column = word_end(line, editor.column);
}

void delete_forward(Editor& editor) {
    const std::size_t length = current_line(editor).size();
    const bool line_follows = editor.line + 1 < editor.lines.size();
    if (editor.column == length && !line_follows) return;
    // At the end of a line the range reaches to column 0 of the next, so the step holds exactly
    // the line break.
    editor.push_undo(editor.cursor(), editor.column < length
                                          ? TextPosition{editor.line, editor.column + 1}
                                          : TextPosition{editor.line + 1, 0});
    if (editor.column < length) {
        editor.lines[editor.line].erase(editor.column, 1);
    } else {
        join_next_line(editor);
    }
    editor.clear_transient();
}

void kill_to_line_end(Editor& editor) {
    // The reference stays good across push_undo, which does not touch `lines` once the cursor is
    // within the text.
    std::u32string& line = current_line(editor);
    if (editor.column < line.size()) {
        editor.push_undo(editor.cursor(), {editor.line, line.size()});
        std::string killed = encode_code_points(std::u32string_view(line).substr(editor.column));
        line.erase(editor.column);
        editor.push_kill(std::move(killed));
    } else if (editor.line + 1 < editor.lines.size()) {
        editor.push_undo(editor.cursor(), {editor.line + 1, 0});
        // The break becomes a ring entry of its own; kills in a row are not merged into one.
        editor.push_kill("\n");
        join_next_line(editor);
    } else {
        return;
    }
    editor.clear_transient();
}

void kill_to_line_start(Editor& editor) {
    std::u32string& line = current_line(editor);
    if (editor.column == 0) return;
    editor.push_undo({editor.line, 0}, editor.cursor());
    // Copied before the erase, since the ring needs the text that is about to go.
    std::string killed = encode_code_points(std::u32string_view(line).substr(0, editor.column));
    line.erase(0, editor.column);
    editor.column = 0;
    editor.push_kill(std::move(killed));
    editor.clear_transient();
}

void kill_word_backward(Editor& editor) {
    std::u32string& line = current_line(editor);
    if (editor.column == 0) return;
    const std::size_t start = word_start(line, editor.column);
    if (start == editor.column) return;
    editor.push_undo({editor.line, start}, editor.cursor());
    std::string killed =
        encode_code_points(std::u32string_view(line).substr(start, editor.column - start));
    line.erase(start, editor.column - start);
    // The cursor moves back to where the word began, as the characters between are gone.
    editor.column = start;
    editor.push_kill(std::move(killed));
    editor.clear_transient();
}

void kill_word_forward(Editor& editor) {
    std::u32string& line = current_line(editor);
    if (editor.column >= line.size()) return;
    const std::size_t end = word_end(line, editor.column);
    // The cursor needs no change in this command: the text after the word moves up to it.
    if (end == editor.column) return;
    editor.push_undo(editor.cursor(), {editor.line, end});
    std::string killed =
        encode_code_points(std::u32string_view(line).substr(editor.column, end - editor.column));
    line.erase(editor.column, end - editor.column);
    editor.push_kill(std::move(killed));
    editor.clear_transient();
}

void yank(Editor& editor) {
    if (editor.kill_ring.empty() || editor.kill_ring.back().empty()) return;
    editor.insert_text(editor.kill_ring.back());
    // Set after the insertion, because recording its undo step clears the flag.
    editor.yank_active = true;
}

void yank_pop(Editor& editor) {
    if (!editor.yank_active || editor.kill_ring.size() < 2) return;
    // The ring holds UTF-8 but the cursor counts characters, so the entry is decoded to get its
    // length: "é" is two bytes and one character.
    remove_before_cursor(editor, decode_code_points_lossy(editor.kill_ring.back()).size());
    // Moves the newest entry to the front: a, b, c becomes c, a, b, so b is now at the back and is
    // inserted next.
    std::rotate(editor.kill_ring.rbegin(), editor.kill_ring.rbegin() + 1, editor.kill_ring.rend());
    // No step is recorded here. The yank's own step finds its end from the end of the text, so
    // undoing it removes whichever entry stands there now.
    editor.insert_at_cursor(editor.kill_ring.back());
    editor.clear_transient();
    editor.yank_active = true;
}

void undo(Editor& editor) { editor.undo_edit(); }

void redo(Editor& editor) { editor.redo_edit(); }

void jump_to_character(Editor& editor, char32_t c) {
    current_line(editor);
    // Read and reset before the search, so that the jump is over even when nothing is found.
    const JumpMode mode = editor.jump_mode;
    editor.yank_active = false;
    editor.jump_mode = JumpMode::None;
    if (mode == JumpMode::Forward) {
        // Starts past the cursor, so jumping again to the same character moves on; later lines are
        // searched from 0.
        std::size_t from = editor.column + 1;
        for (std::size_t line = editor.line; line < editor.lines.size(); ++line, from = 0) {
            const std::size_t found = editor.lines[line].find(c, from);
            if (found == std::u32string::npos) continue;
            editor.line = line;
            editor.column = found;
            return;
        }
    } else if (mode == JumpMode::Backward) {
        for (std::size_t line = editor.line + 1; line-- > 0;) {
            const std::u32string& text = editor.lines[line];
            std::size_t found = std::u32string::npos;
            if (line != editor.line) {
                found = text.rfind(c);
            } else if (editor.column > 0) {
                found = text.rfind(c, editor.column - 1);
            }
            if (found == std::u32string::npos) continue;
            editor.line = line;
            editor.column = found;
            return;
        }
    }
}

void insert_line_break(Editor& editor) {
    // Recorded before the line is taken by reference, with the text still unsplit.
    editor.push_undo();
    std::u32string& line = current_line(editor);
    std::u32string tail = line.substr(editor.column);
    line.erase(editor.column);
    // The insert may move the lines in memory, so `line` must not be used after it.
    editor.lines.insert(editor.lines.begin() + static_cast<std::ptrdiff_t>(editor.line) + 1,
                        std::move(tail));
    ++editor.line;
    editor.column = 0;
    editor.clear_transient();
}

}  // namespace moxel
