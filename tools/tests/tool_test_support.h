#pragma once
// Running a built-in tool the way the agent does (arguments prepared first), for tests.
#include <filesystem>
#include <fstream>
#include <string>

#include "agent/src/tool.h"

namespace moxel::testing {

inline Result<ToolResult> run_tool(const Tool& tool, Json arguments) {
    return tool.execute("call-1", tool.prepare_arguments(std::move(arguments)), CancelToken(),
                        ToolUpdateSink{});
}

// The text of the result's first block, or the error text.
inline std::string result_text(const Result<ToolResult>& result) {
    if (!result) return result.error();
    if (result->content.empty() || !result->content[0].as_text()) return {};
    return result->content[0].as_text()->text.str();
}

inline std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

}  // namespace moxel::testing
