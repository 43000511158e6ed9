#pragma once
// The reader of one MCP connection: takes the server's stdout line by line and hands each reply
// to the request waiting for its id.
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/src/cancel.h"
#include "platform/src/json.h"
#include "platform/src/unique_fd.h"
#include "tool-sources/src/mcp/mcp_pending.h"

namespace moxel {

// The "id" of a message when it is a JSON integer that fits a signed 64-bit integer; strings,
// fractions and larger numbers are no ids of ours.
std::optional<std::int64_t> mcp_message_id(const Json& message);

// Reads newline-delimited JSON (one carriage return before a line feed removed) until the output
// ends, a read fails, a line is not valid UTF-8, or `stop` fires; then closes `pending`, which
// fails every request still waiting. Blank lines, lines that are not JSON and messages without a
// usable id or without a waiting request (notifications, the server's own requests) are dropped.
void mcp_read_loop(UniqueFd output, std::shared_ptr<McpPendingTable> pending, CancelToken stop);

}  // namespace moxel
