#include "cli/src/modes/interactive/key_handling.h"

#include "cli/src/modes/interactive/overlay_input.h"
#include "cli/src/modes/interactive/slash_command.h"
#include "cli/src/modes/interactive/turn.h"
#include "platform/src/unicode_space.h"
#include "tui/src/code_point.h"

namespace moxel {
namespace {

bool no_modifier(const KeyPress& key) { return !key.ctrl && !key.alt && !key.super; }

// One character, not a C0 or C1 control and not DEL.
bool printable(const std::optional<std::string>& text) {
    if (!text) return false;
    const std::u32string characters = decode_code_points_lossy(*text);
    if (characters.size() != 1) return false;
    const char32_t c = characters.front();
    return c >= 32 && !(c >= 127 && c <= 159);
}

void reset_editor(Editor& editor) { editor = Editor{}; }

// Application actions; true when the key was one.
bool handle_app_action(InteractiveApp& app, KeyTargets& targets, const KeyPress& key,
                       KeyOutcome& outcome) {
    const Keybindings& bindings = app.keybindings;
    if (bindings.matches("app.clear", key)) {
        if (!abort_turn(app)) reset_editor(targets.editor);
        return true;
    }
    if (bindings.matches("app.exit", key) && targets.editor.text().empty()) {
        outcome = {KeyOutcome::Kind::Quit, 0};
        return true;
    }
    if (key.ctrl && key.name == "o") {
        app.tools_expanded = !app.tools_expanded;
        return true;
    }
    if (bindings.matches("app.thinking.toggle", key)) {
        app.thinking_collapsed = !app.thinking_collapsed;
        set_notice(app, std::string("Thinking blocks: ") +
                            (app.thinking_collapsed ? "hidden" : "visible"));
        return true;
    }
    return false;
}

bool is_newline_key(const InteractiveApp& app, const KeyPress& key) {
    const Keybindings& bindings = app.keybindings;
    if (bindings.matches("tui.input.submit", key)) return false;
    return bindings.matches("tui.input.newLine", key) ||
           bindings.matches("app.message.followUp", key) ||
           (key.ctrl && !key.alt && !key.super && key.name == "j");
}

void insert_line_break(Editor& editor) {
    editor.push_undo();
    auto& line = editor.lines[editor.line];
    std::u32string tail = line.substr(editor.column);
    line.erase(editor.column);
    editor.lines.insert(editor.lines.begin() + static_cast<std::ptrdiff_t>(editor.line) + 1,
                        std::move(tail));
    ++editor.line;
    editor.column = 0;
    editor.clear_transient();
}

KeyOutcome submit(InteractiveApp& app, KeyTargets& targets) {
    const std::string text = targets.editor.text();
    if (app.running_turn) {
        // Never parsed as a command while a turn runs: it steers the run instead.
        if (trim_unicode_space(text).empty()) return {};
        app.steering_queue->push(user_message_from_text(text));
        set_notice(app, "Queued message");
        reset_editor(targets.editor);
        targets.completion.reset();
        return {};
    }
    reset_editor(targets.editor);
    app.scroll = 0;
    app.follow_output = true;
    const SlashOutcome outcome = run_slash_command(app, targets, parse_slash_command(text, app));
    if (outcome.quit) return {KeyOutcome::Kind::Quit, outcome.exit_code};
    return {};
}

void handle_editor_key(InteractiveApp& app, Editor& editor, const KeyPress& key,
                       const std::optional<std::string>& text) {
    const Keybindings& bindings = app.keybindings;
    if (bindings.matches("tui.editor.cursorLeft", key)) {
        editor.cursor_left();
    } else if (bindings.matches("tui.editor.cursorRight", key)) {
        editor.cursor_right();
    } else if (bindings.matches("tui.editor.deleteCharBackward", key) || key.name == "backspace") {
        editor.backspace();
    } else if (key.name == "left") {
        editor.cursor_left();
    } else if (key.name == "right") {
        editor.cursor_right();
    } else if (no_modifier(key) && printable(text)) {
        editor.push_undo();
        editor.insert_at_cursor(*text);
        editor.clear_transient();
    }
}

}  // namespace

KeyOutcome handle_key(InteractiveApp& app, KeyTargets targets, const KeyPress& key,
                      const std::optional<std::string>& text) {
    if (targets.overlay) {
        handle_overlay_key(app, targets, key, text);
        return {};
    }
    KeyOutcome outcome;
    if (handle_app_action(app, targets, key, outcome)) return outcome;
    if (is_newline_key(app, key)) {
        insert_line_break(targets.editor);
        return {};
    }
    if (app.keybindings.matches("tui.input.submit", key)) return submit(app, targets);
    handle_editor_key(app, targets.editor, key, text);
    return {};
}

}  // namespace moxel
