#pragma once
// The command names and descriptions that completion and the help panel show.
#include <span>
#include <string_view>

namespace moxel {

struct SlashCommandInfo {
    std::string_view name;
    std::string_view description;
};

// What completion offers, in its order.
std::span<const SlashCommandInfo> slash_commands();
// The shorter list of the help panel.
std::span<const SlashCommandInfo> help_commands();

}  // namespace moxel
