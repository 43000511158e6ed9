#include "platform/testing/tmux_session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include "platform/src/fs.h"
#include "platform/src/process.h"
#include "platform/testing/inherited_environment.h"
#include "platform/testing/temp_dir.h"

extern char** environ;

namespace moxel::testing {
namespace {

constexpr std::string_view kSession = "moxel";

// The changes to our environment that leave exactly `entries` (and what children inherit, such
// as our PATH, unless they set it): the tmux server passes its start-up environment on to the
// program.
std::vector<std::pair<std::string, std::optional<std::string>>> exact_environment(
    const std::vector<std::string>& entries) {
    std::vector<std::pair<std::string, std::optional<std::string>>> changes;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto name = text.substr(0, text.find('='));
        if (!inherited_by_children(name)) changes.emplace_back(std::string(name), std::nullopt);
    }
    for (const auto& entry : entries) {
        const auto equals = entry.find('=');
        if (equals == std::string::npos) continue;
        changes.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
    }
    return changes;
}

// Opens the gate the pane's shell waits at and closes it again, which lets the shell go on.
bool open_gate(const std::string& gate) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        // Without a reader yet, a non-blocking open for writing fails with ENXIO.
        const int fd = ::open(gate.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) return ::close(fd) == 0;
        if (errno != ENXIO || std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::optional<int> parse_number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::string trim_newline(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// The wait status of a process that has ended but is not reaped yet, from the kernel. Under the
// leak checker of the sanitizer builds (it traces the process at its exit) the pane's parent is
// sometimes never told of the end, so tmux never learns the status.
std::optional<int> zombie_exit_status(int pid) {
    const auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return std::nullopt;
    const std::size_t close = stat->rfind(')');
    if (close == std::string::npos || close + 2 >= stat->size()) return std::nullopt;
    std::istringstream fields(stat->substr(close + 2));
    std::vector<std::string> values;
    for (std::string field; fields >> field;) values.push_back(field);
    // After the name: the state first, the exit code in waitpid's form 50th.
    if (values.size() < 50 || values[0] != "Z") return std::nullopt;
    const auto status = parse_number(values[49]);
    if (!status) return std::nullopt;
    if (WIFSIGNALED(*status)) return 128 + WTERMSIG(*status);
    return WEXITSTATUS(*status);
}

}  // namespace

TmuxSession::TmuxSession(std::unique_ptr<TempDir> folder)
    : folder_(std::move(folder)), socket_((folder_->path() / "socket").string()) {}

TmuxSession::~TmuxSession() {
    if (folder_) (void)tmux({"kill-server"});
}

Result<TmuxSession> TmuxSession::start(const TmuxOptions& options) {
    if (options.command.empty()) return std::unexpected(std::string("no command"));
    if (options.term.find_first_of("\"\\\n") != std::string::npos) {
        return std::unexpected(std::string("unusable TERM"));
    }
    TmuxSession session(std::make_unique<TempDir>());
    session.environment_ = exact_environment(options.environment);
    // Options in the configuration apply before the program starts: one that ends at once
    // still leaves its screen and exit status, and no status line takes a row.
    session.folder_->write("tmux.conf",
                           "set -g status off\n"
                           "set -g default-terminal \"" +
                               options.term +
                               "\"\n"
                               "set -g history-limit 10000\n"
                               "set -wg remain-on-exit on\n"
                               "set -wg remain-on-exit-format \"\"\n");
    // The program waits at a gate until the pane's output is piped: only then does tmux read
    // everything the pane wrote before it marks the pane dead, so the screen of a program that
    // ends at once is complete. Without the pipe it may take the exit first and drop the rest.
    const std::string gate = (session.folder_->path() / "gate").string();
    if (::mkfifo(gate.c_str(), 0600) != 0) {
        return std::unexpected(std::string("mkfifo: ") + std::strerror(errno));
    }
    std::vector<std::string> args = {"new-session", "-d",
                                     "-s",          std::string(kSession),
                                     "-x",          std::to_string(options.columns),
                                     "-y",          std::to_string(options.rows)};
    if (options.cwd) {
        args.push_back("-c");
        args.push_back(options.cwd->string());
    }
    // `exec` keeps the pane's process the program itself: its pid, exit status and signal.
    args.insert(args.end(), {"--", "/bin/sh", "-c", "read _ < \"$0\"; exec \"$@\"", gate});
    args.insert(args.end(), options.command.begin(), options.command.end());
    auto started = session.tmux(args);
    if (!started) return std::unexpected("tmux new-session: " + started.error());
    auto piped = session.tmux({"pipe-pane", "-t", std::string(kSession), "cat > /dev/null"});
    if (!piped) return std::unexpected("tmux pipe-pane: " + piped.error());
    if (!open_gate(gate)) return std::unexpected(std::string("the program did not start"));
    return session;
}

Result<std::string> TmuxSession::tmux(const std::vector<std::string>& args,
                                      std::string_view input) {
    SpawnOptions options;
    options.program = "tmux";
    options.args = {"-u", "-S", socket_, "-f", (folder_->path() / "tmux.conf").string()};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.env = environment_;
    options.stdin_mode = input.empty() ? StdioMode::Null : StdioMode::Pipe;
    auto done = run_to_completion(options, input);
    if (!done) return std::unexpected(done.error());
    if (!done->status.success()) {
        return std::unexpected(
            trim_newline(done->stderr_text.empty() ? "failed" : done->stderr_text));
    }
    return std::move(done->stdout_text);
}

bool TmuxSession::send_keys(const std::vector<std::string>& keys) {
    std::vector<std::string> args = {"send-keys", "-t", std::string(kSession)};
    args.insert(args.end(), keys.begin(), keys.end());
    return tmux(args).has_value();
}

bool TmuxSession::type(std::string_view text) {
    return tmux({"send-keys", "-t", std::string(kSession), "-l", std::string(text)}).has_value();
}

bool TmuxSession::send_hex(std::string_view bytes) {
    std::vector<std::string> args = {"send-keys", "-t", std::string(kSession), "-H"};
    for (const char byte : bytes) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(byte));
        args.emplace_back(hex);
    }
    return tmux(args).has_value();
}

bool TmuxSession::paste(std::string_view text) {
    // An empty stdin would leave load-buffer waiting for nothing; an empty paste sends nothing.
    if (text.empty()) return true;
    return tmux({"load-buffer", "-b", "test-paste", "-"}, text) &&
           tmux({"paste-buffer", "-p", "-d", "-b", "test-paste", "-t", std::string(kSession)});
}

bool TmuxSession::resize(int columns, int rows) {
    return tmux({"resize-window", "-t", std::string(kSession), "-x", std::to_string(columns), "-y",
                 std::to_string(rows)})
        .has_value();
}

std::string TmuxSession::capture() {
    return tmux({"capture-pane", "-p", "-t", std::string(kSession)}).value_or("");
}

std::string TmuxSession::capture_with_escapes() {
    return tmux({"capture-pane", "-p", "-e", "-t", std::string(kSession)}).value_or("");
}

std::string TmuxSession::capture_with_history() {
    return tmux({"capture-pane", "-p", "-S", "-", "-t", std::string(kSession)}).value_or("");
}

std::optional<CursorPosition> TmuxSession::cursor() {
    const auto shown =
        tmux({"display", "-p", "-t", std::string(kSession), "#{cursor_x},#{cursor_y}"});
    if (!shown) return std::nullopt;
    const std::string text = trim_newline(*shown);
    const auto comma = text.find(',');
    if (comma == std::string::npos) return std::nullopt;
    const auto x = parse_number(std::string_view(text).substr(0, comma));
    const auto y = parse_number(std::string_view(text).substr(comma + 1));
    if (!x || !y) return std::nullopt;
    return CursorPosition{*x, *y};
}

bool TmuxSession::wait_for(const std::function<bool(const std::string& screen)>& done,
                           std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (done(capture())) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool TmuxSession::wait_for_text(std::string_view text, std::chrono::milliseconds timeout) {
    return wait_for(
        [&](const std::string& screen) { return screen.find(text) != std::string::npos; }, timeout);
}

bool TmuxSession::pane_dead() {
    return trim_newline(
               tmux({"display", "-p", "-t", std::string(kSession), "#{pane_dead}"}).value_or("")) ==
           "1";
}

std::optional<int> TmuxSession::exit_status() {
    const auto shown = tmux({"display", "-p", "-t", std::string(kSession),
                             "#{pane_dead}|#{pane_dead_status}|#{pane_dead_signal}"});
    if (!shown) return std::nullopt;
    const std::string text = trim_newline(*shown);
    if (!text.starts_with("1|")) return std::nullopt;
    const auto bar = text.find('|', 2);
    if (const auto code = parse_number(std::string_view(text).substr(2, bar - 2))) return *code;
    if (const auto signal = parse_number(std::string_view(text).substr(bar + 1))) {
        return 128 + *signal;
    }
    const auto pid = parse_number(trim_newline(
        tmux({"display", "-p", "-t", std::string(kSession), "#{pane_pid}"}).value_or("")));
    return pid ? zombie_exit_status(*pid) : std::nullopt;
}

std::optional<int> TmuxSession::wait_for_exit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (const auto status = exit_status()) return status;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::optional<int> TmuxSession::pane_pid() {
    if (pane_dead()) return std::nullopt;
    return parse_number(trim_newline(
        tmux({"display", "-p", "-t", std::string(kSession), "#{pane_pid}"}).value_or("")));
}

}  // namespace moxel::testing
