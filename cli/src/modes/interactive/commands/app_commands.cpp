/*
 * Holds the handlers for slash commands that act on the app as a whole, and builds the texts their
 * panels show. A handler gets a call with the app, the key targets and an optional argument; it
 * opens an overlay in the targets, or works on the app and reports in the transcript. The help and
 * hotkey texts join two sources, fixed tables of actions and the bindings in force, and leave out
 * actions without a key. They are built when the command runs, so an open panel does not follow
 * later changes.
 */
#include "cli/src/modes/interactive/commands/app_commands.h"

#include <fmt/format.h>

#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/src/changelog.h"
#include "cli/src/modes/interactive/commands/slash_command_handlers.h"
#include "cli/src/modes/interactive/commands/slash_command_table.h"
#include "cli/src/modes/interactive/conversation/app_event.h"
#include "cli/src/modes/interactive/operations/background_work.h"
#include "cli/src/modes/interactive/operations/clipboard.h"
#include "cli/src/modes/interactive/operations/theme_operations.h"
#include "config/src/settings.h"
#include "platform/src/unicode_space.h"
#include "skills/src/prompt_templates.h"
#include "skills/src/skills.h"

namespace moxel {
namespace {

// One row of the help panel: the action whose keys are looked up and the words shown beside them.
// AnyAction lets a single table mix the app's own actions with the toolkit's.
struct HelpKey {
    AnyAction action;
    std::string_view label;
};

// Shown in this order. A new row needs the array's count raised as well.
constexpr std::array<HelpKey, 12> help_keys{{
    {TuiAction::InputSubmit, "submit / accept completion"},
    {TuiAction::InputTab, "autocomplete (commands or file paths)"},
    {AppAction::MessageFollowUp, "insert a newline"},
    {AppAction::Clear, "abort the running turn / clear the input"},
    {AppAction::Exit, "quit (empty input)"},
    {AppAction::Interrupt, "cancel an overlay / completion"},
    {AppAction::ModelCycleForward, "next model"},
    {AppAction::ModelCycleBackward, "previous model"},
    {AppAction::ModelSelect, "open the model picker"},
    {AppAction::ThinkingCycle, "cycle the thinking level"},
    {AppAction::ScrollUp, "scroll the transcript up"},
    {AppAction::ScrollDown, "scroll the transcript down"},
}};

// Two blanks, the first text padded to `column` characters, the second text. A longer first text
// is not cut; one blank still parts it from the second.
void add_help_row(std::string& text, std::string_view first, std::string_view second,
                  std::size_t column = 14) {
    // Padding to one less than the column and then adding a fixed blank keeps texts apart at any
    // length: with column 14, a text of 5 characters gets 8 blanks of padding and the fixed one,
    // while a text of 20 gets just the fixed one.
    text += fmt::format("  {:<{}} {}\n", first, column - 1, second);
}

// Actions listed apart from the main keys. InputTab stands in both tables, with a different text
// in each.
constexpr HelpKey extra_help_keys[] = {
    {AppAction::ToolsExpand, "expand/collapse the output of all tool blocks"},
    {TuiAction::InputTab,
     "open the autocomplete popup (\u2191\u2193 move \u00b7 tab/enter accept)"},
};

// An action's keys in the bindings in force, joined with " / "; empty when it has none.
std::string joined_keys(const Keybindings& keybindings, std::string_view action_id) {
    std::string joined;
    // The lookup gives null for an id it has no keys for, and the text then stays empty, which
    // callers take as the sign to leave the row out.
    if (const auto* keys = keybindings.keys_of_id(action_id))
        for (const auto& key : *keys) joined += (joined.empty() ? "" : " / ") + key;
    return joined;
}

// The row of an action; none when the action has no key.
void add_help_key_row(std::string& text, const Keybindings& keybindings, const HelpKey& row) {
    // The id is enough for the lookup, so rows of app actions and of toolkit actions go the same
    // way.
    const std::string keys = joined_keys(keybindings, row.action.id);
    if (!keys.empty()) add_help_row(text, keys, row.label);
}

// A command's text in the help panel; the quit command names the key that quits as well.
std::string help_command_text(const SlashCommandRow& command, const Keybindings& keybindings) {
    std::string text(command.help);
    // Only the quit row depends on the bindings; with no key for Exit it too keeps its plain text.
    if (command.kind != SlashCommand::Kind::Quit) return text;
    const std::string keys = joined_keys(keybindings, action_id(AppAction::Exit));
    if (!keys.empty()) text += " (also " + keys + " on an empty line)";
    return text;
}

// /hotkeys: every action that has a key, under where it acts, described by its own table row.
struct HotkeyRow {
    std::string_view id;
    std::string_view description;
};

// Adds the rows from first to last, both included. The enum's value serves as the index into the
// table, so the table must keep its rows in the order of the enum and last must lie below count.
template <class Action, std::size_t count>
void add_action_rows(std::vector<HotkeyRow>& rows, const ActionRow<Action> (&table)[count],
                     Action first, Action last) {
    for (auto i = static_cast<std::size_t>(first); i <= static_cast<std::size_t>(last); ++i)
        rows.push_back({table[i].id, table[i].description});
}

// Wider than the help panel's 14; each key text gets at least one blank after it all the same.
constexpr std::size_t hotkey_column = 16;

void add_hotkey_section(std::string& text, const Keybindings& keybindings, std::string_view title,
                        const std::vector<HotkeyRow>& rows) {
    // The blank line goes before each section but the first, which is recognised by the text still
    // being empty. The title is written even when no row below it has a key.
    text += (text.empty() ? "" : "\n") + std::string(title) + "\n";
    for (const HotkeyRow& row : rows) {
        const std::string keys = joined_keys(keybindings, row.id);
        if (!keys.empty()) add_help_row(text, keys, row.description, hotkey_column);
    }
}

void open_panel(KeyTargets& targets, std::string title, std::string text) {
    // Built in place, taking over both strings; an overlay that was open before is replaced.
    targets.overlay.emplace(std::in_place_type<InfoPanelState>, std::move(title), std::move(text));
}

void open_theme_selector(KeyTargets& targets) {
    std::vector<SelectorItem> items;
    items.emplace_back("dark", "dark");
    items.emplace_back("light", "light");
    targets.overlay.emplace(std::in_place_type<SelectorState>, SelectorKind::Theme, "Select theme",
                            std::move(items));
}

void copy_last_answer(InteractiveApp& app) {
    // Outlives the block below, which exists to release the lock early: a clipboard program may
    // take some time, and the agent need not stay locked for it.
    std::optional<std::string> answer;
    {
        const auto& slot = app.conversation.agent();
        std::lock_guard lock(slot->agent_mutex);  // idle: no run holds it
        answer = slot->agent.last_assistant_text();
    }
    // White space alone counts as no answer, and the clipboard is then left untouched.
    if (!answer || trim_unicode_space(*answer).empty()) {
        app.view.add_note(EntryKind::Error, "No agent messages to copy yet.");
        return;
    }
    if (copy_to_clipboard(*answer)) {
        app.view.add_note(EntryKind::Info, "Copied last agent message to clipboard");
        return;
    }
    app.view.add_note(EntryKind::Error,
                      "could not copy: no clipboard backend (install wl-copy or xclip)");
}

// Reads keybindings and theme again and puts them in force, while skills and prompt templates are
// searched only for the counts in the closing note. Problems with bindings or theme are added as
// error notes before that note, and none of them stops the rest of the reload.
void reload(InteractiveApp& app) {
    LoadedKeybindings keybindings = load_app_keybindings(app.facts.config_folder);
    app.keybindings = std::move(keybindings.bindings);
    if (keybindings.warning) app.view.add_note(EntryKind::Error, *keybindings.warning);
    const std::size_t skills =
        discover_skills(app.facts.cwd, app.facts.config_folder, {}, false).size();
    // Counted as the prompts are expanded: with the same folders and switch.
    const std::size_t prompts =
        discover_prompt_templates(app.facts.cwd, app.facts.config_folder,
                                  app.facts.prompt_template_dirs, app.facts.no_prompt_templates)
            .size();
    // When the named theme does not load, this still brings a usable one, the built-in dark theme,
    // together with the message to show.
    AppTheme theme = load_app_theme(app.theme_name);
    app.theme = std::move(theme.theme);
    if (theme.problem) app.view.add_note(EntryKind::Error, *theme.problem);
    app.view.add_note(
        EntryKind::Info,
        fmt::format("Reloaded keybindings, skills ({}), prompts ({}), themes", skills, prompts));
}

}  // namespace

// Command rows come first, then the two tables of keys; the headings stay even if their tables
// give no rows.
std::string help_text(const Keybindings& keybindings) {
    std::string text = "Commands\n";
    for (const SlashCommandRow* command : help_command_rows())
        add_help_row(text, command->name(), help_command_text(*command, keybindings));
    text += "\nKeys\n";
    for (const auto& row : help_keys) add_help_key_row(text, keybindings, row);
    text += "\nExtra keys\n";
    for (const auto& row : extra_help_keys) add_help_key_row(text, keybindings, row);
    return text;
}

// Each section is a range of enum values, so an action added between the two ends of a range
// appears by itself, while one placed outside the ranges named here does not.
std::string hotkeys_text(const Keybindings& keybindings) {
    std::string text;
    std::vector<HotkeyRow> rows;
    add_action_rows(rows, app_action_rows, AppAction::Interrupt, AppAction::ScrollDown);
    // A second range for the same section: both are collected before the section is written, so
    // they appear under one title.
    add_action_rows(rows, app_action_rows, AppAction::SessionNew, AppAction::SessionResume);
    add_hotkey_section(text, keybindings, "Application", rows);
    // The vector is used again for the next section; without clearing it, the rows already written
    // would be repeated there.
    rows.clear();
    add_action_rows(rows, toolkit_action_rows, TuiAction::EditorCursorUp, TuiAction::InputTab);
    add_hotkey_section(text, keybindings, "Editor", rows);
    rows.clear();
    add_action_rows(rows, toolkit_action_rows, TuiAction::SelectUp, TuiAction::SelectCancel);
    add_hotkey_section(text, keybindings, "Lists", rows);
    rows.clear();
    add_action_rows(rows, app_action_rows, AppAction::SessionToggleNamedFilter,
                    AppAction::SessionDeleteNoninvasive);
    add_hotkey_section(text, keybindings, "Session picker", rows);
    rows.clear();
    add_action_rows(rows, app_action_rows, AppAction::ModelsSave, AppAction::ModelsReorderDown);
    add_hotkey_section(text, keybindings, "Scoped models", rows);
    rows.clear();
    add_action_rows(rows, app_action_rows, AppAction::TreeFoldOrUp,
                    AppAction::TreeFilterCycleBackward);
    add_hotkey_section(text, keybindings, "Session tree", rows);
    return text;
}

// Provider, model, thinking level, theme and tools show the state of the running app, including
// changes made in this session. The compaction switch alone comes from the settings as they are
// read now.
std::string settings_text(const InteractiveApp& app) {
    // Read without its warnings: they would land on the interactive screen.
    const Settings settings = read_settings(app.facts.cwd, app.facts.config_folder).settings;
    std::string tools;
    for (const auto& tool : app.models.agent_config().tools) {
        // A comma goes before each name but the first, so an empty text after the loop means there
        // are no tools.
        if (!tools.empty()) tools += ", ";
        tools += tool->name();
    }
    if (tools.empty()) tools = "(none)";
    return fmt::format(
        "Provider: {}\nModel: {}\nThinking: {}\nCompaction: {}\nTheme: {}\nTools: {}\n",
        app.models.model().provider, app.models.model().id,
        thinking_level_name(app.models.thinking_level()),
        settings.compaction.enabled ? "on" : "off", app.theme.name, tools);
}

void run_help_command(CommandCall& call) {
    open_panel(call.targets, "Help", help_text(call.app.keybindings));
}
void run_hotkeys_command(CommandCall& call) {
    open_panel(call.targets, "Hotkeys", hotkeys_text(call.app.keybindings));
}
void run_changelog_command(CommandCall& call) {
    open_panel(call.targets, "Changelog", changelog_text());
}
void run_settings_command(CommandCall& call) {
    open_panel(call.targets, "Settings", settings_text(call.app));
}
void run_theme_command(CommandCall& call) {
    // Without an argument the user picks from a list; with one, the named theme is applied
    // directly and no overlay opens.
    if (!call.arg) return open_theme_selector(call.targets);
    apply_theme(call.app, *call.arg);
}
void run_copy_command(CommandCall& call) { copy_last_answer(call.app); }
// The argument is passed on as it is, present or not.
void run_compact_command(CommandCall& call) { start_compaction(call.app, call.arg, false); }
void run_reload_command(CommandCall& call) { reload(call.app); }

}  // namespace moxel
