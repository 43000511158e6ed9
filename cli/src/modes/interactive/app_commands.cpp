/*
 * Carries out slash commands that act on the app as a whole: text panels, themes, copying,
 * compaction and reloading. run_app_command chooses by the command's kind; the action then puts an
 * overlay into the key targets, or works on the app and reports with a note or notice. Panel texts
 * are built once, when the command runs, so an open panel keeps showing what held at that moment.
 * Copying reads the agent under its lock and therefore needs an idle app.
 */
#include "cli/src/modes/interactive/app_commands.h"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "cli/src/changelog.h"
#include "cli/src/modes/interactive/app_event.h"
#include "cli/src/modes/interactive/background_work.h"
#include "cli/src/modes/interactive/clipboard.h"
#include "cli/src/modes/interactive/slash_command.h"
#include "cli/src/modes/interactive/slash_command_table.h"
#include "config/src/settings.h"
#include "platform/src/unicode_space.h"
#include "skills/src/prompt_templates.h"
#include "skills/src/skills.h"

namespace moxel {
namespace {

using Kind = SlashCommand::Kind;

// The action is the id that the keybindings are searched by; the label is the text shown beside
// the keys found.
struct HelpKey {
    std::string_view action;
    std::string_view label;
};

// The order here is the order of the rows in the panel. The array's size is part of its type, so
// adding a row means raising the count too.
constexpr std::array<HelpKey, 12> help_keys{{
    {"tui.input.submit", "submit / accept completion"},
    {"tui.input.tab", "autocomplete (commands or file paths)"},
    {"app.message.followUp", "insert a newline"},
    {"app.clear", "abort the running turn / clear the input"},
    {"app.exit", "quit (empty input)"},
    {"app.interrupt", "cancel an overlay / completion"},
    {"app.model.cycleForward", "next model"},
    {"app.model.cycleBackward", "previous model"},
    {"app.model.select", "open the model picker"},
    {"app.thinking.cycle", "cycle the thinking level"},
    {"app.scroll.up", "scroll the transcript up"},
    {"app.scroll.down", "scroll the transcript down"},
}};

// Two blanks, the first text padded to 14 characters (a longer one is not cut and gets no
// blank), the second text.
void add_help_row(std::string& text, std::string_view first, std::string_view second) {
    // A first text of 5 characters gets 9 blanks after it, so the second text starts 16 characters
    // into the line.
    text += fmt::format("  {:<14}{}\n", first, second);
}

void open_panel(KeyTargets& targets, std::string title, std::string text) {
    // The overlay is built in place and replaces the one that was open, if there was one.
    targets.overlay.emplace(std::in_place_type<InfoPanelState>, std::move(title), std::move(text));
}

void open_theme_selector(KeyTargets& targets) {
    // The first text of each item and its second are the same here; the choice is limited to these
    // two themes.
    std::vector<SelectorItem> items;
    items.emplace_back("dark", "dark");
    items.emplace_back("light", "light");
    targets.overlay.emplace(std::in_place_type<SelectorState>, SelectorKind::Theme, "Select theme",
                            std::move(items));
}

void copy_last_answer(InteractiveApp& app) {
    // Declared outside the block so that the answer outlives the lock: the lock is released before
    // the clipboard program runs, which can take a while.
    std::optional<std::string> answer;
    {
        const auto& slot = app.conversation.agent();
        std::lock_guard lock(slot->agent_mutex);  // idle: no run holds it
        answer = slot->agent.last_assistant_text();
    }
    // An answer of nothing but white space counts as none, so the clipboard keeps what it held.
    if (!answer || trim_unicode_space(*answer).empty()) {
        add_note(app, EntryKind::Error, "No agent messages to copy yet.");
        return;
    }
    if (copy_to_clipboard(*answer)) {
        add_note(app, EntryKind::Info, "Copied last agent message to clipboard");
        return;
    }
    add_note(app, EntryKind::Error,
             "could not copy: no clipboard backend (install wl-copy or xclip)");
}

void reload(InteractiveApp& app) {
    app.keybindings = load_keybindings(app.config_folder).bindings;
    // Searched only for the number in the note; the skills found are dropped again.
    const std::size_t skills = discover_skills(app.cwd, app.config_folder, {}, false).size();
    // Counted as the prompts are expanded: with the same folders and switch.
    const std::size_t prompts =
        discover_prompt_templates(app.cwd, app.config_folder, app.prompt_template_dirs,
                                  app.no_prompt_templates)
            .size();
    app.theme = load_app_theme(app.theme_name);
    add_note(
        app, EntryKind::Info,
        fmt::format("Reloaded keybindings, skills ({}), prompts ({}), themes", skills, prompts));
}

}  // namespace

// Keys come from the bindings passed in, so the panel shows the user's own choice and leaves out
// actions without a key.
std::string help_text(const Keybindings& keybindings) {
    std::string text = "Commands\n";
    for (const auto& command : help_commands())
        add_help_row(text, command.name, command.description);
    text += "\nKeys\n";
    for (const auto& row : help_keys) {
        const auto* keys = keybindings.keys(row.action);
        // An action missing from the bindings and one with an empty list of keys are treated
        // alike: no row.
        if (!keys || keys->empty()) continue;
        std::string joined;
        // The separator goes before each key but the first: "up" and "k" become "up / k".
        for (const auto& key : *keys) joined += (joined.empty() ? "" : " / ") + key;
        add_help_row(text, joined, row.label);
    }
    text += "\nExtra keys\n";
    // Fixed text, with the blanks counted by hand to match add_help_row: "ctrl+o" has 6 characters
    // and 8 blanks after it, 14 together.
    text += "  ctrl+o        expand/collapse the latest tool result\n";
    text +=
        "  tab           open the autocomplete popup (\u2191\u2193 move \u00b7 tab/enter accept)\n";
    return text;
}

// Model, thinking level, theme and tools are taken from the running app, so changes made during
// the session show; only the compaction switch is read from the settings again.
std::string settings_text(const InteractiveApp& app) {
    // Read without its warnings: they would land on the interactive screen.
    const Settings settings = read_settings(app.cwd, app.config_folder).settings;
    std::string tools;
    for (const auto& tool : app.agent_config.tools) {
        if (!tools.empty()) tools += ", ";
        tools += tool->name();
    }
    if (tools.empty()) tools = "(none)";
    return fmt::format(
        "Provider: {}\nModel: {}\nThinking: {}\nCompaction: {}\nTheme: {}\nTools: {}\n",
        app.model.provider, app.model.id, thinking_level_name(app.thinking_level),
        settings.compaction.enabled ? "on" : "off", app.theme.name, tools);
}

// The new theme is loaded fully before the old one is replaced, so a name that fails to load
// leaves the screen as it was and shows the loader's message.
void apply_theme(InteractiveApp& app, std::string_view name) {
    auto theme = load_theme(std::string(name));
    if (!theme) {
        add_note(app, EntryKind::Error, theme.error().message);
        return;
    }
    app.theme = std::move(*theme);
    set_notice(app, "theme: " + app.theme.name);
}

// Help and Hotkeys open the same text under different titles. A kind not listed here falls to the
// default and changes nothing.
void run_app_command(InteractiveApp& app, KeyTargets& targets, const SlashCommand& command) {
    switch (command.kind) {
        case Kind::Help:
            return open_panel(targets, "Help", help_text(app.keybindings));
        case Kind::Hotkeys:
            return open_panel(targets, "Hotkeys", help_text(app.keybindings));
        case Kind::Changelog:
            return open_panel(targets, "Changelog", changelog_text());
        case Kind::Settings:
            return open_panel(targets, "Settings", settings_text(app));
        case Kind::ThemeSelector:
            return open_theme_selector(targets);
        case Kind::SetTheme:
            return apply_theme(app, command.arg.value_or(""));
        case Kind::Copy:
            return copy_last_answer(app);
        case Kind::Compact:
            return start_compaction(app, command.arg, false);
        case Kind::Reload:
            return reload(app);
        default:
            return;
    }
}

}  // namespace moxel
