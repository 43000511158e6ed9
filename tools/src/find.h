#pragma once
// The find tool: lists the files and folders under a folder whose name or relative path matches
// a glob, sorted, folders with a trailing "/".
#include <filesystem>

#include "agent/src/tool.h"

namespace moxel {

class FindTool : public Tool {
  public:
    explicit FindTool(std::filesystem::path cwd) : cwd_(std::move(cwd)) {}

    std::string_view name() const override { return "find"; }
    std::string_view description() const override;
    Json parameters() const override;
    Result<ToolResult> execute(const std::string& tool_call_id, const Json& arguments,
                               CancelToken cancel, const ToolUpdateSink& sink) const override;

  private:
    std::filesystem::path cwd_;
};

// The body of the tool: never looks at a cancellation and reports no progress.
Result<ToolResult> run_find(const std::filesystem::path& cwd, const Json& arguments);

}  // namespace moxel
