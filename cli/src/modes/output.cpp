#include "cli/src/modes/output.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/src/system_error_text.h"

namespace moxel {
namespace {

std::mutex& stdout_mutex() {
    static std::mutex mutex;  // keeps lines of different threads whole
    return mutex;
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
            // Nobody reads any more: end quietly.
            if (errno == EPIPE) std::_Exit(0);
            // Output that could not be written (a full disk, say) must not pass for success.
            std::fprintf(stderr, "moxel: cannot write to stdout: %s\n",
                         system_error_text(errno).c_str());
            std::_Exit(1);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

void write_stdout_line(std::string_view text) {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line.push_back('\n');
    std::lock_guard lock(stdout_mutex());
    write_all(line);
}

void print_json_line(const Json& value) { write_stdout_line(to_json_text(value)); }

void json_event_printer(const AgentEvent& event) {
    if (auto text = serialize_agent_event(event)) write_stdout_line(*text);
}

void subscribe_json_printer(Agent& agent) { agent.subscribe(json_event_printer); }

}  // namespace moxel
