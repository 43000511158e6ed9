#pragma once
// The keys that edit the prompt: a pending character jump first, then the editor actions of the
// keybindings (motions, deletions, kills, yank, undo), then a few keys by their raw names, then
// typed characters.
#include <optional>
#include <string>

#include "tui/src/editor/editor.h"
#include "tui/src/keybindings.h"

namespace moxel {

// The character a key typed when it is one printable character (no C0 or C1 control, no DEL).
std::optional<char32_t> printable_character(const std::optional<std::string>& text);

// No ctrl, alt or super (shift may be held).
bool without_modifiers(const KeyPress& key);

// True when the key was one that edits the text (rather than one that moves the cursor or does
// nothing here).
bool handle_editor_key(const Keybindings& bindings, Editor& editor, const KeyPress& key,
                       const std::optional<std::string>& text);

}  // namespace moxel
