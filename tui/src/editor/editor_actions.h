#pragma once
// The editing commands of a shell-like line editor, built on the Editor's primitives: line and
// word motion, deletions that feed the kill ring, yank and yank-pop, undo and redo, and the jump
// to the next or previous occurrence of a character. Each is one key's worth of work; the key
// handling decides which one a key means.
#include <cstddef>
#include <string_view>

#include "tui/src/editor/editor.h"

namespace moxel {

// From column `from`: left over non-word characters, then over word characters; the index of
// the first character of that word run (0 at the start of the line).
std::size_t word_start(std::u32string_view line, std::size_t from);
// From column `from`: right over non-word characters, then over word characters; the index just
// after that word run (at most the line's length).
std::size_t word_end(std::u32string_view line, std::size_t from);

// Motions. All of them end a yank run (yank-pop then does nothing).
void cursor_up(Editor& editor);
void cursor_down(Editor& editor);
void cursor_line_start(Editor& editor);
void cursor_line_end(Editor& editor);
void cursor_word_left(Editor& editor);
void cursor_word_right(Editor& editor);

// Removes the character under the cursor, or joins the next line at the end of a line.
void delete_forward(Editor& editor);
// Kills from the cursor to the end of the line; at the end of a line the line break.
void kill_to_line_end(Editor& editor);
void kill_to_line_start(Editor& editor);
void kill_word_backward(Editor& editor);
void kill_word_forward(Editor& editor);

// Inserts the newest kill as one undo step.
void yank(Editor& editor);
// Right after a yank or a yank-pop: replaces the text just yanked by the next older kill, the
// ring turning round. No undo step of its own: one undo returns to the text before the yank.
void yank_pop(Editor& editor);

void undo(Editor& editor);
void redo(Editor& editor);

// Ends a pending jump by moving to the nearest `c` in the jump's direction; the cursor stays
// where it is when there is none.
void jump_to_character(Editor& editor, char32_t c);

// Splits the line at the cursor, which moves to the start of the new line.
void insert_line_break(Editor& editor);

}  // namespace moxel
