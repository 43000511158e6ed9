#pragma once
// A plugin tool: an executable that describes one tool ("describe") and carries out each call of
// it ("call", the arguments as JSON on stdin, the result on stdout), one process per call.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "agent/src/tool.h"

namespace moxel {

// What one call may print on each of stdout and stderr.
inline constexpr std::size_t kPluginCallOutputCap = std::size_t{16} << 20;

class PluginTool : public Tool {
  public:
    PluginTool(std::string name, std::string description, std::filesystem::path path,
               Json parameters);

    // {"type": "object", "properties": {}}: the arguments of a plugin that declares none.
    static Json default_parameters();

    std::string_view name() const override { return name_; }
    std::string_view description() const override { return description_; }
    Json parameters() const override { return parameters_; }
    // One call at a time: a plugin is an arbitrary program that may not stand being run twice.
    bool requires_sequential() const override { return true; }
    Result<ToolResult> execute(const std::string& tool_call_id, const Json& arguments,
                               CancelToken cancel, const ToolUpdateSink& sink) const override;

    // The executable as the scan found it: the folder joined with the entry's file name.
    const std::filesystem::path& path() const { return path_; }

  private:
    std::string name_;
    std::string description_;
    std::filesystem::path path_;
    Json parameters_;
};

// Runs `path call` with the arguments on stdin. The result is one text block: the "content" or
// "text" string of a JSON object printed on stdout, else the whole trimmed output. Fails with
// "plugin spawn failed: {}", "plugin wait failed: {}", "plugin call aborted",
// "plugin '{}' failed: {}" (a failing exit, with the trimmed stderr) or
// "plugin '{}' printed more than 16 MiB".
Result<ToolResult> run_plugin_call(const PluginTool& tool, const Json& arguments,
                                   const CancelToken& cancel);

}  // namespace moxel
