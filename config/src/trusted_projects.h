#pragma once
// Whether code that came with a project (its plugins, its MCP server entries, its packages) may
// run: only when the user listed the folder, or one of its ancestors, in the global settings.
#include <filesystem>
#include <string>
#include <vector>

namespace moxel {

// Both sides are compared with links resolved, so a trusted folder reached through a link, or
// a listed path that is itself a link, still matches; "/a" never trusts "/ab".
bool is_trusted_project(const std::vector<std::string>& trusted_folders,
                        const std::filesystem::path& cwd);

}  // namespace moxel
