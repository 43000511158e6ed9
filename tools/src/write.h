#pragma once
// The write tool: creates or replaces a whole file with the given text, creating missing parent
// folders, under the file's lock of the mutation queue.
#include <filesystem>

#include "agent/src/tool.h"

namespace moxel {

class WriteTool : public Tool {
  public:
    explicit WriteTool(std::filesystem::path cwd) : cwd_(std::move(cwd)) {}

    std::string_view name() const override { return "write"; }
    std::string_view description() const override;
    Json parameters() const override;
    std::vector<std::string> prompt_guidelines() const override;
    std::optional<std::string> file_key(const Json& arguments) const override;
    Result<ToolResult> execute(const std::string& tool_call_id, const Json& arguments,
                               CancelToken cancel, const ToolUpdateSink& sink) const override;

  private:
    std::filesystem::path cwd_;
};

}  // namespace moxel
