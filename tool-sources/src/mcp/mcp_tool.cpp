/*
 * Carries out a call to one tool of an MCP server: the arguments go out as a "tools/call" request
 * and the JSON reply is reduced to one text result or an error. McpTool holds the names, the
 * schema and a shared pointer to the server's connection, so the connection lasts at least as long
 * as the tool. Its execute hands over to run_mcp_tool_call, which can also be called directly,
 * without a cancel token.
 */
#include "tool-sources/src/mcp/mcp_tool.h"

#include <fmt/format.h>

#include "tool-sources/src/tool_name.h"

namespace moxel {

std::string mcp_exposed_name(std::string_view server, std::string_view tool) {
    return sanitize_tool_name(fmt::format("mcp__{}__{}", server, tool));
}

McpTool::McpTool(std::string exposed_name, std::string tool_name, std::string description,
                 Json input_schema, std::shared_ptr<McpConnection> connection)
    : exposed_name_(std::move(exposed_name)),
      tool_name_(std::move(tool_name)),
      description_(std::move(description)),
      input_schema_(std::move(input_schema)),
      connection_(std::move(connection)) {}

Result<ToolResult> McpTool::execute(const std::string& /*tool_call_id*/, const Json& arguments,
                                    CancelToken cancel, const ToolUpdateSink& /*sink*/) const {
    // The token is this method's own copy, so its address stays valid until the call returns. The
    // call id and the update sink are not used: no partial output is reported.
    return run_mcp_tool_call(*this, arguments, &cancel);
}

Result<ToolResult> run_mcp_tool_call(const McpTool& tool, const Json& arguments,
                                     const CancelToken* cancel) {
    Json params = Json::object();
    params["name"] = tool.tool_name();
    params["arguments"] = arguments;
    auto reply = tool.connection().request("tools/call", std::move(params), cancel);
    if (!reply) return fail(reply.error());
    // The server answered, but with an error. This is looked at before "result", so an error wins
    // when a reply carries both.
    if (const Json* error = json_member(*reply, "error")) {
        return fail(fmt::format("MCP tool error: {}", to_json_text(*error)));
    }
    const Json* result = json_member(*reply, "result");
    if (!result) return fail("MCP response missing result.");

    const Json* is_error = json_member(*result, "isError");
    std::string text;
    if (const Json* content = json_member(*result, "content"); content && content->is_array()) {
        for (const Json& block : *content) {
            const Json* type = json_member(block, "type");
            const Json* block_text = json_member(block, "text");
            if (!type || *type != "text" || !block_text || !block_text->is_string()) continue;
            // The separator depends on the text gathered so far: "a" and "b" give two lines, while
            // an empty first block leaves no blank line.
            if (!text.empty()) text += '\n';
            text += block_text->get_ref<const std::string&>();
        }
    }
    // Checked after the loop because the joined text is the error message. A missing or
    // non-boolean "isError" counts as success.
    if (is_error && is_error->is_boolean() && is_error->get<bool>()) return fail(std::move(text));
    ToolResult outcome;
    outcome.content.push_back(ContentBlock::text(text));
    return outcome;
}

}  // namespace moxel
