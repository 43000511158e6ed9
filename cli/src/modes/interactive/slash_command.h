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
    enum class Kind {
        Empty,
        Quit,
        Prompt,
        Help,
        ModelSelector,
        SetModel,
        ThemeSelector,
        SetTheme,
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

SlashCommand parse_slash_command(std::string_view text, const InteractiveApp& app);

struct SlashOutcome {
    bool quit = false;
    int exit_code = 0;
};

SlashOutcome run_slash_command(InteractiveApp& app, KeyTargets& targets,
                               const SlashCommand& command);

// The commands of each group, run by `run_slash_command`.
void run_app_command(InteractiveApp& app, KeyTargets& targets, const SlashCommand& command);
void run_session_command(InteractiveApp& app, KeyTargets& targets, const SlashCommand& command);
void run_model_command(InteractiveApp& app, KeyTargets& targets, const SlashCommand& command);

}  // namespace moxel
