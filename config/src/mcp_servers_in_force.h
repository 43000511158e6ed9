#pragma once
// Which MCP servers run in a folder. A server is code: a project that is not trusted may neither
// add one nor change one of the user's (its command, arguments or environment), and the user's
// servers run there as the global settings define them.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "config/src/settings.h"

namespace moxel {

struct McpServersInForce {
    std::map<std::string, McpServerConfig> servers;
    // In a project that is not trusted, by name: the servers only the project defines, left out,
    // and the user's servers that the project changes, run without the change.
    std::vector<std::string> left_out;
    std::vector<std::string> unchanged;
};

// The merged servers in a trusted project (see is_trusted_project), else the global file's own.
McpServersInForce mcp_servers_in_force(const LoadedSettings& loaded,
                                       const std::filesystem::path& cwd);

}  // namespace moxel
