/*
 * Sorts a submitted line into nothing, a command or a prompt, and then carries it out. Parsing
 * trims the line, cuts off its first word and looks that word up in a fixed table; what is not
 * found there goes through template expansion and becomes a prompt. Running starts a turn for a
 * prompt, hands most commands to one of three group functions, and tells the caller to quit
 * through the returned outcome.
 */
#include "cli/src/modes/interactive/slash_command.h"

#include <array>
#include <utility>

#include "cli/src/modes/interactive/turn.h"
#include "platform/src/unicode_space.h"
#include "skills/src/prompt_templates.h"
#include "tui/src/code_point.h"

namespace moxel {
namespace {

using Kind = SlashCommand::Kind;

// The command words in the order they are compared. The aliases come right after their command.
constexpr std::array<std::pair<std::string_view, Kind>, 27> command_words{{
    {"/quit", Kind::Quit},
    {"/exit", Kind::Quit},
    {"/q", Kind::Quit},
    {"/new", Kind::New},
    {"/compact", Kind::Compact},
    {"/help", Kind::Help},
    {"/?", Kind::Help},
    {"/model", Kind::SetModel},
    {"/theme", Kind::SetTheme},
    {"/resume", Kind::Resume},
    {"/tree", Kind::Tree},
    {"/thinking", Kind::Thinking},
    {"/login", Kind::Login},
    {"/logout", Kind::Logout},
    {"/session", Kind::Session},
    {"/copy", Kind::Copy},
    {"/name", Kind::Name},
    {"/export", Kind::Export},
    {"/changelog", Kind::Changelog},
    {"/hotkeys", Kind::Hotkeys},
    {"/settings", Kind::Settings},
    {"/scoped-models", Kind::ScopedModels},
    {"/import", Kind::Import},
    {"/share", Kind::Share},
    {"/fork", Kind::Fork},
    {"/clone", Kind::Clone},
    {"/reload", Kind::Reload},
}};

// The length of the first word of a "/" line: up to the first white space.
std::size_t command_word_length(std::string_view line) {
    // A byte offset, moved on by whole code points: "/name my chat" gives 5.
    std::size_t length = 0;
    while (length < line.size()) {
        std::size_t bytes = 0;
        const auto code_point = decode_code_point(line, length, bytes);
        // Bytes that do not decode to a code point count as part of the word.
        if (code_point && is_unicode_space(*code_point)) break;
        length += bytes;
    }
    return length;
}

SlashCommand prompt(std::string_view trimmed, const InteractiveApp& app) {
    auto expanded = expand_prompt_template(trimmed, app.cwd, app.config_folder,
                                           app.prompt_template_dirs, app.no_prompt_templates);
    // Without an expansion the trimmed line itself is the prompt.
    return {Kind::Prompt, expanded ? std::move(*expanded) : std::string(trimmed), std::nullopt};
}

}  // namespace

SlashCommand parse_slash_command(std::string_view text, const InteractiveApp& app) {
    const std::string_view trimmed = trim_unicode_space(text);
    if (trimmed.empty()) return {Kind::Empty, {}, std::nullopt};
    if (!trimmed.starts_with('/')) return prompt(trimmed, app);
    const std::size_t word_length = command_word_length(trimmed);
    const std::string_view word = trimmed.substr(0, word_length);
    const std::string_view rest = trim_unicode_space(trimmed.substr(word_length));
    for (const auto& [name, kind] : command_words) {
        // The whole word must match, case included: "/models" and "/Model" miss "/model" and end
        // up as prompts.
        if (word != name) continue;
        std::optional<std::string> arg;
        if (!rest.empty()) arg = std::string(rest);
        // The bare word asks for the picker: "/model" gives ModelSelector, while "/model x" stays
        // SetModel with "x" as its argument.
        if (kind == Kind::SetModel && !arg) return {Kind::ModelSelector, {}, std::nullopt};
        if (kind == Kind::SetTheme && !arg) return {Kind::ThemeSelector, {}, std::nullopt};
        return {kind, {}, std::move(arg)};
    }
    return prompt(trimmed, app);
}

SlashOutcome run_slash_command(InteractiveApp& app, KeyTargets& targets,
                               const SlashCommand& command) {
    // There is no default label, so compilers that check enum switches can warn when a new Kind is
    // not handled here.
    switch (command.kind) {
        case Kind::Empty:
            return {};
        case Kind::Quit:
            return {true, 0};
        case Kind::Prompt:
            start_turn(app, command.text);
            return {};
        case Kind::New:
        case Kind::Resume:
        case Kind::Tree:
        case Kind::Session:
        case Kind::Name:
        case Kind::Export:
        case Kind::Import:
        case Kind::Share:
        case Kind::Fork:
        case Kind::Clone:
            run_session_command(app, targets, command);
            return {};
        case Kind::ModelSelector:
        case Kind::SetModel:
        case Kind::Thinking:
        case Kind::Login:
        case Kind::Logout:
        case Kind::ScopedModels:
            run_model_command(app, targets, command);
            return {};
        case Kind::Help:
        case Kind::ThemeSelector:
        case Kind::SetTheme:
        case Kind::Compact:
        case Kind::Copy:
        case Kind::Changelog:
        case Kind::Hotkeys:
        case Kind::Settings:
        case Kind::Reload:
            run_app_command(app, targets, command);
            return {};
    }
    return {};
}

}  // namespace moxel
