#pragma once
// The application's own slash commands, one row each: its kind, the words that name it, what the
// completion popup and the help panel say of it, and its handler. Parsing, completion and /help
// all read this table, so a command is one row and one handler.
#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "cli/src/modes/interactive/commands/slash_command.h"

namespace moxel {

struct SlashCommandRow {
    SlashCommand::Kind kind;
    std::array<std::string_view, 3> words;  // the name, then its aliases; unused ones empty
    std::string_view description;           // in the completion popup; empty: not offered
    int help_place;                         // its place in the help panel from 1; 0: not there
    std::string_view help;                  // its text in the help panel
    void (*run)(CommandCall& call);

    std::string_view name() const { return words[0]; }
};

// Every command; the ones the completion popup offers come first, in its order.
std::span<const SlashCommandRow> slash_command_rows();

// The row that `word` names exactly, aliases included; null when none does.
const SlashCommandRow* find_slash_command(std::string_view word);

// The row of a command kind; null for Empty and Prompt.
const SlashCommandRow* slash_command_row(SlashCommand::Kind kind);

// The rows of the help panel, in its order.
std::vector<const SlashCommandRow*> help_command_rows();

}  // namespace moxel
