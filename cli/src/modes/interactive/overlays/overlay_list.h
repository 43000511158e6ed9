#pragma once
// What the list overlays share: moving a clamped selection through a list, the character a key
// types into a query, the backspace test, and home-relative paths for display.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "tui/src/keybindings.h"
#include "tui/src/theme.h"

namespace moxel {

// Rows a page key moves, whatever the terminal's height.
inline constexpr std::size_t list_page_rows = 10;

// The selection in force for a list of `count` items: `selected` is kept as set and clamped
// here, so a list that shrinks under it never points past its end.
std::size_t effective_selection(std::size_t selected, std::size_t count);

// The moves stop at the ends (no wrap); each returns the new selection.
std::size_t list_up(std::size_t selected, std::size_t count);
std::size_t list_down(std::size_t selected, std::size_t count);
std::size_t list_page_up(std::size_t selected, std::size_t count);
std::size_t list_page_down(std::size_t selected, std::size_t count);

// The character a key press types into a query: no ctrl, alt or super (shift is fine), exactly
// one character, not a C0 or C1 control and not DEL.
std::optional<std::string> printable_key_char(const KeyPress& key,
                                              const std::optional<std::string>& text);

bool is_backspace(const Keybindings& bindings, const KeyPress& key);

// Removes the last character (not byte) of `text`, if any.
void pop_last_character(std::string& text);

// `path` with the home folder written as "~" (a plain text-prefix test, like the shell's prompt).
std::string display_path(std::string_view path);

// A full-width line of "─" in the border colour.
std::string horizontal_rule(const Theme& theme, std::size_t width);

// Outside text (model names, messages, file names) for one overlay row: control characters are
// shown rather than obeyed, and line breaks become blanks.
std::string overlay_row_text(std::string_view text);

}  // namespace moxel
