#pragma once
// Starting the configured MCP servers and collecting their tools. A server that fails is skipped
// with a warning (target "moxel_tool_sources::mcp", fields `server` and `err`); the setup goes
// on with the next one.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent/src/tool.h"
#include "config/src/settings.h"
#include "platform/src/cancel.h"
#include "platform/src/result.h"
#include "tool-sources/src/mcp/mcp_connection.h"

namespace moxel {

struct McpConnectOptions {
    std::chrono::milliseconds request_timeout = kMcpRequestTimeout;
    // Cancelled when the run stops: a start under way ends at once, no further server starts.
    const CancelToken* cancel = nullptr;
    // Told the server's name, from another thread, when its start (handshake and listing) has
    // taken longer than `slow_start_after`, so that a blank screen is not taken for a hang.
    std::function<void(const std::string& server)> on_slow_start;
    std::chrono::milliseconds slow_start_after{1000};
};

// Starts the server (its env entries added to ours, stderr to the null device), sends
// "initialize" and the "notifications/initialized" notification. Fails with
// "failed to spawn MCP server '{}': {}", "MCP '{}' initialize failed: {}",
// "MCP '{}' initialize error: {}" or the write's error; nothing is logged.
Result<std::shared_ptr<McpConnection>> start_mcp_server(const std::string& name,
                                                        const McpServerConfig& config,
                                                        const McpConnectOptions& options = {});

// start_mcp_server, logging a failure as "MCP server failed to start; skipping".
Result<std::shared_ptr<McpConnection>> connect_mcp_server(const std::string& name,
                                                          const McpServerConfig& config,
                                                          const McpConnectOptions& options = {});

// Sends "tools/list" and builds one McpTool per listed tool with a string "name", in the
// server's order. A failed request or an "error" reply is logged as
// "MCP tools/list failed; skipping" and gives no tools; a reply without a "tools" array gives
// none silently.
std::vector<ToolPtr> list_mcp_tools(const std::string& name,
                                    const std::shared_ptr<McpConnection>& connection,
                                    const CancelToken* cancel = nullptr);

// One server: connect, then list. A server that contributes no tool is stopped before this
// returns; the others live as long as their tools.
std::vector<ToolPtr> start_mcp_tools(const std::string& name, const McpServerConfig& config,
                                     const McpConnectOptions& options = {});

// Every server in ascending name order, one after the other, as start_mcp_tools.
std::vector<ToolPtr> load_mcp_tools(const std::map<std::string, McpServerConfig>& servers,
                                    const McpConnectOptions& options = {});

}  // namespace moxel
