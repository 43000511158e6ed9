#include "cli/src/modes/output.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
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

void write_all(std::string_view bytes) {
    static const bool sigpipe_ignored = [] {
        std::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)sigpipe_ignored;
    while (!bytes.empty()) {
        ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            // Nobody reads any more: end quietly, but not as a success.
            if (errno == EPIPE) end_as_by_sigpipe();
            // Output that could not be written (a full disk, say) must not pass for success.
            std::fprintf(stderr, "moxel: cannot write to stdout: %s\n",
                         system_error_text(errno).c_str());
            std::_Exit(1);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

// A compact JSON text with its C1 controls escaped. They occur only inside strings (everything
// outside them is ASCII), and their UTF-8 form is 0xC2 followed by 0x80 to 0x9F, a pair that no
// other character contains.
std::string with_c1_controls_escaped(std::string text) {
    std::size_t at = text.find('\xC2');
    if (at == std::string::npos) return text;
    std::string out;
    out.reserve(text.size() + 16);
    std::size_t copied = 0;
    for (; at != std::string::npos && at + 1 < text.size(); at = text.find('\xC2', at + 1)) {
        const auto next = static_cast<unsigned char>(text[at + 1]);
        if (next < 0x80 || next > 0x9F) continue;
        out.append(text, copied, at - copied);
        append_json_escape(out, next);
        copied = at + 2;
    }
    out.append(text, copied);
    return out;
}

}  // namespace

std::string outside_text_for(int fd, std::string_view text) {
    if (::isatty(fd) != 1) return std::string(text);
    return terminal_safe_text(text);
}

void write_stdout_line(std::string_view text) {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line.push_back('\n');
    std::lock_guard lock(stdout_mutex());
    write_all(line);
}

void print_json_line(const Json& value) {
    write_stdout_line(with_c1_controls_escaped(to_json_text(value)));
}

void json_event_printer(const AgentEvent& event) {
    if (auto text = serialize_agent_event(event))
        write_stdout_line(with_c1_controls_escaped(std::move(*text)));
}

void subscribe_json_printer(Agent& agent) { agent.subscribe(json_event_printer); }

}  // namespace moxel
