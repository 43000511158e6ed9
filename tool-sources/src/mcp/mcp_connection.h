#pragma once
// One running MCP server spoken to over stdio with newline-delimited JSON-RPC 2.0. Requests may
// be made from several threads at once; replies are matched by id. Dropping the connection kills
// the server (its whole process group) and stops its reader.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/src/cancel.h"
#include "platform/src/fifo_mutex.h"
#include "platform/src/json.h"
#include "platform/src/process.h"
#include "platform/src/result.h"
#include "platform/src/unique_fd.h"
#include "tool-sources/src/mcp/mcp_pending.h"

namespace moxel {

// How long a request waits for its reply (counted from the end of its write), and how long one
// write may wait for a server that does not read.
inline constexpr std::chrono::milliseconds kMcpRequestTimeout{30'000};

class McpConnection {
  public:
    // Takes the server process and our ends of its stdin and stdout, and starts the reader.
    McpConnection(std::string name, ChildProcess child, UniqueFd input, UniqueFd output,
                  std::chrono::milliseconds request_timeout = kMcpRequestTimeout);
    ~McpConnection();
    McpConnection(const McpConnection&) = delete;
    McpConnection& operator=(const McpConnection&) = delete;

    // The server's key in the mcpServers setting.
    const std::string& name() const { return name_; }

    // Writes `message` compactly as one line. Fails with the system's error text, or with
    // "MCP '{}' write timed out" / "MCP '{}' write aborted" (after which the server's input is
    // closed, since a line cut short would garble every later one).
    Status send_line(const Json& message, const CancelToken* cancel = nullptr);

    // Sends a request with a fresh id and waits for its reply, the whole reply message. Fails
    // with the write's error, "MCP '{}' connection closed before responding" (at once when the
    // server's output has already ended), "MCP '{}' request '{}' timed out" or
    // "MCP '{}' request '{}' aborted".
    Result<Json> request(std::string_view method, Json params, const CancelToken* cancel = nullptr);

  private:
    std::string closed_text() const;

    std::string name_;
    std::shared_ptr<McpPendingTable> pending_;
    FifoMutex input_mutex_;  // guards input_: one whole line at a time
    UniqueFd input_;
    std::atomic<std::int64_t> next_id_{1};
    std::mutex child_mutex_;  // guards child_
    ChildProcess child_;
    std::chrono::milliseconds request_timeout_;
    CancelToken stop_reader_;
    std::thread reader_;
};

}  // namespace moxel
