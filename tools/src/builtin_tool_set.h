#pragma once
// The seven built-in tools with their prompt summaries and default switches.
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "agent/src/tool.h"
#include "ai/src/model_handle.h"

namespace moxel {

struct BuiltinToolEntry {
    ToolPtr tool;
    std::string summary;  // the line of the system prompt's tool list
    bool enabled_by_default = false;
};

// With `disabled` no tool is built. Otherwise an entry is kept when the allow set holds its name
// (or, without an allow set, when it is on by default) and the deny set does not.
std::vector<BuiltinToolEntry> builtin_tool_set(const std::filesystem::path& cwd,
                                               const std::optional<std::set<std::string>>& allow,
                                               const std::optional<std::set<std::string>>& deny,
                                               bool disabled, ModelHandle current_model);

}  // namespace moxel
