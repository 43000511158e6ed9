/*
 * Gathers the tools of plugin folders and MCP servers into one list, in that order, and settles
 * name clashes among them and with the built-in tools. It first decides whether code that came
 * with the project may run, then lists the folders, loads them in turn, and starts the servers
 * last. One record of taken names runs through all these steps: the earlier source keeps a name
 * and the later tool is dropped. A skipped source or dropped tool gives a line on stderr, and
 * loading goes on.
 */
#include "cli/src/modes/extension_tools.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <map>

#include "cli/src/modes/output.h"
#include "config/src/mcp_servers_in_force.h"
#include "config/src/trusted_projects.h"
#include "tool-sources/src/mcp/mcp_servers.h"
#include "tool-sources/src/plugins/plugin_dir.h"

namespace moxel {
namespace {

namespace fs = std::filesystem;

void warn_line(const std::string& text) {
    const std::string line = text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// A missing or unreadable folder sets the error code instead of throwing and counts as empty. The
// default-constructed iterator is the end, so a single entry of any kind is enough for true.
bool has_entries(const fs::path& folder) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    return !error && entries != fs::directory_iterator();
}

// Which tool holds each name, so that a dropped tool's warning can name the one it collided with.
class ToolNames {
  public:
    // The built-in tools claim their names before anything else is loaded, so no plugin or server
    // can take one over.
    explicit ToolNames(const std::vector<BuiltinToolEntry>& builtins) {
        for (const auto& entry : builtins)
            claim(std::string(entry.tool->name()), "the built-in tool");
    }

    // The set itself, not a copy: the plugin loader sees the names claimed so far. A name put in
    // through this reference has no owner on record until claim is called for it.
    std::set<std::string>& taken() { return taken_; }

    // Neither call changes an existing entry, so the first owner stays on record when a name is
    // claimed again.
    void claim(const std::string& name, std::string owner) {
        taken_.insert(name);
        owners_.try_emplace(name, std::move(owner));
    }

    void warn_dropped(const std::string& name, const std::string& dropped) const {
        auto owner = owners_.find(name);
        warn_line(
            fmt::format("moxel: dropping tool '{}' of {}: the name is taken by {}", name, dropped,
                        owner == owners_.end() ? std::string("another tool") : owner->second));
    }

  private:
    std::set<std::string> taken_;
    std::map<std::string, std::string> owners_;
};

std::string plugin_owner(const fs::path& path) { return fmt::format("plugin {}", path.string()); }
std::string mcp_owner(const std::string& server) { return fmt::format("MCP server '{}'", server); }

}  // namespace

std::vector<ToolPtr> load_extension_tools(const ExtensionSources& sources,
                                          const std::vector<BuiltinToolEntry>& builtins) {
    const CliArgs& args = sources.args;
    const Settings& settings = sources.settings.settings;
    const fs::path project_plugins = sources.cwd / ".moxel" / "plugins";

    const McpServersInForce mcp = mcp_servers_in_force(sources.settings, sources.cwd);
    // Decides only whether the warning below is due; what gets loaded depends on trusted. The
    // plugin folder counts only without --no-extensions, which would leave it out anyway, while
    // package plugins count whatever that switch says.
    const bool has_project_code = (!args.no_extensions && has_entries(project_plugins)) ||
                                  !sources.packages.plugins.empty() || !mcp.left_out.empty() ||
                                  !mcp.unchanged.empty();
    const bool trusted = is_trusted_project(settings.trustedProjects, sources.cwd);
    if (has_project_code && !trusted)
        warn_line(fmt::format(
            "moxel: skipping project plugins and MCP servers of {} (not trusted; add it to "
            "trustedProjects in {})",
            sources.cwd.string(), global_settings_path(sources.config_folder).string()));
    for (const std::string& server : mcp.unchanged)
        warn_line(fmt::format(
            "moxel: starting MCP server '{}' as your global settings define it; the project's "
            "change to it is skipped",
            server));

    // The order of this list is the order of precedence: when the project's folder and the user's
    // both offer a tool of one name, the project's is loaded first and keeps it.
    std::vector<fs::path> folders;
    if (!args.no_extensions) {
        if (trusted) folders.push_back(project_plugins);
        folders.push_back(sources.config_folder / "plugins");
    }
    if (trusted)
        folders.insert(folders.end(), sources.packages.plugins.begin(),
                       sources.packages.plugins.end());
    // Folders named on the command line are loaded even with --no-extensions and in a project that
    // is not trusted.
    for (const std::string& folder : args.extension) {
        // A plugin's own file would be read as a folder and give nothing: say so instead.
        std::error_code error;
        if (!fs::is_directory(folder, error)) {
            warn_line(
                fmt::format("moxel: skipping --extension {}: not a folder (plugins are "
                            "loaded from the folder that holds them)",
                            folder));
            continue;
        }
        folders.emplace_back(folder);
    }

    ToolNames names(builtins);
    std::vector<ToolPtr> tools;
    // Index of the first tool whose name has no owner yet. With three tools claimed and two more
    // loaded, the next call claims indexes 3 and 4 and stops at 5.
    std::size_t claimed = 0;
    const auto claim_new_plugins = [&] {
        // The cast throws for anything but a plugin tool, so this may run only while the list
        // holds no MCP tools; those are added after its last call.
        for (; claimed < tools.size(); ++claimed)
            names.claim(std::string(tools[claimed]->name()),
                        plugin_owner(dynamic_cast<const PluginTool&>(*tools[claimed]).path()));
    };
    for (const fs::path& folder : folders) {
        load_plugin_dir(folder, tools, names.taken(), [&](const PluginTool& dropped) {
            claim_new_plugins();  // the earlier plugin may be of this same folder
            names.warn_dropped(std::string(dropped.name()), plugin_owner(dropped.path()));
        });
        // Claims what was loaded since the last drop, or the whole folder when nothing was
        // dropped, so that warnings about later folders can name the owner.
        claim_new_plugins();
    }

    McpConnectOptions mcp_options;
    mcp_options.cancel = sources.stop;
    // Said before any mode takes the terminal: the start-up runs first.
    mcp_options.on_slow_start = [](const std::string& server) {
        warn_line(outside_text_for(
            STDERR_FILENO,
            fmt::format("moxel: waiting for MCP server '{}' to start\u2026", server)));
    };
    for (const auto& [server, config] : mcp.servers) {
        for (ToolPtr& tool : start_mcp_tools(server, config, mcp_options)) {
            const std::string name(tool->name());
            if (names.taken().contains(name)) {
                names.warn_dropped(name, mcp_owner(server));
                continue;
            }
            // Claimed at once, so a second tool of the same name from this same server is dropped
            // as well.
            names.claim(name, mcp_owner(server));
            tools.push_back(std::move(tool));
        }
    }
    return tools;
}

}  // namespace moxel
