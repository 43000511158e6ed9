/*
 * Holds the completion rows as one fixed list, shared by all callers through a const reference.
 */
#include "cli/src/modes/interactive/slash_command_list.h"

namespace moxel {

// The parser keeps its own table of words, so a row added here does not make a command work. The
// aliases and "/help", "/theme" and "/thinking" are accepted there but have no row here.
const std::vector<SlashCommandRow>& slash_command_rows() {
    // Built on the first call and kept until the program ends, so references to it stay valid
    // between calls.
    static const std::vector<SlashCommandRow> rows = {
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
    };
    return rows;
}

}  // namespace moxel
