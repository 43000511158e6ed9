#pragma once
// The edit tool: changes one existing text file by replacing unique old texts with new ones, all
// matched against the file as it was before the call and applied together, under the file's lock
// of the mutation queue. The file keeps its byte-order mark and its line-ending style.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "agent/src/tool.h"

namespace moxel {

class EditTool : public Tool {
  public:
    explicit EditTool(std::filesystem::path cwd) : cwd_(std::move(cwd)) {}

    std::string_view name() const override { return "edit"; }
    std::string_view description() const override;
    Json parameters() const override;
    std::vector<std::string> prompt_guidelines() const override;
    // "edits" given as a JSON text is parsed; the older top-level "oldText"/"newText" form becomes
    // one element of "edits".
    Json prepare_arguments(Json arguments) const override;
    std::optional<std::string> file_key(const Json& arguments) const override;
    Result<ToolResult> execute(const std::string& tool_call_id, const Json& arguments,
                               CancelToken cancel, const ToolUpdateSink& sink) const override;

  private:
    std::filesystem::path cwd_;
};

// One edit's match in the working text (the file without its byte-order mark, line endings made
// LF): the byte range [start, end) and its replacement.
struct EditMatch {
    std::size_t index;
    std::size_t start;
    std::size_t end;
    std::string new_text;
};

// Reads `resolved`, applies `edits` (a non-empty JSON array) and writes the file back; `path` is
// the path as the model gave it, for the messages. Call it under the file's lock.
Result<ToolResult> apply_edits(const std::filesystem::path& resolved, std::string_view path,
                               const Json& edits, const std::filesystem::path& cwd);

}  // namespace moxel
