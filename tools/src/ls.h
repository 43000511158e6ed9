#pragma once
// The ls tool: the entries of one folder, one per line, sorted without regard to case, folders
// with a trailing "/". Nothing is hidden or ignored.
#include <filesystem>
#include <string_view>

#include "agent/src/tool.h"

namespace moxel {

class LsTool : public Tool {
  public:
    explicit LsTool(std::filesystem::path cwd) : cwd_(std::move(cwd)) {}

    std::string_view name() const override { return "ls"; }
    std::string_view description() const override;
    Json parameters() const override;
    Result<ToolResult> execute(const std::string& tool_call_id, const Json& arguments,
                               CancelToken cancel, const ToolUpdateSink& sink) const override;

  private:
    std::filesystem::path cwd_;
};

// The body of the tool: never looks at a cancellation and reports no progress.
Result<ToolResult> run_ls(const std::filesystem::path& cwd, const Json& arguments);

// The listing order: the full Unicode lower-case forms compared byte by byte.
bool compare_ls_entries(std::string_view a, std::string_view b);

}  // namespace moxel
