/*
 * Runs one key press against the prompt's editor and reports whether it counts as an edit. A
 * waiting character jump gets the key first, then the keys that start a jump, the bound actions,
 * the raw key names and at last the typed character. The first stage that takes the key ends the
 * search, so a binding wins over the character the same key would type. The only state kept
 * between calls is the editor's own, including its `jump_mode`.
 */
#include "cli/src/modes/interactive/input/editor_keys.h"

#include <array>
#include <string_view>

#include "tui/src/code_point.h"
#include "tui/src/editor/editor_actions.h"

namespace moxel {
namespace {

using EditorAction = void (*)(Editor&);

struct BoundEditorKey {
    TuiAction action;
    EditorAction run;
    bool edits;  // changes the text, not only the cursor
};

// Matched by key name alone, so a modified key that no binding took, such as ctrl+left, still acts
// like the plain one.
struct RawEditorKey {
    std::string_view name;
    EditorAction run;
    bool edits;
};

// The jump keys are handled before this table; the page keys do nothing in the prompt.
constexpr std::array<BoundEditorKey, 20> action_rows = {{
    {TuiAction::EditorCursorLeft, [](Editor& e) { e.cursor_left(); }, false},
    {TuiAction::EditorCursorRight, [](Editor& e) { e.cursor_right(); }, false},
    {TuiAction::EditorCursorUp, cursor_up, false},
    {TuiAction::EditorCursorDown, cursor_down, false},
    {TuiAction::EditorCursorLineStart, cursor_line_start, false},
    {TuiAction::EditorCursorLineEnd, cursor_line_end, false},
    {TuiAction::EditorCursorWordLeft, cursor_word_left, false},
    {TuiAction::EditorCursorWordRight, cursor_word_right, false},
    {TuiAction::EditorDeleteCharBackward, [](Editor& e) { e.backspace(); }, true},
    {TuiAction::EditorDeleteCharForward, delete_forward, true},
    {TuiAction::EditorDeleteToLineEnd, kill_to_line_end, true},
    {TuiAction::EditorDeleteToLineStart, kill_to_line_start, true},
    {TuiAction::EditorDeleteWordBackward, kill_word_backward, true},
    {TuiAction::EditorDeleteWordForward, kill_word_forward, true},
    {TuiAction::EditorYank, yank, true},
    {TuiAction::EditorYankPop, yank_pop, true},
    {TuiAction::EditorUndo, undo, true},
    {TuiAction::EditorRedo, redo, true},
    {TuiAction::EditorPageUp, [](Editor&) {}, false},
    {TuiAction::EditorPageDown, [](Editor&) {}, false},
}};

// Keys that no binding names but that a terminal sends anyway.
constexpr std::array<RawEditorKey, 8> raw_name_rows = {{
    {"backspace", [](Editor& e) { e.backspace(); }, true},
    {"delete", delete_forward, true},
    {"left", [](Editor& e) { e.cursor_left(); }, false},
    {"right", [](Editor& e) { e.cursor_right(); }, false},
    {"up", cursor_up, false},
    {"down", cursor_down, false},
    {"home", cursor_line_start, false},
    {"end", cursor_line_end, false},
}};

bool is_jump_key(const Keybindings& bindings, const KeyPress& key) {
    return bindings.matches(TuiAction::EditorJumpForward, key) ||
           bindings.matches(TuiAction::EditorJumpBackward, key);
}

}  // namespace

std::optional<char32_t> printable_character(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    // Counts code points, not visible characters: a letter followed by a separate combining accent
    // decodes to two and is refused, as is empty text.
    const std::u32string characters = decode_code_points_lossy(*text);
    if (characters.size() != 1) return std::nullopt;
    const char32_t c = characters.front();
    if (is_control_character(c)) return std::nullopt;
    return c;
}

bool without_modifiers(const KeyPress& key) { return !key.ctrl && !key.alt && !key.super; }

bool handle_editor_key(const Keybindings& bindings, Editor& editor, const KeyPress& key,
                       const std::optional<std::string>& text) {
    // With ctrl, alt or super held this stays empty, so such a key neither inserts text nor serves
    // as a jump target.
    const std::optional<char32_t> typed =
        without_modifiers(key) ? printable_character(text) : std::nullopt;
    if (editor.jump_mode != JumpMode::None) {
        // Either jump key cancels a waiting jump; the opposite one does not turn it round.
        if (is_jump_key(bindings, key)) {
            editor.jump_mode = JumpMode::None;
            return false;
        }
        if (typed) {
            jump_to_character(editor, *typed);
            return false;
        }
        // Any other key drops the jump and then goes on to its normal work below, so a cursor key
        // still moves the cursor.
        editor.jump_mode = JumpMode::None;
    }
    if (bindings.matches(TuiAction::EditorJumpForward, key)) {
        editor.jump_mode = JumpMode::Forward;
        return false;
    }
    if (bindings.matches(TuiAction::EditorJumpBackward, key)) {
        editor.jump_mode = JumpMode::Backward;
        return false;
    }
    for (const BoundEditorKey& row : action_rows) {
        if (!bindings.matches(row.action, key)) continue;
        row.run(editor);
        // Tells the kind of action, not its outcome: a backspace that finds nothing to delete
        // still returns true.
        return row.edits;
    }
    for (const RawEditorKey& row : raw_name_rows) {
        if (key.name != row.name) continue;
        row.run(editor);
        return row.edits;
    }
    if (!typed) return false;
    // Must come before the insertion, so that the saved state is the text without the new
    // character.
    editor.push_undo();
    std::string character;
    character += encode_code_points(std::u32string_view(&*typed, 1));
    editor.insert_at_cursor(character);
    editor.clear_transient();
    return true;
}

}  // namespace moxel
