#pragma once
// One tool of one MCP server, offered to the agent as "mcp__{server}__{tool}".
#include <memory>
#include <string>
#include <string_view>

#include "agent/src/tool.h"
#include "tool-sources/src/mcp/mcp_connection.h"

namespace moxel {

// "mcp__{}__{}" with the server and tool names, made a valid tool name: every character outside
// [A-Za-z0-9_-] becomes "_" and the result is cut to 64 characters.
std::string mcp_exposed_name(std::string_view server, std::string_view tool);

class McpTool : public Tool {
  public:
    McpTool(std::string exposed_name, std::string tool_name, std::string description,
            Json input_schema, std::shared_ptr<McpConnection> connection);

    std::string_view name() const override { return exposed_name_; }
    std::string_view description() const override { return description_; }
    Json parameters() const override { return input_schema_; }
    bool requires_sequential() const override { return true; }
    Result<ToolResult> execute(const std::string& tool_call_id, const Json& arguments,
                               CancelToken cancel, const ToolUpdateSink& sink) const override;

    // The name the server listed, sent back in tools/call.
    const std::string& tool_name() const { return tool_name_; }
    McpConnection& connection() const { return *connection_; }

  private:
    std::string exposed_name_;
    std::string tool_name_;
    std::string description_;
    Json input_schema_;
    std::shared_ptr<McpConnection> connection_;
};

// Sends tools/call and turns the reply into one text block (the "text" blocks of the result's
// content joined by line feeds). Fails with the request's error, "MCP tool error: {}" (a reply
// with "error", as compact JSON), "MCP response missing result." or, when the result says
// "isError", the joined text itself.
Result<ToolResult> run_mcp_tool_call(const McpTool& tool, const Json& arguments,
                                     const CancelToken* cancel = nullptr);

}  // namespace moxel
