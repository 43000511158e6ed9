/*
 * Polls a descriptor on a thread of its own and sends the first complete line through a channel.
 * An empty end and a failure travel as atomic flags instead, which wait() checks between short
 * waits on the channel.
 */
#include "cli/src/login/pasted_line_reader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace moxel {

namespace {
// Bounds how long the thread can take to notice a stop request.
constexpr int kPollStepMs = 50;
}

PastedLineReader::PastedLineReader(int fd) {
    auto [sender, receiver] = make_channel<std::string>();
    sender_ = std::move(sender);
    lines_ = std::move(receiver);
    thread_ = std::jthread([this, fd](const std::stop_token& stop) { read_line(stop, fd); });
}

void PastedLineReader::read_line(const std::stop_token& stop, int fd) {
    std::string line;
    while (!stop.stop_requested()) {
        pollfd entry{.fd = fd, .events = POLLIN, .revents = 0};
        const int ready = ::poll(&entry, 1, kPollStepMs);
        // A timeout or a signal only leads back to the stop check. A hang-up counts as ready, and
        // the read below then reports the end.
        if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
        char byte = 0;
        const ssize_t got = ready < 0 ? -1 : ::read(fd, &byte, 1);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            failed_ = true;
            return;
        }
        if (got == 0) {
            if (line.empty()) {
                ended_empty_ = true;
            } else {
                sender_.send(std::move(line));
            }
            return;
        }
        if (byte == '\n') {
            sender_.send(std::move(line));
            return;
        }
        line.push_back(byte);
    }
}

Result<std::string> PastedLineReader::wait() {
    using namespace std::chrono_literals;
    while (true) {
        // The thread sends a line or sets one flag, never both, so a flag seen below hides no
        // line. Call this only while the line is untaken: afterwards neither flag is set and the
        // loop would not end.
        if (auto line = lines_.recv_for(50ms)) return std::move(*line);
        if (failed_) return fail("cannot read stdin");
        if (ended_empty_) return std::string();
    }
}

}  // namespace moxel
