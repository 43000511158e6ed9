#include "config/src/mcp_servers_in_force.h"

#include "config/src/trusted_projects.h"

namespace moxel {

McpServersInForce mcp_servers_in_force(const LoadedSettings& loaded,
                                       const std::filesystem::path& cwd) {
    if (is_trusted_project(loaded.settings.trustedProjects, cwd))
        return {loaded.settings.mcpServers, {}, {}};
    // The global file's own entries, not the merged ones with the project's entries taken out:
    // a project entry that does not fit would have emptied the merged list.
    McpServersInForce in_force{loaded.global_mcp_servers, {}, {}};
    for (const std::string& name : loaded.project_mcp_servers) {
        if (in_force.servers.contains(name))
            in_force.unchanged.push_back(name);
        else
            in_force.left_out.push_back(name);
    }
    return in_force;
}

}  // namespace moxel
