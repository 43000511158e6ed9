#include "cli/src/modes/interactive/slash_command.h"

#include "cli/src/modes/interactive/turn.h"
#include "platform/src/unicode_space.h"
#include "skills/src/prompt_templates.h"
#include "tui/src/code_point.h"

namespace moxel {
namespace {

// The first word of a "/" line: up to the first white space.
std::string_view command_word(std::string_view line) {
    std::size_t length = 0;
    while (length < line.size()) {
        std::size_t bytes = 0;
        const auto code_point = decode_code_point(line, length, bytes);
        if (code_point && is_unicode_space(*code_point)) break;
        length += bytes;
    }
    return line.substr(0, length);
}

SlashCommand prompt(std::string_view trimmed, const InteractiveApp& app) {
    auto expanded = expand_prompt_template(trimmed, app.cwd, app.config_folder,
                                           app.prompt_template_dirs, app.no_prompt_templates);
    return {SlashCommand::Kind::Prompt, expanded ? std::move(*expanded) : std::string(trimmed)};
}

}  // namespace

SlashCommand parse_slash_command(std::string_view text, const InteractiveApp& app) {
    const std::string_view trimmed = trim_unicode_space(text);
    if (trimmed.empty()) return {SlashCommand::Kind::Empty, {}};
    if (!trimmed.starts_with('/')) return prompt(trimmed, app);
    const std::string_view word = command_word(trimmed);
    if (word == "/quit" || word == "/exit" || word == "/q") return {SlashCommand::Kind::Quit, {}};
    return prompt(trimmed, app);
}

SlashOutcome run_slash_command(InteractiveApp& app, SlashCommand command) {
    switch (command.kind) {
        case SlashCommand::Kind::Empty:
            break;
        case SlashCommand::Kind::Quit:
            return {true, 0};
        case SlashCommand::Kind::Prompt:
            start_turn(app, std::move(command.text));
            break;
    }
    return {};
}

}  // namespace moxel
