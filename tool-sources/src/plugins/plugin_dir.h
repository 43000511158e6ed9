#pragma once
// Finding plugin tools in a folder: every executable regular file that describes itself.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "agent/src/tool.h"
#include "tool-sources/src/plugins/plugin_tool.h"

namespace moxel {

// "describe" may take this long and print this much; a plugin that takes more is skipped, so
// that one broken plugin cannot hold up the start.
inline constexpr std::chrono::milliseconds kPluginDescribeTimeLimit{10'000};
inline constexpr std::size_t kPluginDescribeOutputCap = std::size_t{1} << 20;

// Runs `path describe` and builds the tool from the JSON object it prints; nothing when the
// plugin cannot be run, fails, prints no JSON object with a non-empty string "name", or gives a
// name that is no valid tool name (the last with a warning).
std::shared_ptr<PluginTool> describe_plugin(
    const std::filesystem::path& path,
    std::chrono::milliseconds time_limit = kPluginDescribeTimeLimit);

// Appends a PluginTool for each plugin in `folder` (in the byte order of the file names)
// whose name is not yet in `taken_names`, and adds its name there; a plugin whose name is taken
// goes to `on_taken` (when given) before it is dropped. A folder that cannot be listed adds
// nothing; never fails.
void load_plugin_dir(const std::filesystem::path& folder, std::vector<ToolPtr>& tools,
                     std::set<std::string>& taken_names,
                     const std::function<void(const PluginTool&)>& on_taken = {});

}  // namespace moxel
