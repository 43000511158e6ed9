/*
 * Turns one key press into at most one action on the prompt editor. handle_editor_key tries its
 * cases in a fixed order: a pending jump, the jump keys, the bound actions, the raw key names and
 * last the typed character. The first match ends the press, so a binding wins over a raw name, and
 * both win over text. The jump mode is kept in the Editor between calls: one press arms it and the
 * next one uses it up or cancels it.
 */
#include "cli/src/modes/interactive/editor_keys.h"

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
};

struct RawEditorKey {
    std::string_view name;
    EditorAction run;
};

// The jump keys are handled before this table; the page keys do nothing in the prompt.
constexpr std::array<BoundEditorKey, 20> action_rows = {{
    {TuiAction::EditorCursorLeft, [](Editor& e) { e.cursor_left(); }},
    {TuiAction::EditorCursorRight, [](Editor& e) { e.cursor_right(); }},
    {TuiAction::EditorCursorUp, cursor_up},
    {TuiAction::EditorCursorDown, cursor_down},
    {TuiAction::EditorCursorLineStart, cursor_line_start},
    {TuiAction::EditorCursorLineEnd, cursor_line_end},
    {TuiAction::EditorCursorWordLeft, cursor_word_left},
    {TuiAction::EditorCursorWordRight, cursor_word_right},
    {TuiAction::EditorDeleteCharBackward, [](Editor& e) { e.backspace(); }},
    {TuiAction::EditorDeleteCharForward, delete_forward},
    {TuiAction::EditorDeleteToLineEnd, kill_to_line_end},
    {TuiAction::EditorDeleteToLineStart, kill_to_line_start},
    {TuiAction::EditorDeleteWordBackward, kill_word_backward},
    {TuiAction::EditorDeleteWordForward, kill_word_forward},
    {TuiAction::EditorYank, yank},
    {TuiAction::EditorYankPop, yank_pop},
    {TuiAction::EditorUndo, undo},
    {TuiAction::EditorRedo, redo},
    {TuiAction::EditorPageUp, [](Editor&) {}},
    {TuiAction::EditorPageDown, [](Editor&) {}},
}};

// Keys that no binding names but that a terminal sends anyway.
constexpr std::array<RawEditorKey, 8> raw_name_rows = {{
    {"backspace", [](Editor& e) { e.backspace(); }},
    {"delete", delete_forward},
    {"left", [](Editor& e) { e.cursor_left(); }},
    {"right", [](Editor& e) { e.cursor_right(); }},
    {"up", cursor_up},
    {"down", cursor_down},
    {"home", cursor_line_start},
    {"end", cursor_line_end},
}};

// Either jump key cancels a pending jump, whichever direction armed it.
bool is_jump_key(const Keybindings& bindings, const KeyPress& key) {
    return bindings.matches(TuiAction::EditorJumpForward, key) ||
           bindings.matches(TuiAction::EditorJumpBackward, key);
}

}  // namespace

// The text must decode to exactly one code point that is no control character. So "a" gives a
// character, while "", "ab" and a letter followed by a separate combining mark give none.
std::optional<char32_t> printable_character(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::u32string characters = decode_code_points_lossy(*text);
    if (characters.size() != 1) return std::nullopt;
    const char32_t c = characters.front();
    if (is_control_character(c)) return std::nullopt;
    return c;
}

bool without_modifiers(const KeyPress& key) { return !key.ctrl && !key.alt && !key.super; }

void handle_editor_key(const Keybindings& bindings, Editor& editor, const KeyPress& key,
                       const std::optional<std::string>& text) {
    // Worked out once because two steps need it: the target of a jump and the insertion at the
    // end.
    const std::optional<char32_t> typed =
        without_modifiers(key) ? printable_character(text) : std::nullopt;
    if (editor.jump_mode != JumpMode::None) {
        if (is_jump_key(bindings, key)) {
            editor.jump_mode = JumpMode::None;
            return;
        }
        if (typed) {
            jump_to_character(editor, *typed);
            return;
        }
        // Any other key ends the jump and still does its own work below: a left arrow cancels the
        // jump and moves the cursor.
        editor.jump_mode = JumpMode::None;
    }
    if (bindings.matches(TuiAction::EditorJumpForward, key)) {
        editor.jump_mode = JumpMode::Forward;
        return;
    }
    if (bindings.matches(TuiAction::EditorJumpBackward, key)) {
        editor.jump_mode = JumpMode::Backward;
        return;
    }
    // The first matching row wins, so a key bound to two actions runs the one listed earlier. The
    // page rows match and do nothing, which keeps their keys from reaching the steps below.
    for (const BoundEditorKey& row : action_rows) {
        if (!bindings.matches(row.action, key)) continue;
        row.run(editor);
        return;
    }
    for (const RawEditorKey& row : raw_name_rows) {
        if (key.name != row.name) continue;
        row.run(editor);
        return;
    }
    // A key with ctrl, alt or super that matched nothing above ends here and leaves the text
    // alone.
    if (!typed) return;
    // The undo step is taken before the insertion, so that it holds the text without the new
    // character.
    editor.push_undo();
    std::string character;
    character += encode_code_points(std::u32string_view(&*typed, 1));
    editor.insert_at_cursor(character);
    editor.clear_transient();
}

}  // namespace moxel
