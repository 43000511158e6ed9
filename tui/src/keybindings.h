#pragma once
// The action-to-keys table: the application never tests keys itself, it asks whether a key press
// matches a named action. Actions are enums (the toolkit's own below, the application's where it
// registers them), so a misspelt action does not compile; their dotted ids ("tui.input.submit")
// are what the user's keybindings.json names when it replaces the keys of single actions.
#include <array>
#include <concepts>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace moxel {

// A key press as the main loop reads it from the terminal.
struct KeyPress {
    std::string name;  // "enter", "escape", "pageup", a typed character, ...
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    bool super = false;
};

// One built-in binding: the action, its id in keybindings.json, its keys and what it does.
template <class Action>
struct ActionRow {
    Action action;
    std::string_view id;
    std::array<std::string_view, 3> keys;  // unused ones empty
    std::string_view description;
};

// Whether row i is the row of the action whose value is i, so that an action finds its row by
// its value.
template <class Action, std::size_t count>
constexpr bool rows_in_action_order(const ActionRow<Action> (&rows)[count]) {
    for (std::size_t i = 0; i < count; ++i)
        if (static_cast<std::size_t>(rows[i].action) != i) return false;
    return true;
}

// The toolkit's own actions: the editor's, the input line's and the lists'.
enum class TuiAction {
    EditorCursorUp,
    EditorCursorDown,
    EditorCursorLeft,
    EditorCursorRight,
    EditorCursorWordLeft,
    EditorCursorWordRight,
    EditorCursorLineStart,
    EditorCursorLineEnd,
    EditorDeleteCharBackward,
    EditorDeleteCharForward,
    EditorDeleteWordBackward,
    EditorDeleteWordForward,
    EditorDeleteToLineStart,
    EditorDeleteToLineEnd,
    EditorYank,
    EditorYankPop,
    EditorJumpForward,
    EditorJumpBackward,
    EditorUndo,
    EditorRedo,
    EditorPageUp,
    EditorPageDown,
    InputNewLine,
    InputSubmit,
    InputTab,
    SelectUp,
    SelectDown,
    SelectPageUp,
    SelectPageDown,
    SelectConfirm,
    SelectCancel,
};

inline constexpr ActionRow<TuiAction> toolkit_action_rows[] = {
    {TuiAction::EditorCursorUp, "tui.editor.cursorUp", {"up"}, "Move cursor up"},
    {TuiAction::EditorCursorDown, "tui.editor.cursorDown", {"down"}, "Move cursor down"},
    {TuiAction::EditorCursorLeft, "tui.editor.cursorLeft", {"left", "ctrl+b"}, "Move cursor left"},
    {TuiAction::EditorCursorRight,
     "tui.editor.cursorRight",
     {"right", "ctrl+f"},
     "Move cursor right"},
    {TuiAction::EditorCursorWordLeft,
     "tui.editor.cursorWordLeft",
     {"alt+left", "ctrl+left", "alt+b"},
     "Move cursor word left"},
    {TuiAction::EditorCursorWordRight,
     "tui.editor.cursorWordRight",
     {"alt+right", "ctrl+right", "alt+f"},
     "Move cursor word right"},
    {TuiAction::EditorCursorLineStart,
     "tui.editor.cursorLineStart",
     {"home", "ctrl+a"},
     "Move to line start"},
    {TuiAction::EditorCursorLineEnd,
     "tui.editor.cursorLineEnd",
     {"end", "ctrl+e"},
     "Move to line end"},
    {TuiAction::EditorDeleteCharBackward,
     "tui.editor.deleteCharBackward",
     {"backspace"},
     "Delete character backward"},
    {TuiAction::EditorDeleteCharForward,
     "tui.editor.deleteCharForward",
     {"delete", "ctrl+d"},
     "Delete character forward"},
    {TuiAction::EditorDeleteWordBackward,
     "tui.editor.deleteWordBackward",
     {"ctrl+w", "alt+backspace"},
     "Delete word backward"},
    {TuiAction::EditorDeleteWordForward,
     "tui.editor.deleteWordForward",
     {"alt+d", "alt+delete"},
     "Delete word forward"},
    {TuiAction::EditorDeleteToLineStart,
     "tui.editor.deleteToLineStart",
     {"ctrl+u"},
     "Delete to line start"},
    {TuiAction::EditorDeleteToLineEnd,
     "tui.editor.deleteToLineEnd",
     {"ctrl+k"},
     "Delete to line end"},
    {TuiAction::EditorYank, "tui.editor.yank", {"ctrl+y"}, "Yank (paste from the kill ring)"},
    {TuiAction::EditorYankPop,
     "tui.editor.yankPop",
     {"alt+y"},
     "Yank pop (cycle to an older kill-ring entry)"},
    {TuiAction::EditorJumpForward,
     "tui.editor.jumpForward",
     {"ctrl+]"},
     "Jump forward to character"},
    {TuiAction::EditorJumpBackward,
     "tui.editor.jumpBackward",
     {"ctrl+alt+]"},
     "Jump backward to character"},
    {TuiAction::EditorUndo, "tui.editor.undo", {"ctrl+-"}, "Undo"},
    {TuiAction::EditorRedo, "tui.editor.redo", {"alt+z"}, "Redo"},
    {TuiAction::EditorPageUp, "tui.editor.pageUp", {"pageUp"}, "Scroll the editor up a page"},
    {TuiAction::EditorPageDown,
     "tui.editor.pageDown",
     {"pageDown"},
     "Scroll the editor down a page"},
    {TuiAction::InputNewLine, "tui.input.newLine", {"shift+enter"}, "Insert a newline"},
    {TuiAction::InputSubmit, "tui.input.submit", {"enter"}, "Submit input"},
    {TuiAction::InputTab, "tui.input.tab", {"tab"}, "Tab / autocomplete"},
    {TuiAction::SelectUp, "tui.select.up", {"up"}, "Move selection up"},
    {TuiAction::SelectDown, "tui.select.down", {"down"}, "Move selection down"},
    {TuiAction::SelectPageUp, "tui.select.pageUp", {"pageUp"}, "Move selection up a page"},
    {TuiAction::SelectPageDown, "tui.select.pageDown", {"pageDown"}, "Move selection down a page"},
    {TuiAction::SelectConfirm, "tui.select.confirm", {"enter"}, "Confirm selection"},
    {TuiAction::SelectCancel, "tui.select.cancel", {"escape", "ctrl+c"}, "Cancel selection"},
};
static_assert(rows_in_action_order(toolkit_action_rows));

constexpr std::string_view action_id(TuiAction action) {
    return toolkit_action_rows[static_cast<std::size_t>(action)].id;
}

template <class Action>
concept BindableAction = std::is_enum_v<Action> && requires(Action action) {
    { action_id(action) } -> std::convertible_to<std::string_view>;
};

class Keybindings {
  public:
    // Whether any key spec of `action` matches the press.
    template <BindableAction Action>
    bool matches(Action action, const KeyPress& press) const {
        return matches_id(action_id(action), press);
    }
    // The key specs of `action`; null when the table has no entry for it.
    template <BindableAction Action>
    const std::vector<std::string>* keys(Action action) const {
        return keys_of_id(action_id(action));
    }
    template <BindableAction Action>
    void set_keys(Action action, std::vector<std::string> specs) {
        set_keys_of_id(std::string(action_id(action)), std::move(specs));
    }

    // Every built-in binding of `rows`.
    template <class Action>
    void add_defaults(std::span<const ActionRow<Action>> rows) {
        for (const auto& row : rows) {
            std::vector<std::string> specs;
            for (const auto key : row.keys)
                if (!key.empty()) specs.emplace_back(key);
            set_keys_of_id(std::string(row.id), std::move(specs));
        }
    }

    // By dotted id, for the entries of keybindings.json: they may name actions that this version
    // does not have. An unknown id never matches.
    bool matches_id(std::string_view id, const KeyPress& press) const;
    const std::vector<std::string>* keys_of_id(std::string_view id) const;
    void set_keys_of_id(std::string id, std::vector<std::string> specs);

    // Every action with its specs, ordered by action id.
    const std::map<std::string, std::vector<std::string>, std::less<>>& actions() const {
        return actions_;
    }

  private:
    std::map<std::string, std::vector<std::string>, std::less<>> actions_;
};

// Whether one key spec ("ctrl+shift+p", "alt+enter", "pageUp") matches the press.
bool key_spec_matches(std::string_view spec, const KeyPress& press);

// The toolkit's own bindings; an application adds its rows to them.
Keybindings toolkit_keybindings();

struct LoadedKeybindings {
    Keybindings bindings;
    std::optional<std::string> warning;  // for the user; the defaults are in use then
};

// `defaults` with the overrides of `config_dir`/keybindings.json. Never fails: a missing file
// gives the defaults, an invalid one the defaults and a warning.
LoadedKeybindings load_keybindings(const std::filesystem::path& config_dir, Keybindings defaults);

}  // namespace moxel
