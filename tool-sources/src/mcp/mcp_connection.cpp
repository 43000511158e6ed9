/*
 * Sends JSON-RPC messages to a child process and pairs each request with its reply. request()
 * registers a slot in the pending table, writes its line through send_line() and sleeps on the
 * slot until the reader thread fills or closes it. Writes take turns under input_mutex_ but
 * waiting for replies does not, so several requests can be in flight. The pending table is what
 * callers and the reader share.
 */
#include "tool-sources/src/mcp/mcp_connection.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>

#include <array>
#include <cerrno>

#include "platform/src/cancel_fd.h"
#include "platform/src/system_error_text.h"
#include "tool-sources/src/mcp/mcp_read_loop.h"

namespace moxel {
namespace {

using Clock = std::chrono::steady_clock;

// Rounds up, so 0.2 ms left gives 1 and not 0, which would make poll spin until the deadline. The
// cap keeps the cast within int.
int milliseconds_until(Clock::time_point when) {
    const auto now = Clock::now();
    if (when <= now) return 0;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
    return static_cast<int>(std::min<long long>(left, 1 << 30));
}

}  // namespace

McpConnection::McpConnection(std::string name, ChildProcess child, UniqueFd input, UniqueFd output,
                             std::chrono::milliseconds request_timeout)
    : name_(std::move(name)),
      pending_(std::make_shared<McpPendingTable>()),
      input_(std::move(input)),
      child_(std::move(child)),
      request_timeout_(request_timeout) {
    // A server that has exited must fail our writes, not end moxel.
    ignore_sigpipe();
    // Writes wait in poll, so that a server that stops reading cannot hold us for ever.
    if (input_) ::fcntl(input_.get(), F_SETFL, ::fcntl(input_.get(), F_GETFL) | O_NONBLOCK);
    // Started last, once the members it is given are ready. The output end moves to the thread,
    // which alone reads it.
    reader_ = std::thread(mcp_read_loop, std::move(output), pending_, stop_reader_);
}

McpConnection::~McpConnection() {
    {
        std::lock_guard lock(child_mutex_);
        child_.kill_group();
    }
    // Something the server started outside its group may still hold its output open.
    stop_reader_.cancel();
    // Joining must come after the cancel, since the reader may be sleeping in a poll that has no
    // timeout.
    reader_.join();
}

std::string McpConnection::closed_text() const {
    return fmt::format("MCP '{}' connection closed before responding", name_);
}

Status McpConnection::send_line(const Json& message, const CancelToken* cancel) {
    std::string line;
    write_json(line, message);
    line += '\n';
    std::string_view left = line;

    std::lock_guard lock(input_mutex_);
    // An earlier line that was cut short has closed the input, so later sends fail here with the
    // text of a broken pipe.
    if (!input_) return fail(system_error_text(EPIPE));
    std::optional<CancelFd> cancel_fd;
    if (cancel) {
        if (auto watched = CancelFd::watch(*cancel)) cancel_fd = std::move(*watched);
    }
    // Taken after the lock, so time spent queueing behind other writers does not count.
    const Clock::time_point deadline = Clock::now() + request_timeout_;
    while (!left.empty()) {
        // Writing is tried before cancellation is checked, so a line the pipe can take at once
        // goes out even if the token has already fired.
        ssize_t written = ::write(input_.get(), left.data(), left.size());
        if (written > 0) {
            left.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && errno != EAGAIN) return fail(system_error_text(errno));

        // Only a partly written line closes the input. If nothing went out, the stream is still at
        // a line boundary and stays usable.
        const bool started = left.size() != line.size();
        auto give_up = [&](std::string text) -> Status {
            if (started) input_.reset();
            return fail(std::move(text));
        };
        if (cancel && cancel->is_cancelled()) {
            return give_up(fmt::format("MCP '{}' write aborted", name_));
        }
        if (Clock::now() >= deadline)
            return give_up(fmt::format("MCP '{}' write timed out", name_));
        std::array<pollfd, 2> fds{pollfd{input_.get(), POLLOUT, 0}, pollfd{-1, POLLIN, 0}};
        if (cancel_fd) fds[1].fd = cancel_fd->get();
        int timeout = milliseconds_until(deadline);
        // With no descriptor to wake poll, the token is checked about every 10 ms.
        if (cancel && !cancel_fd) timeout = std::min(timeout, 10);
        ::poll(fds.data(), fds.size(), timeout);
    }
    return {};
}

Result<Json> McpConnection::request(std::string_view method, Json params,
                                    const CancelToken* cancel) {
    const std::int64_t id = next_id_.fetch_add(1);
    Json message = Json::object();
    message["jsonrpc"] = "2.0";
    message["id"] = id;
    message["method"] = method;
    message["params"] = std::move(params);

    // In the table before the write, so that a fast reply cannot be missed.
    std::shared_ptr<McpReplySlot> slot = pending_->insert(id);
    if (!slot) return fail(closed_text());
    if (auto sent = send_line(message, cancel); !sent) {
        pending_->remove(id);
        return fail(sent.error());
    }
    // The clock restarts after the write, so with a 30 s limit a slow write and a slow reply can
    // together take nearly 60 s.
    McpReplySlot::Waited waited = slot->wait(Clock::now() + request_timeout_, cancel);
    switch (waited.outcome) {
        case McpReplySlot::Outcome::reply:
            // A reply carrying a JSON-RPC "error" also arrives here as a success; callers must
            // look for that member.
            return std::move(waited.reply);
        case McpReplySlot::Outcome::closed:
            return fail(closed_text());
        case McpReplySlot::Outcome::timed_out:
            pending_->remove(id);
            return fail(fmt::format("MCP '{}' request '{}' timed out", name_, method));
        case McpReplySlot::Outcome::aborted:
            break;
    }
    // Dropping the entry means a late reply finds no slot and is discarded.
    pending_->remove(id);
    return fail(fmt::format("MCP '{}' request '{}' aborted", name_, method));
}

}  // namespace moxel
