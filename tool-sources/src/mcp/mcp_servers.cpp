/*
 * Starts the configured MCP servers, performs the opening handshake and turns the tools they list
 * into tool objects. load_mcp_tools() takes the servers one after another; for each, the process
 * is spawned, "initialize" is answered, the "initialized" notification is sent and "tools/list" is
 * requested, in that order. A server that fails at one of these steps is logged and contributes no
 * tools, while the others still load. The connection is passed to each tool made from it.
 */
#include "tool-sources/src/mcp/mcp_servers.h"

#include <fmt/format.h>

#include <optional>

#include "platform/src/delayed_call.h"
#include "platform/src/log.h"
#include "platform/src/process.h"
#include "tool-sources/src/mcp/mcp_tool.h"

namespace moxel {
namespace {

constexpr std::string_view kLogTarget = "moxel_tool_sources::mcp";

Json initialize_params() {
    Json client_info = Json::object();
    client_info["name"] = "moxel";
    client_info["version"] = "0.1.0";
    Json params = Json::object();
    params["protocolVersion"] = "2024-11-05";
    params["capabilities"] = Json::object();
    params["clientInfo"] = std::move(client_info);
    return params;
}

// Has no "id", which in JSON-RPC marks a notification: no reply comes, so it goes out through
// send_line() and not request().
Json initialized_notification() {
    Json message = Json::object();
    message["jsonrpc"] = "2.0";
    message["method"] = "notifications/initialized";
    message["params"] = Json::object();
    return message;
}

void warn(std::string_view message, const std::string& server, const std::string& error) {
    log_event(LogLevel::warn, kLogTarget, message, {{"server", server}, {"err", error}});
}

}  // namespace

Result<std::shared_ptr<McpConnection>> start_mcp_server(const std::string& name,
                                                        const McpServerConfig& config,
                                                        const McpConnectOptions& options) {
    SpawnOptions spawn;
    spawn.program = config.command;
    spawn.args = config.args;
    // Each configured pair is added to the spawn options in the map's order.
    for (const auto& [key, value] : config.env) spawn.env.emplace_back(key, value);
    spawn.stdin_mode = StdioMode::Pipe;
    spawn.stdout_mode = StdioMode::Pipe;
    // What the server prints to stderr is discarded; only stdout carries protocol messages.
    spawn.stderr_mode = StdioMode::Null;
    // A server is often a launcher with the real server as its child: stop them together.
    spawn.kill_on_drop = KillOnDrop::Group;
    auto child = ChildProcess::spawn(spawn);
    if (!child)
        return fail(fmt::format("failed to spawn MCP server '{}': {}", name, child.error()));
    // Both pipe ends are taken out before the child itself is moved into the connection below.
    UniqueFd input = std::move(child->stdin_pipe());
    if (!input) return fail(fmt::format("MCP server '{}' has no stdin", name));
    UniqueFd output = std::move(child->stdout_pipe());
    if (!output) return fail(fmt::format("MCP server '{}' has no stdout", name));
    // From here on, each early return drops the only owner of the connection, whose destructor
    // kills the server's process group and joins the reader.
    auto connection = std::make_shared<McpConnection>(name, std::move(*child), std::move(input),
                                                      std::move(output), options.request_timeout);

    auto reply = connection->request("initialize", initialize_params(), options.cancel);
    if (!reply) return fail(fmt::format("MCP '{}' initialize failed: {}", name, reply.error()));
    // request() succeeds for any reply that arrives, so a refusal by the server has to be
    // recognised here.
    if (const Json* error = json_member(*reply, "error")) {
        return fail(fmt::format("MCP '{}' initialize error: {}", name, to_json_text(*error)));
    }
    // Sent only after a good reply to "initialize", as the protocol has the client confirm before
    // normal requests begin.
    if (auto sent = connection->send_line(initialized_notification(), options.cancel); !sent) {
        return fail(sent.error());
    }
    return connection;
}

Result<std::shared_ptr<McpConnection>> connect_mcp_server(const std::string& name,
                                                          const McpServerConfig& config,
                                                          const McpConnectOptions& options) {
    auto connection = start_mcp_server(name, config, options);
    if (!connection) warn("MCP server failed to start; skipping", name, connection.error());
    return connection;
}

std::vector<ToolPtr> list_mcp_tools(const std::string& name,
                                    const std::shared_ptr<McpConnection>& connection,
                                    const CancelToken* cancel) {
    std::vector<ToolPtr> tools;
    auto reply = connection->request("tools/list", Json::object(), cancel);
    if (!reply) {
        warn("MCP tools/list failed; skipping", name, reply.error());
        return tools;
    }
    if (const Json* error = json_member(*reply, "error")) {
        warn("MCP tools/list failed; skipping", name,
             fmt::format("MCP '{}' tools/list error: {}", name, to_json_text(*error)));
        return tools;
    }
    const Json* result = json_member(*reply, "result");
    const Json* listed = result ? json_member(*result, "tools") : nullptr;
    // A reply without a tools array yields an empty list and no warning.
    if (!listed || !listed->is_array()) return tools;
    for (const Json& entry : *listed) {
        const Json* tool_name = json_member(entry, "name");
        // An entry without a text name is skipped on its own; the rest of the list is still used.
        if (!tool_name || !tool_name->is_string()) continue;
        const std::string& tool_text = tool_name->get_ref<const std::string&>();
        std::string description;
        if (const Json* value = json_member(entry, "description"); value && value->is_string()) {
            description = value->get<std::string>();
        }
        // Stands in when the server gives no inputSchema: an object with no properties described.
        // A schema that is given replaces it whole and is not checked here.
        Json schema = Json::object();
        schema["type"] = "object";
        if (const Json* value = json_member(entry, "inputSchema")) schema = *value;
        // The tool gets two names: the exposed one, built from the server's and the tool's names,
        // and the plain one the server itself listed.
        tools.push_back(std::make_shared<McpTool>(mcp_exposed_name(name, tool_text), tool_text,
                                                  std::move(description), std::move(schema),
                                                  connection));
    }
    return tools;
}

std::vector<ToolPtr> start_mcp_tools(const std::string& name, const McpServerConfig& config,
                                     const McpConnectOptions& options) {
    // Avoids spawning a process when the caller has already cancelled, so the servers left in
    // load_mcp_tools() are passed over quickly.
    if (options.cancel && options.cancel->is_cancelled()) return {};
    // Lives until this function returns, so it spans both the handshake and the tool listing. The
    // callback refers to name and options by reference and must not run after that.
    std::optional<DelayedCall> notice;
    if (options.on_slow_start)
        notice.emplace(options.slow_start_after, [&] { options.on_slow_start(name); });
    auto connection = connect_mcp_server(name, config, options);
    if (!connection) return {};
    // The local connection ends with this call, so a server that listed no usable tools is stopped
    // on return.
    return list_mcp_tools(name, *connection, options.cancel);
}

std::vector<ToolPtr> load_mcp_tools(const std::map<std::string, McpServerConfig>& servers,
                                    const McpConnectOptions& options) {
    std::vector<ToolPtr> tools;
    // The map is ordered by name, so tools come out grouped by server in that order. Servers start
    // one at a time, so their start-up times add up.
    for (const auto& [name, config] : servers)
        for (ToolPtr& tool : start_mcp_tools(name, config, options))
            tools.push_back(std::move(tool));
    return tools;
}

}  // namespace moxel
