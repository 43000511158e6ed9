#pragma once
// The grep tool: searches the contents of the files under a folder (or of one file) for a
// pattern and returns the matching lines, sorted by path, with optional context lines.
#include <filesystem>

#include "agent/src/tool.h"

namespace moxel {

class GrepTool : public Tool {
  public:
    explicit GrepTool(std::filesystem::path cwd) : cwd_(std::move(cwd)) {}

    std::string_view name() const override { return "grep"; }
    std::string_view description() const override;
    Json parameters() const override;
    Result<ToolResult> execute(const std::string& tool_call_id, const Json& arguments,
                               CancelToken cancel, const ToolUpdateSink& sink) const override;

  private:
    std::filesystem::path cwd_;
};

// The body of the tool: never looks at a cancellation and reports no progress.
Result<ToolResult> run_grep(const std::filesystem::path& cwd, const Json& arguments);

// The pattern with every character of \ . + * ? ( ) | [ ] { } ^ $ # & - ~ escaped.
std::string escape_literal_pattern(std::string_view pattern);

}  // namespace moxel
