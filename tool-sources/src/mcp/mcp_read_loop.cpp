/*
 * Turns the byte stream of a server's output into lines and delivers each reply by its id. The
 * loop polls, reads a chunk, hands over the complete lines and keeps the unfinished rest for the
 * next read. Every way out of the loop leads to closing the pending table, which releases the
 * requests still waiting.
 */
#include "tool-sources/src/mcp/mcp_read_loop.h"

#include <fcntl.h>
#include <poll.h>

#include <array>
#include <cerrno>
#include <limits>
#include <string>
#include <string_view>

#include "platform/src/cancel_fd.h"
#include "platform/src/unicode_space.h"
#include "platform/src/utf8.h"

namespace moxel {
namespace {

// False when the line ends the reader (it is not valid UTF-8).
bool handle_line(std::string_view line, McpPendingTable& pending) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!is_valid_utf8(line)) return false;
    if (trim_unicode_space(line).empty()) return true;
    auto message = parse_json_lenient(line);
    if (!message) return true;
    if (auto id = mcp_message_id(*message)) pending.deliver(*id, std::move(*message));
    return true;
}

}  // namespace

std::optional<std::int64_t> mcp_message_id(const Json& message) {
    const Json* id = json_member(message, "id");
    if (!id) return std::nullopt;
    if (id->is_number_unsigned()) {
        const auto value = id->get<std::uint64_t>();
        // A value such as 9223372036854775808 would turn negative in the cast and could match the
        // wrong id.
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(value);
    }
    if (id->is_number_integer()) return id->get<std::int64_t>();
    return std::nullopt;
}

void mcp_read_loop(UniqueFd output, std::shared_ptr<McpPendingTable> pending, CancelToken stop) {
    auto stop_fd = CancelFd::watch(stop);
    std::string buffered;
    std::array<char, 8192> chunk;
    for (;;) {
        if (stop.is_cancelled()) break;
        std::array<pollfd, 2> fds{pollfd{output.get(), POLLIN, 0}, pollfd{-1, POLLIN, 0}};
        if (stop_fd) fds[1].fd = stop_fd->get();
        // Without the stop descriptor the token is looked at now and then.
        if (::poll(fds.data(), fds.size(), stop_fd ? -1 : 50) < 0 && errno != EINTR) break;
        // Nothing to read: an interrupted poll, a timeout or a stop, which the top of the loop
        // then checks. A hang-up does set revents, so the read below gets to see the end.
        if (fds[0].revents == 0) continue;
        ssize_t got = ::read(output.get(), chunk.data(), chunk.size());
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) {
            // The last line may lack its line feed.
            if (!buffered.empty()) handle_line(buffered, *pending);
            break;
        }
        // Bytes kept from before hold no line feed, so the search starts at the new ones. With 7
        // bytes {"id":1 kept and }, a line feed and {"id" arriving, the feed is found at 8, the
        // first 9 bytes go and {"id" stays.
        const std::size_t searched = buffered.size();
        buffered.append(chunk.data(), static_cast<std::size_t>(got));
        std::size_t line_start = 0;
        bool ended = false;
        for (std::size_t end = buffered.find('\n', searched); end != std::string::npos;
             end = buffered.find('\n', line_start)) {
            if (!handle_line(std::string_view(buffered).substr(line_start, end - line_start),
                             *pending)) {
                ended = true;
                break;
            }
            line_start = end + 1;
        }
        if (ended) break;
        buffered.erase(0, line_start);
    }
    pending->close();
}

}  // namespace moxel
