#pragma once
// Plugin tools and MCP tools, after the built-in ones.
#include <filesystem>
#include <vector>

#include "agent/src/tool.h"
#include "cli/src/args.h"
#include "cli/src/tools/builtin_tool_set.h"
#include "config/src/settings.h"
#include "tool-sources/src/packages/resource_dirs.h"

namespace moxel {

std::vector<ToolPtr> load_extension_tools(const CliArgs& args, const std::filesystem::path& cwd,
                                          const std::filesystem::path& config_folder, const Settings& settings,
                                          const PackageResourceDirs& packages,
                                          const std::vector<BuiltinToolEntry>& builtins);

}  // namespace moxel
