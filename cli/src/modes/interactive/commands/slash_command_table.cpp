/*
 * Holds the application's slash commands in one constant array and answers lookups in it by word,
 * by kind and by place in the help panel. The lookups hand out pointers into that array, which
 * lives as long as the program, so callers may keep them and never free them. The order of the
 * rows matters to the completion popup, while the help panel is sorted by its own numbers.
 */
#include "cli/src/modes/interactive/commands/slash_command_table.h"

#include <algorithm>

#include "cli/src/modes/interactive/commands/slash_command_handlers.h"

namespace moxel {
namespace {

using Kind = SlashCommand::Kind;

// Only raises the flag; run_slash_command copies it into its outcome, and the caller of that does
// the quitting.
void run_quit_command(CommandCall& call) { call.quit = true; }

// The completion popup's commands first, in its order; then those it does not offer.
constexpr SlashCommandRow rows[] = {
    {Kind::Settings, {"/settings"}, "Open settings menu", 0, {}, run_settings_command},
    {Kind::Model,
     {"/model"},
     "Select model (opens selector UI)",
     4,
     "switch model (no arg opens a picker)",
     run_model_command},
    {Kind::ScopedModels,
     {"/scoped-models"},
     "Enable/disable models for Ctrl+P cycling",
     0,
     {},
     run_scoped_models_command},
    {Kind::Export,
     {"/export"},
     "Export session (HTML default, or specify path: .html/.jsonl)",
     0,
     {},
     run_export_command},
    {Kind::Import,
     {"/import"},
     "Import and resume a session from a JSONL file",
     0,
     {},
     run_import_command},
    {Kind::Share, {"/share"}, "Share session as a secret GitHub gist", 0, {}, run_share_command},
    {Kind::Copy, {"/copy"}, "Copy last agent message to clipboard", 0, {}, run_copy_command},
    {Kind::Name, {"/name"}, "Set session display name", 0, {}, run_name_command},
    {Kind::Session, {"/session"}, "Show session info and stats", 0, {}, run_session_info_command},
    {Kind::Changelog, {"/changelog"}, "Show changelog entries", 0, {}, run_changelog_command},
    {Kind::Hotkeys, {"/hotkeys"}, "Show all keyboard shortcuts", 0, {}, run_hotkeys_command},
    {Kind::Fork,
     {"/fork"},
     "Create a new fork from a previous user message",
     0,
     {},
     run_fork_command},
    {Kind::Clone,
     {"/clone"},
     "Duplicate the current session at the current position",
     0,
     {},
     run_clone_command},
    {Kind::Tree,
     {"/tree"},
     "Navigate session tree (switch branches)",
     8,
     "show the session entry tree",
     run_tree_command},
    {Kind::Login,
     {"/login"},
     "Configure provider authentication",
     9,
     "OAuth login hint (anthropic)",
     run_login_command},
    {Kind::Logout, {"/logout"}, "Remove provider authentication", 0, {}, run_logout_command},
    {Kind::New,
     {"/new"},
     "Start a new session",
     2,
     "reset the conversation, starting a fresh session",
     run_new_command},
    {Kind::Compact,
     {"/compact"},
     "Manually compact the session context",
     3,
     "summarize earlier history into a compact note",
     run_compact_command},
    {Kind::Resume,
     {"/resume"},
     "Resume a different session",
     7,
     "pick a recent session to resume",
     run_resume_command},
    {Kind::Reload,
     {"/reload"},
     "Reload keybindings, extensions, skills, prompts, and themes",
     0,
     {},
     run_reload_command},
    {Kind::Quit,
     {"/quit", "/exit", "/q"},
     "Quit Moxel",
     10,
     "exit",  // the help panel adds the key that quits as well
     run_quit_command},
    {Kind::Help,
     {"/help", "/?"},
     {},
     1,
     "show this help (commands and keybindings)",
     run_help_command},
    {Kind::Theme, {"/theme"}, {}, 5, "switch theme (no arg opens a picker)", run_theme_command},
    {Kind::Thinking, {"/thinking"}, {}, 6, "pick the thinking level", run_thinking_command},
};

}  // namespace

// A view of the array itself, with nothing copied, including the rows that have no description and
// so are not offered in the popup.
std::span<const SlashCommandRow> slash_command_rows() { return rows; }

// Compares the word with each row's name and aliases, case included: "/q" gives the row of /quit,
// "/Q" gives null. The slash is part of the word.
const SlashCommandRow* find_slash_command(std::string_view word) {
    // Unused places in `words` are empty strings, so an empty word would otherwise match the first
    // row that has one, /settings.
    if (word.empty()) return nullptr;
    for (const auto& row : rows)
        if (std::find(row.words.begin(), row.words.end(), word) != row.words.end()) return &row;
    return nullptr;
}

// Finds the first row of the kind, so a kind must have one row only; a second would be reached by
// its words but run the first row's handler.
const SlashCommandRow* slash_command_row(SlashCommand::Kind kind) {
    for (const auto& row : rows)
        if (row.kind == kind) return &row;
    // Empty and Prompt end here, and so would a new kind that was given no row.
    return nullptr;
}

// Picks the rows with a place in the help panel and sorts pointers to them; the array keeps its
// own order.
std::vector<const SlashCommandRow*> help_command_rows() {
    std::vector<const SlashCommandRow*> listed;
    for (const auto& row : rows)
        if (row.help_place > 0) listed.push_back(&row);
    // The places in use run from 1 for /help to 10 for /quit with no repeats. Keep them distinct:
    // std::sort promises no order between equal ones.
    std::sort(listed.begin(), listed.end(),
              [](const auto* a, const auto* b) { return a->help_place < b->help_place; });
    return listed;
}

}  // namespace moxel
