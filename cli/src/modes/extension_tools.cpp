#include "cli/src/modes/extension_tools.h"

namespace moxel {

std::vector<ToolPtr> load_extension_tools(const CliArgs&, const std::filesystem::path&, const std::filesystem::path&,
                                          const Settings&, const PackageResourceDirs&,
                                          const std::vector<BuiltinToolEntry>&) {
    // Plugin folders and MCP servers join here with the plugin and MCP client.
    return {};
}

}  // namespace moxel
