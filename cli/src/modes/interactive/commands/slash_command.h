#pragma once
// A submitted line is a slash command or a prompt for the model. Unknown "/" words are prompts
// (after prompt-template expansion) and go to the model as typed; no message reports them.
#include <optional>
#include <string>
#include <string_view>

#include "cli/src/modes/interactive/app.h"
#include "cli/src/modes/interactive/key_targets.h"

namespace moxel {

struct SlashCommand {
    // Empty and Prompt are what a line is when it names no command; every other kind has its row
    // in the command table (slash_command_table.h).
    enum class Kind {
        Empty,
        Prompt,
        Quit,
        Help,
        Model,  // no argument: the model picker
        Theme,  // no argument: the theme picker
        New,
        Compact,
        Resume,
        Tree,
        Thinking,
        Login,
        Logout,
        Session,
        Copy,
        Name,
        Export,
        Changelog,
        Hotkeys,
        Settings,
        ScopedModels,
        Import,
        Share,
        Fork,
        Clone,
        Reload,
    };
    Kind kind = Kind::Empty;
    std::string text;                // Prompt: the expanded text
    std::optional<std::string> arg;  // the trimmed rest of the line; absent when empty
};

SlashCommand parse_slash_command(std::string_view text, const StartupFacts& facts);
// The same for a line given away: a prompt is the line itself, trimmed in place.
SlashCommand parse_slash_command(std::string&& text, const StartupFacts& facts);

struct SlashOutcome {
    bool quit = false;
    int exit_code = 0;
};

SlashOutcome run_slash_command(InteractiveApp& app, KeyTargets& targets, SlashCommand command);

// Whether the first word of `line` (after leading white space) names one of the application's
// own commands, spelt exactly as the command table spells it, aliases included. Prompt templates
// are not commands.
bool is_app_command_line(std::string_view line);

// What a command's handler is given.
struct CommandCall {
    InteractiveApp& app;
    KeyTargets& targets;
    std::optional<std::string> arg;
    bool quit = false;  // set by the handler of /quit
};

}  // namespace moxel
