/*
 * Cuts a byte stream into lines. next_line looks for a newline in pending_ and calls fill for more
 * bytes until one turns up or fill fails. A failure sets ended_, after which no further read is
 * tried.
 */
#include "cli/src/modes/rpc_line_reader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace moxel {

RpcLineReader::RpcLineReader(int fd, const CancelToken& stop) : fd_(fd) {
    // Without the descriptor (out of descriptors) reading cannot be stopped, only ended.
    if (auto watched = CancelFd::watch(stop)) stop_.emplace(std::move(*watched));
}

bool RpcLineReader::fill() {
    char buffer[8192];
    if (stop_) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_->get(), POLLIN, 0}};
        while (::poll(fds, 2, -1) < 0) {
            if (errno != EINTR) return false;
        }
        // Stopping wins over input that is ready at the same moment.
        if (fds[1].revents != 0) return false;
    }
    while (true) {
        // One read may bring part of a line or several lines; pending_ keeps the rest.
        ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        pending_.append(buffer, static_cast<std::size_t>(got));
        return true;
    }
}

std::optional<std::string> RpcLineReader::next_line() {
    if (ended_) return std::nullopt;
    std::string line;
    while (true) {
        std::size_t newline = pending_.find('\n', scanned_);
        if (newline != std::string::npos) {
            line = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            scanned_ = 0;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            break;
        }
        // The next search starts at the new bytes, so a long line is not scanned again after each
        // read.
        scanned_ = pending_.size();
        if (!fill()) {
            ended_ = true;
            if (pending_.empty()) return std::nullopt;
            line = std::move(pending_);
            pending_.clear();
            break;
        }
    }
    return line;
}

}  // namespace moxel
