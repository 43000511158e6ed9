#include "cli/src/modes/interactive/key_handling.h"

#include <fmt/format.h>

#include <algorithm>

#include "cli/src/modes/interactive/commands/slash_command.h"
#include "cli/src/modes/interactive/input/editor_keys.h"
#include "cli/src/modes/interactive/operations/model_operations.h"
#include "cli/src/modes/interactive/operations/queued_message_notice.h"
#include "cli/src/modes/interactive/operations/queued_message_restore.h"
#include "cli/src/modes/interactive/operations/turn.h"
#include "cli/src/modes/interactive/overlays/model_selectors.h"
#include "cli/src/modes/interactive/overlays/overlay_input.h"
#include "cli/src/modes/interactive/views/key_hints.h"
#include "platform/src/unicode_space.h"
#include "tui/src/code_point.h"
#include "tui/src/editor/editor_actions.h"

namespace moxel {
namespace {

constexpr std::uint64_t scroll_step = 8;

void reset_editor(Editor& editor) { editor = Editor{}; }

bool editor_is_empty(const Editor& editor) {
    return editor.lines.size() == 1 && editor.lines[0].empty();
}

// Queued messages taken back into the editor bring the view to it, as typing does. (A rare key:
// the copy of the text is no cost.)
void restore_queued_messages_into(InteractiveApp& app, KeyTargets& targets,
                                  bool (*restore)(InteractiveApp&, Editor&)) {
    const std::vector<std::u32string> before = targets.editor.lines;
    if (restore(app, targets.editor)) targets.completion.reset();
    if (targets.editor.lines != before) app.view.scroll_to_bottom();
}

std::string cursor_prefix(const Editor& editor) {
    return completion_prefix(editor.lines, editor.line, editor.column);
}

// The popup takes the keys that move in it and accept from it; true when it used the key. Enter
// on a word that already is the selected item (a command typed in full) closes it and goes on to
// submit the line: accepting would change nothing, and the next typed text would be glued on.
bool handle_completion_key(InteractiveApp& app, KeyTargets& targets, const KeyPress& key) {
    const Keybindings& bindings = app.keybindings;
    CompletionSlot& slot = targets.completion;
    if (!slot) return false;
    const std::size_t count = slot->items.size();
    if (bindings.matches(AppAction::Interrupt, key)) {
        slot.reset();
    } else if (bindings.matches(TuiAction::EditorCursorUp, key)) {
        if (count > 0) {
            const std::size_t selected = std::min(slot->selected, count - 1);
            slot->selected = selected == 0 ? count - 1 : selected - 1;
        }
    } else if (bindings.matches(TuiAction::EditorCursorDown, key)) {
        if (count > 0) slot->selected = (std::min(slot->selected, count - 1) + 1) % count;
    } else if (bindings.matches(TuiAction::InputTab, key) ||
               bindings.matches(TuiAction::InputSubmit, key)) {
        const CompletionItem* item =
            count > 0 ? &slot->items[std::min(slot->selected, count - 1)] : nullptr;
        if (!bindings.matches(TuiAction::InputTab, key) && (!item || item->text == slot->word)) {
            slot.reset();
            return false;
        }
        // Accepting only inserts: a second Enter submits.
        if (item) {
            for (std::size_t i = decode_code_points_lossy(slot->word).size(); i > 0; --i)
                targets.editor.backspace();
            targets.editor.insert_text(item->text);
            app.view.scroll_to_bottom();
        }
        slot.reset();
    } else {
        slot.reset();
        return false;
    }
    return true;
}

// Steps to the next thinking level the model supports, round to the first.
void cycle_thinking_level(InteractiveApp& app) {
    const std::vector<ThinkingLevel> levels = supported_thinking_levels(app.models.model());
    if (levels.size() <= 1) {
        app.view.set_notice(fmt::format("{} has one thinking level", app.models.model().id));
        return;
    }
    const auto current = std::find(levels.begin(), levels.end(), app.models.thinking_level());
    const auto next =
        current == levels.end() || current + 1 == levels.end() ? levels.begin() : current + 1;
    set_thinking_level(app, *next);
}

// The session command that one of the keys bound to session actions stands for.
std::optional<SlashCommand::Kind> session_command_of(const Keybindings& bindings,
                                                     const KeyPress& key) {
    using Kind = SlashCommand::Kind;
    constexpr std::pair<AppAction, Kind> commands[] = {{AppAction::SessionNew, Kind::New},
                                                       {AppAction::SessionTree, Kind::Tree},
                                                       {AppAction::SessionFork, Kind::Fork},
                                                       {AppAction::SessionResume, Kind::Resume}};
    for (const auto& [action, kind] : commands)
        if (bindings.matches(action, key)) return kind;
    return std::nullopt;
}

// Application actions; true when the key was one.
bool handle_app_action(InteractiveApp& app, KeyTargets& targets, const KeyPress& key,
                       KeyOutcome& outcome) {
    const Keybindings& bindings = app.keybindings;
    const bool idle = !app.conversation.busy();
    if (bindings.matches(AppAction::Clear, key)) {
        if (abort_turn(app)) {
            restore_queued_messages_into(app, targets, restore_queued_messages_after_abort);
        } else {
            if (!editor_is_empty(targets.editor)) app.view.scroll_to_bottom();
            reset_editor(targets.editor);
        }
    } else if (bindings.matches(AppAction::EditorExternal, key)) {
        outcome = {KeyOutcome::Kind::OpenExternalEditor, 0};
    } else if (bindings.matches(AppAction::Suspend, key)) {
        outcome = {KeyOutcome::Kind::Suspend, 0};
    } else if (bindings.matches(AppAction::Exit, key) && targets.editor.text().empty()) {
        outcome = {KeyOutcome::Kind::Quit, 0};
    } else if (idle && bindings.matches(AppAction::ModelCycleForward, key)) {
        cycle_model(app, true);
    } else if (idle && bindings.matches(AppAction::ModelCycleBackward, key)) {
        cycle_model(app, false);
    } else if (idle && bindings.matches(AppAction::ModelSelect, key)) {
        targets.overlay = open_model_selector(app);
    } else if (idle && bindings.matches(AppAction::ThinkingCycle, key)) {
        cycle_thinking_level(app);
    } else if (const auto command = session_command_of(bindings, key); idle && command) {
        // As if typed: a command runs only between turns.
        run_slash_command(app, targets, SlashCommand{*command, {}, std::nullopt});
    } else if (bindings.matches(AppAction::ToolsExpand, key)) {
        app.view.toggle_tools_expanded();
    } else if (bindings.matches(AppAction::ThinkingToggle, key)) {
        app.view.toggle_thinking_collapsed();
        app.view.set_notice(fmt::format("Thinking blocks: {}",
                                        app.view.thinking_collapsed() ? "hidden" : "visible"));
    } else if (bindings.matches(AppAction::MessageDequeue, key)) {
        restore_queued_messages_into(app, targets, restore_queued_messages);
    } else if (bindings.matches(AppAction::ClipboardPasteImage, key)) {
        app.clipboard_reader.start(app.events.wake);
    } else if (bindings.matches(AppAction::ScrollUp, key)) {
        app.view.scroll_up(scroll_step);
    } else if (bindings.matches(AppAction::ScrollDown, key)) {
        app.view.scroll_down(scroll_step);
    } else {
        return false;
    }
    return true;
}

bool is_newline_key(const InteractiveApp& app, const KeyPress& key) {
    const Keybindings& bindings = app.keybindings;
    if (bindings.matches(TuiAction::InputSubmit, key)) return false;
    return bindings.matches(TuiAction::InputNewLine, key) ||
           bindings.matches(AppAction::MessageFollowUp, key) ||
           (key.ctrl && !key.alt && !key.super && key.name == "j");
}

// What ctrl+c is called in the bindings in force, for the notice below.
std::string commands_wait_notice(const Keybindings& bindings) {
    const std::string stop_key = hint_key(bindings, AppAction::Clear);
    if (stop_key.empty()) return "Commands run when the turn ends.";
    return "Commands run when the turn ends; " + stop_key + " stops it.";
}

KeyOutcome submit(InteractiveApp& app, KeyTargets& targets) {
    // Whatever becomes of the line, its outcome shows at the bottom.
    app.view.scroll_to_bottom();
    if (const auto work = app.conversation.work(); work && *work != WorkKind::AgentRun) {
        // Nothing is sent or run until the compaction or share has ended: the line waits.
        app.view.set_notice(std::string(work_name(*work)) +
                            " running; the line stays in the editor until it ends");
        return {};
    }
    if (app.conversation.busy()) {
        // Never run while a turn runs, and never sent to the model as text: the command waits in
        // the editor. Any other line steers the run.
        const std::string text = targets.editor.text();
        if (trim_unicode_space(text).empty()) return {};
        if (is_app_command_line(text)) {
            app.view.set_notice(commands_wait_notice(app.keybindings));
            targets.completion.reset();
            return {};
        }
        app.conversation.queue_steering(user_message_from_text(text));
        app.view.set_notice(std::string(queued_message_notice));
        reset_editor(targets.editor);
        targets.completion.reset();
        return {};
    }
    // The editor's text moves on to the prompt: a long paste is not held twice.
    std::string text = targets.editor.take_text();
    const SlashOutcome outcome =
        run_slash_command(app, targets, parse_slash_command(std::move(text), app.facts));
    if (outcome.quit) return {KeyOutcome::Kind::Quit, outcome.exit_code};
    return {};
}

}  // namespace

KeyOutcome handle_key(InteractiveApp& app, KeyTargets targets, const KeyPress& key,
                      const std::optional<std::string>& text) {
    if (targets.overlay) {
        handle_overlay_key(app, targets, key, text);
        return {};
    }
    const Keybindings& bindings = app.keybindings;
    if (handle_completion_key(app, targets, key)) return {};
    KeyOutcome outcome;
    if (handle_app_action(app, targets, key, outcome)) return outcome;
    // A key that edits the editor or submits brings a scrolled-up view back to the bottom, where
    // the editor is, as a terminal does; moving the cursor or scrolling does not.
    if (is_newline_key(app, key)) {
        insert_line_break(targets.editor);
        app.view.scroll_to_bottom();
        return {};
    }
    if (bindings.matches(TuiAction::InputSubmit, key)) return submit(app, targets);
    if (bindings.matches(TuiAction::InputTab, key)) {
        targets.completion = compute_completions(cursor_prefix(targets.editor), app.facts.cwd);
        return {};
    }
    if (handle_editor_key(bindings, targets.editor, key, text)) app.view.scroll_to_bottom();
    const std::string prefix = cursor_prefix(targets.editor);
    if (wants_command_completion(prefix)) {
        targets.completion = compute_completions(prefix, app.facts.cwd);
    } else {
        targets.completion.reset();
    }
    return {};
}

void finish_clipboard_paste(InteractiveApp& app, KeyTargets targets) {
    auto result = app.clipboard_reader.take_result();
    if (!result || !*result) return;
    // A file that cannot be written ends the paste as quietly as an empty clipboard.
    auto path = app.pasted_images.save(**result);
    if (!path) return;
    targets.editor.insert_text(path->string());
    targets.completion.reset();
    app.view.scroll_to_bottom();
}

}  // namespace moxel
