/*
 * Keeps two constant tables of command names and descriptions, one for completion and one for the
 * help panel, and lends them out as spans. The tables have static storage, so a span stays valid
 * for the whole run and nothing is copied.
 */
#include "cli/src/modes/interactive/slash_command_table.h"

#include <array>

namespace moxel {
namespace {

// The size is written out: a row too many does not compile, while a row too few leaves an empty
// one at the end. Change the number together with the rows.
constexpr std::array<SlashCommandInfo, 21> completion_rows{{
    {"/settings", "Open settings menu"},
    {"/model", "Select model (opens selector UI)"},
    {"/scoped-models", "Enable/disable models for Ctrl+P cycling"},
    {"/export", "Export session (HTML default, or specify path: .html/.jsonl)"},
    {"/import", "Import and resume a session from a JSONL file"},
    {"/share", "Share session as a secret GitHub gist"},
    {"/copy", "Copy last agent message to clipboard"},
    {"/name", "Set session display name"},
    {"/session", "Show session info and stats"},
    {"/changelog", "Show changelog entries"},
    {"/hotkeys", "Show all keyboard shortcuts"},
    {"/fork", "Create a new fork from a previous user message"},
    {"/clone", "Duplicate the current session at the current position"},
    {"/tree", "Navigate session tree (switch branches)"},
    {"/login", "Configure provider authentication"},
    {"/logout", "Remove provider authentication"},
    {"/new", "Start a new session"},
    {"/compact", "Manually compact the session context"},
    {"/resume", "Resume a different session"},
    {"/reload", "Reload keybindings, extensions, skills, prompts, and themes"},
    {"/quit", "Quit Moxel"},
}};

// Not a plain subset of the rows above: "/help", "/theme" and "/thinking" stand only here, and
// shared commands have their own wording.
constexpr std::array<SlashCommandInfo, 10> help_rows{{
    {"/help", "show this help (commands and keybindings)"},
    {"/new", "reset the conversation, starting a fresh session"},
    {"/compact", "summarize earlier history into a compact note"},
    {"/model", "switch model (no arg opens a picker)"},
    {"/theme", "switch theme (no arg opens a picker)"},
    {"/thinking", "pick the thinking level"},
    {"/resume", "pick a recent session to resume"},
    {"/tree", "show the session entry tree"},
    {"/login", "OAuth login hint (anthropic)"},
    {"/quit", "exit (also the app.exit key on an empty line)"},
}};

}  // namespace

std::span<const SlashCommandInfo> slash_commands() { return completion_rows; }
std::span<const SlashCommandInfo> help_commands() { return help_rows; }

}  // namespace moxel
