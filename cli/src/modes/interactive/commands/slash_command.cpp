/*
 * Turns a submitted line into a SlashCommand and carries it out. The line is trimmed and its first
 * word looked up in the command table; a line that matches no row becomes a prompt, after a try at
 * template expansion. Running a prompt starts a turn, while any other command goes to its row's
 * handler, whose quit flag is passed back to the caller.
 */
#include "cli/src/modes/interactive/commands/slash_command.h"

#include <cassert>
#include <utility>

#include "cli/src/modes/interactive/commands/slash_command_table.h"
#include "cli/src/modes/interactive/operations/turn.h"
#include "platform/src/unicode_space.h"
#include "skills/src/prompt_templates.h"
#include "tui/src/code_point.h"

namespace moxel {
namespace {

using Kind = SlashCommand::Kind;

// The length of the first word of a "/" line: up to the first white space.
std::size_t command_word_length(std::string_view line) {
    // Counted in bytes, so the result can cut the line directly: "/name my chat" gives 5. Bytes
    // that do not decode count as part of the word.
    std::size_t length = 0;
    while (length < line.size()) {
        std::size_t bytes = 0;
        const auto code_point = decode_code_point(line, length, bytes);
        if (code_point && is_unicode_space(*code_point)) break;
        length += bytes;
    }
    return length;
}

// `trimmed` lies in `line` when the caller gives its line away (a long paste is not copied).
SlashCommand prompt(std::string_view trimmed, const StartupFacts& facts, std::string* line) {
    auto expanded = expand_prompt_template(trimmed, facts.cwd, facts.config_folder,
                                           facts.prompt_template_dirs, facts.no_prompt_templates);
    if (expanded) return {Kind::Prompt, std::move(*expanded), std::nullopt};
    if (!line) return {Kind::Prompt, std::string(trimmed), std::nullopt};
    // The tail goes first, because erasing the front would shift the text and spoil the offset.
    // For "  hi " the start is 2 and the size 2: erase(4) leaves "  hi", erase(0, 2) leaves "hi".
    const auto start = static_cast<std::size_t>(trimmed.data() - line->data());
    line->erase(start + trimmed.size());
    line->erase(0, start);
    return {Kind::Prompt, std::move(*line), std::nullopt};
}

SlashCommand parse_line(std::string_view text, const StartupFacts& facts, std::string* line) {
    const std::string_view trimmed = trim_unicode_space(text);
    if (trimmed.empty()) return {Kind::Empty, {}, std::nullopt};
    if (!trimmed.starts_with('/')) return prompt(trimmed, facts, line);
    const std::size_t word_length = command_word_length(trimmed);
    // The whole word must match, so "/models" does not find "/model" and goes on as a prompt.
    const SlashCommandRow* row = find_slash_command(trimmed.substr(0, word_length));
    if (!row) return prompt(trimmed, facts, line);
    const std::string_view rest = trim_unicode_space(trimmed.substr(word_length));
    std::optional<std::string> arg;
    if (!rest.empty()) arg = std::string(rest);
    return {row->kind, {}, std::move(arg)};
}

}  // namespace

SlashCommand parse_slash_command(std::string_view text, const StartupFacts& facts) {
    return parse_line(text, facts, nullptr);
}

// The view is made from `text` itself, as prompt() needs in order to work out offsets in the
// buffer.
SlashCommand parse_slash_command(std::string&& text, const StartupFacts& facts) {
    return parse_line(text, facts, &text);
}

SlashOutcome run_slash_command(InteractiveApp& app, KeyTargets& targets, SlashCommand command) {
    if (command.kind == Kind::Empty) return {};
    if (command.kind == Kind::Prompt) {
        start_turn(app, std::move(command.text));
        return {};
    }
    // Every kind other than the two handled above has a row; the assert relies on that.
    const SlashCommandRow* row = slash_command_row(command.kind);
    assert(row);
    CommandCall call{app, targets, std::move(command.arg)};
    row->run(call);
    return {call.quit, 0};
}

bool is_app_command_line(std::string_view line) {
    const std::string_view trimmed = trim_unicode_space(line);
    // An empty line gives an empty word, which finds no row.
    return find_slash_command(trimmed.substr(0, command_word_length(trimmed))) != nullptr;
}

}  // namespace moxel
