#pragma once
// The slash commands that completion offers, with the descriptions shown beside them, in the
// order the popup lists them.
#include <string_view>
#include <vector>

namespace moxel {

struct SlashCommandRow {
    std::string_view name;  // with its "/"
    std::string_view description;
};

const std::vector<SlashCommandRow>& slash_command_rows();

}  // namespace moxel
