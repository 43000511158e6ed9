#include "cli/src/modes/interactive/editor_keys.h"

#include <array>
#include <string_view>

#include "tui/src/code_point.h"
#include "tui/src/editor/editor_actions.h"

namespace moxel {
namespace {

using EditorAction = void (*)(Editor&);

struct ActionRow {
    std::string_view action;
    EditorAction run;
};

// The jump keys are handled before this table; the page keys do nothing in the prompt.
constexpr std::array<ActionRow, 20> action_rows = {{
    {"tui.editor.cursorLeft", [](Editor& e) { e.cursor_left(); }},
    {"tui.editor.cursorRight", [](Editor& e) { e.cursor_right(); }},
    {"tui.editor.cursorUp", cursor_up},
    {"tui.editor.cursorDown", cursor_down},
    {"tui.editor.cursorLineStart", cursor_line_start},
    {"tui.editor.cursorLineEnd", cursor_line_end},
    {"tui.editor.cursorWordLeft", cursor_word_left},
    {"tui.editor.cursorWordRight", cursor_word_right},
    {"tui.editor.deleteCharBackward", [](Editor& e) { e.backspace(); }},
    {"tui.editor.deleteCharForward", delete_forward},
    {"tui.editor.deleteToLineEnd", kill_to_line_end},
    {"tui.editor.deleteToLineStart", kill_to_line_start},
    {"tui.editor.deleteWordBackward", kill_word_backward},
    {"tui.editor.deleteWordForward", kill_word_forward},
    {"tui.editor.yank", yank},
    {"tui.editor.yankPop", yank_pop},
    {"tui.editor.undo", undo},
    {"tui.editor.redo", redo},
    {"tui.editor.pageUp", [](Editor&) {}},
    {"tui.editor.pageDown", [](Editor&) {}},
}};

// Keys that no binding names but that a terminal sends anyway.
constexpr std::array<ActionRow, 8> raw_name_rows = {{
    {"backspace", [](Editor& e) { e.backspace(); }},
    {"delete", delete_forward},
    {"left", [](Editor& e) { e.cursor_left(); }},
    {"right", [](Editor& e) { e.cursor_right(); }},
    {"up", cursor_up},
    {"down", cursor_down},
    {"home", cursor_line_start},
    {"end", cursor_line_end},
}};

bool is_jump_key(const Keybindings& bindings, const KeyPress& key) {
    return bindings.matches("tui.editor.jumpForward", key) ||
           bindings.matches("tui.editor.jumpBackward", key);
}

}  // namespace

std::optional<char32_t> printable_character(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::u32string characters = decode_code_points_lossy(*text);
    if (characters.size() != 1) return std::nullopt;
    const char32_t c = characters.front();
    if (c < 32 || (c >= 127 && c <= 159)) return std::nullopt;
    return c;
}

bool without_modifiers(const KeyPress& key) { return !key.ctrl && !key.alt && !key.super; }

void handle_editor_key(const Keybindings& bindings, Editor& editor, const KeyPress& key,
                       const std::optional<std::string>& text) {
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
        editor.jump_mode = JumpMode::None;
    }
    if (bindings.matches("tui.editor.jumpForward", key)) {
        editor.jump_mode = JumpMode::Forward;
        return;
    }
    if (bindings.matches("tui.editor.jumpBackward", key)) {
        editor.jump_mode = JumpMode::Backward;
        return;
    }
    for (const ActionRow& row : action_rows) {
        if (!bindings.matches(row.action, key)) continue;
        row.run(editor);
        return;
    }
    for (const ActionRow& row : raw_name_rows) {
        if (key.name != row.action) continue;
        row.run(editor);
        return;
    }
    if (!typed) return;
    editor.push_undo();
    std::string character;
    character += encode_code_points(std::u32string_view(&*typed, 1));
    editor.insert_at_cursor(character);
    editor.clear_transient();
}

}  // namespace moxel
