#pragma once
// The read tool: a window of lines of a text file with notices that tell how to continue, or an
// image file as an image block. Names that do not exist get the read-path fallbacks.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "agent/src/tool.h"
#include "ai/src/model_handle.h"

namespace moxel {

class ReadTool : public Tool {
  public:
    // `model` may be empty: the image note about models without image input is then never added.
    explicit ReadTool(std::filesystem::path cwd, ModelHandle model = nullptr)
        : cwd_(std::move(cwd)), model_(std::move(model)) {}

    std::string_view name() const override { return "read"; }
    std::string_view description() const override;
    Json parameters() const override;
    std::vector<std::string> prompt_guidelines() const override;
    std::optional<std::string> file_key(const Json& arguments) const override;
    Result<ToolResult> execute(const std::string& tool_call_id, const Json& arguments,
                               CancelToken cancel, const ToolUpdateSink& sink) const override;

  private:
    std::filesystem::path cwd_;
    ModelHandle model_;
};

// The body of the tool; reports no progress. A cancellation stops it between blocks of the file
// with "Read aborted".
Result<ToolResult> run_read(const std::filesystem::path& cwd, const ModelHandle& model,
                            const Json& arguments, const CancelToken& cancel);

}  // namespace moxel
