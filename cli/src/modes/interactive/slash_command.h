#pragma once
// A submitted line is a slash command or a prompt for the model. Only the commands that end the
// app are known so far; every other line, "/" words included, is a prompt (after prompt-template
// expansion) and goes to the model as typed.
#include <optional>
#include <string>
#include <string_view>

#include "cli/src/modes/interactive/app.h"

namespace moxel {

struct SlashCommand {
    enum class Kind { Empty, Quit, Prompt };
    Kind kind = Kind::Empty;
    std::string text;  // Prompt: the expanded text
};

SlashCommand parse_slash_command(std::string_view text, const InteractiveApp& app);

struct SlashOutcome {
    bool quit = false;
    int exit_code = 0;
};

SlashOutcome run_slash_command(InteractiveApp& app, SlashCommand command);

}  // namespace moxel
