#pragma once
// Plugin tools and MCP tools, after the built-in ones.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "agent/src/tool.h"
#include "cli/src/args.h"
#include "config/src/settings.h"
#include "platform/src/cancel.h"
#include "tool-sources/src/packages/resource_dirs.h"
#include "tools/src/builtin_tool_set.h"

namespace moxel {

struct ExtensionSources {
    const CliArgs& args;
    std::filesystem::path cwd;
    std::filesystem::path config_folder;
    const LoadedSettings& settings;
    const PackageResourceDirs& packages;
    // Cancelled when the run stops: MCP servers still starting are ended at once.
    const CancelToken* stop = nullptr;
};

// The plugin tools (the project's and the user's plugin folders unless --no-extensions, the
// packages' plugin folders, each --extension folder), then the tools of the MCP servers in force
// (mcp_servers_in_force) in name order. Code that came with the project (its plugin folder, the
// packages it declares, MCP entries its settings file sets) runs only in a trusted project;
// otherwise it is skipped with one warning, and one more for each of the user's servers that
// the project would change, which then starts as the user defined it. A tool whose name is taken by
// an earlier one, built-in tools included, is dropped with a warning naming both. A server whose
// start takes more than a moment is named on stderr while it is waited for.
std::vector<ToolPtr> load_extension_tools(const ExtensionSources& sources,
                                          const std::vector<BuiltinToolEntry>& builtins);

}  // namespace moxel
