#include "cli/src/modes/output.h"

#include <pthread.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/src/process.h"
#include "platform/src/system_error_text.h"
#include "platform/src/terminal_safe_text.h"

namespace moxel {
namespace {

std::mutex& stdout_mutex() {
    static std::mutex mutex;  // keeps lines of different threads whole
    return mutex;
}

// Ends the process as SIGPIPE would have (a shell reports 141), so that a pipeline under
// `set -o pipefail` does not take the lost output for success.
[[noreturn]] void end_as_by_sigpipe() {
    kill_live_children();  // no destructor runs to end them
    std::signal(SIGPIPE, SIG_DFL);
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_UNBLOCK, &pipe_only, nullptr);
    std::raise(SIGPIPE);
    std::_Exit(128 + SIGPIPE);  // not reached unless the signal was held back
}

// Writes the text and then `end`, both whole, in as few calls as the descriptor takes: a line of
// JSON mode may be megabytes long, and joining its line feed to it would copy all of it.
void write_all(std::string_view text, std::string_view end) {
    static const bool sigpipe_ignored = [] {
        std::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)sigpipe_ignored;
    std::array<iovec, 2> parts{iovec{const_cast<char*>(text.data()), text.size()},
                               iovec{const_cast<char*>(end.data()), end.size()}};
    std::size_t next = 0;
    while (next < parts.size()) {
        if (parts[next].iov_len == 0) {
            ++next;
            continue;
        }
        ssize_t written =
            ::writev(STDOUT_FILENO, &parts[next], static_cast<int>(parts.size() - next));
        if (written < 0) {
            if (errno == EINTR) continue;
            // Nobody reads any more: end quietly, but not as a success.
            if (errno == EPIPE) end_as_by_sigpipe();
            // Output that could not be written (a full disk, say) must not pass for success.
            std::fprintf(stderr, "moxel: cannot write to stdout: %s\n",
                         system_error_text(errno).c_str());
            std::_Exit(1);
        }
        auto done = static_cast<std::size_t>(written);
        for (; next < parts.size() && done >= parts[next].iov_len; ++next)
            done -= parts[next].iov_len;
        if (next < parts.size()) {
            parts[next].iov_base = static_cast<char*>(parts[next].iov_base) + done;
            parts[next].iov_len -= done;
        }
    }
}

// Where the first C1 control at or after `from` begins in a compact JSON text, or npos. They occur
// only inside strings (everything outside them is ASCII), and their UTF-8 form is 0xC2 followed
// by 0x80 to 0x9F, a pair that no other character contains.
std::size_t find_c1_control(std::string_view text, std::size_t from) {
    for (std::size_t at = text.find('\xC2', from);
         at != std::string_view::npos && at + 1 < text.size(); at = text.find('\xC2', at + 1)) {
        const auto next = static_cast<unsigned char>(text[at + 1]);
        if (next >= 0x80 && next <= 0x9F) return at;
    }
    return std::string_view::npos;
}

// The text with its C1 controls escaped, the first of them at `at`.
std::string with_c1_controls_escaped(std::string_view text, std::size_t at) {
    std::string out;
    out.reserve(text.size() + 16);
    std::size_t copied = 0;
    for (; at != std::string_view::npos; at = find_c1_control(text, at + 2)) {
        out.append(text.substr(copied, at - copied));
        append_json_escape(out, static_cast<unsigned char>(text[at + 1]));
        copied = at + 2;
    }
    out.append(text.substr(copied));
    return out;
}

}  // namespace

std::string outside_text_for(int fd, std::string_view text) {
    if (::isatty(fd) != 1) return std::string(text);
    return terminal_safe_text(text);
}

void write_stdout_line(std::string_view text) {
    std::lock_guard lock(stdout_mutex());
    write_all(text, "\n");
}

void write_json_line(std::string_view json, const LineSink& sink) {
    // Copied only when it has some: a line of JSON mode may be megabytes long.
    const std::size_t c1 = find_c1_control(json, 0);
    if (c1 == std::string_view::npos) return sink(json);
    sink(with_c1_controls_escaped(json, c1));
}

void print_json_line(const Json& value) { write_json_line(to_json_text(value)); }

AgentListener json_event_printer(LineSink sink) {
    return [sink = std::move(sink),
            writer = std::make_shared<AgentEventJsonWriter>()](const AgentEvent& event) {
        if (auto text = writer->write(event)) write_json_line(*text, sink);
    };
}

void subscribe_json_printer(Agent& agent) { agent.subscribe(json_event_printer()); }

}  // namespace moxel
