/*
 * Builds tools from the executables in a folder by running each one with "describe" and reading
 * the JSON it prints. Loading goes through the sorted file names, filters out what is not
 * executable, describes the rest one after another and settles name clashes through the caller's
 * set of taken names. A candidate that fails a step is dropped and the next one is tried, so a bad
 * plugin costs time but does not stop the load.
 */
#include "tool-sources/src/plugins/plugin_dir.h"

#include <algorithm>

#include "platform/src/log.h"
#include "platform/src/utf8.h"
#include "tool-sources/src/plugins/plugin_process.h"
#include "tool-sources/src/tool_name.h"

namespace moxel {
namespace {

constexpr std::string_view kPluginsLogTarget = "moxel_tool_sources::plugins";

bool is_executable_file(const std::filesystem::path& path) {
    std::error_code error;
    // status follows links, so a link to an executable file counts as one.
    const auto status = std::filesystem::status(path, error);
    if (error || !std::filesystem::is_regular_file(status)) return false;
    using std::filesystem::perms;
    // One execute bit of the three is enough. It need not be the one that applies to the current
    // user, so a file that passes may still fail to start.
    return (status.permissions() & (perms::owner_exec | perms::group_exec | perms::others_exec)) !=
           perms::none;
}

// The file names of the folder's entries in byte order, so that which of two plugins of one name
// wins does not depend on the file system's listing order. An entry that fails ends the list.
std::vector<std::filesystem::path> sorted_entry_names(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> names;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) return names;
    for (auto it = std::filesystem::begin(entries); it != std::filesystem::end(entries);
         it.increment(error)) {
        if (error) break;
        names.push_back(it->path().filename());
    }
    // The written return type keeps the projection returning a reference; a deduced one would copy
    // the string for each comparison.
    std::ranges::sort(names, {}, [](const std::filesystem::path& name) -> const std::string& {
        return name.native();
    });
    return names;
}

}  // namespace

std::shared_ptr<PluginTool> describe_plugin(const std::filesystem::path& path,
                                            std::chrono::milliseconds time_limit) {
    // The run gets no input and no cancel token, so the time limit and the output cap are what
    // bound it.
    auto run = run_plugin_process(path, "describe", std::nullopt,
                                  PluginRunOptions{.output_cap = kPluginDescribeOutputCap,
                                                   .time_limit = time_limit,
                                                   .capture_stderr = false},
                                  nullptr);
    if (!run || !run->status.success()) return nullptr;
    if (!is_valid_utf8(run->stdout_bytes)) return nullptr;
    auto document = parse_json_lenient(run->stdout_bytes);
    if (!document) return nullptr;

    const Json* name = json_member(*document, "name");
    if (!name || !name->is_string() || name->get_ref<const std::string&>().empty()) return nullptr;
    // This refers into the parsed document, which therefore has to stay alive until the tool has
    // been built.
    const std::string& name_text = name->get_ref<const std::string&>();
    if (!is_valid_tool_name(name_text)) {
        log_event(LogLevel::warn, kPluginsLogTarget, "plugin tool name is not valid; skipping",
                  {{"path", path.native()}, {"name", name_text}});
        return nullptr;
    }
    // A description that is missing or not a string becomes empty text and does not reject the
    // plugin. Parameters are taken over as they stand, whatever their JSON type.
    std::string description;
    if (const Json* value = json_member(*document, "description"); value && value->is_string()) {
        description = value->get<std::string>();
    }
    Json parameters = PluginTool::default_parameters();
    if (const Json* value = json_member(*document, "parameters")) parameters = *value;
    return std::make_shared<PluginTool>(name_text, std::move(description), path,
                                        std::move(parameters));
}

// Passing the same set for several folders gives the earlier folder precedence, because its names
// are already taken when the next one is loaded.
void load_plugin_dir(const std::filesystem::path& folder, std::vector<ToolPtr>& tools,
                     std::set<std::string>& taken_names,
                     const std::function<void(const PluginTool&)>& on_taken) {
    for (const std::filesystem::path& name : sorted_entry_names(folder)) {
        const std::filesystem::path path = folder / name;
        // Tested first because the next step starts the file as a process, which may take up to
        // the full describe limit.
        if (!is_executable_file(path)) continue;
        auto tool = describe_plugin(path);
        if (!tool) continue;
        // The first plugin of a name wins.
        if (!taken_names.insert(std::string(tool->name())).second) {
            if (on_taken) on_taken(*tool);
            continue;
        }
        tools.push_back(std::move(tool));
    }
}

}  // namespace moxel
