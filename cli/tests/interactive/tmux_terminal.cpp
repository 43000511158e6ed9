/*
 * Drives one tmux pane by running the tmux program once per action, each call addressed to the
 * same private socket, so no connection stays open between calls. The constructor's call starts
 * the server and its session, and the destructor's call ends them; everything between sends input
 * or reads the pane back as text. Waiting is polling: a fresh capture or status query is tested,
 * then repeated after a short sleep until a deadline passes. How the command ended is asked of
 * tmux first, and read from /proc when tmux reports the pane dead without a status.
 */
#include "cli/tests/interactive/tmux_terminal.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <sstream>
#include <thread>

#include "platform/src/fs.h"
#include "platform/src/process.h"

namespace moxel::testing {
namespace {

// Cuts blanks at each line's end and folds the empty rows below the text into one newline: "a
// \n\n\n" becomes "a\n". Blank lines between text stay.
std::string trim_trailing_blanks(const std::string& screen) {
    std::string out;
    std::size_t start = 0;
    while (start <= screen.size()) {
        std::size_t end = screen.find('\n', start);
        if (end == std::string::npos) end = screen.size();
        std::string line = screen.substr(start, end - start);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line;
        if (end < screen.size()) out += '\n';
        start = end + 1;
    }
    while (out.ends_with("\n\n")) out.pop_back();
    return out;
}

// The wait status of a process that has ended but is not reaped yet. Under the leak checker of
// the sanitizer builds the pane's parent is sometimes never told of the end (the checker traces
// the process at exit), so tmux never learns the status; the kernel still has it.
std::optional<int> zombie_exit_status(int pid) {
    auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return std::nullopt;
    // The command name stands in parentheses and may itself hold blanks or ")", so fields are
    // counted from the last one.
    const std::size_t close = stat->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat->substr(close + 2));
    std::vector<std::string> values;
    for (std::string field; fields >> field;) values.push_back(field);
    // Field 3 is the state; field 52 the exit code in waitpid's form.
    if (values.empty() || values[0] != "Z" || values.size() < 50) return std::nullopt;
    const int status = std::stoi(values[49]);
    // Same form as a shell reports: a process ended by signal 9 gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

}  // namespace

std::string shell_quote(const std::string& text) {
    std::string quoted = "'";
    // A single quote cannot be escaped inside single quotes, so it closes them, adds \' and opens
    // them again: it's becomes 'it'\''s'.
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

TmuxTerminal::TmuxTerminal(const std::string& command, const std::filesystem::path& cwd,
                           int columns, int rows)
    : socket_(dir_.path() / "tmux.sock") {
    // Set before the command starts: a command that ends at once must still leave its pane.
    const auto config = dir_.write("tmux.conf", "set -g remain-on-exit on\n");
    // The configuration is read only when a server starts, so it goes with this first call.
    tmux({"-f", config.string(), "new-session", "-d", "-s", "t", "-x", std::to_string(columns),
          "-y", std::to_string(rows), "-c", cwd.string(), command});
}

// Runs while dir_ still exists, since the socket lies in it and members are destroyed after this
// body.
TmuxTerminal::~TmuxTerminal() { tmux({"kill-server"}); }

std::string TmuxTerminal::tmux(const std::vector<std::string>& args) const {
    SpawnOptions options;
    options.program = "tmux";
    options.args = {"-S", socket_.string()};
    options.args.insert(options.args.end(), args.begin(), args.end());
    // The tests' own environment must not leak into the pane (a TMUX of an outer session, say).
    options.env = {{"TMUX", std::nullopt}, {"TERM", "xterm-256color"}};
    auto done = run_to_completion(options);
    if (!done) {
        // Marks the test failed but does not stop it; callers get an empty text and must cope with
        // that.
        ADD_FAILURE() << "tmux did not run: " << done.error();
        return {};
    }
    return done->stdout_text;
}

void TmuxTerminal::type(const std::string& text) const {
    // With -l a text such as "Enter" is typed as five letters, not pressed as a key.
    tmux({"send-keys", "-t", "t", "-l", text});
}

void TmuxTerminal::key(const std::string& name) const { tmux({"send-keys", "-t", "t", name}); }

void TmuxTerminal::hex(const std::string& bytes) const {
    std::vector<std::string> args{"send-keys", "-t", "t", "-H"};
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find(' ', start);
        if (end == std::string::npos) end = bytes.size();
        // Repeated blanks give no empty argument.
        if (end > start) args.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    tmux(args);
}

void TmuxTerminal::paste(const std::string& text) const {
    // The "--" keeps a text that starts with a dash from being read as an option.
    tmux({"set-buffer", "-b", "test", "--", text});
    tmux({"paste-buffer", "-p", "-d", "-b", "test", "-t", "t"});
}

std::string TmuxTerminal::screen() const {
    return trim_trailing_blanks(tmux({"capture-pane", "-p", "-t", "t"}));
}

std::string TmuxTerminal::history() const {
    // "-S -" starts at the oldest line kept, and -J joins wrapped rows, so a long line can be
    // searched whole.
    return trim_trailing_blanks(tmux({"capture-pane", "-p", "-J", "-S", "-", "-t", "t"}));
}

bool TmuxTerminal::wait_for(const std::string& text, std::chrono::milliseconds timeout) const {
    return wait_until(
        [&](const std::string& screen) { return screen.find(text) != std::string::npos; }, timeout);
}

bool TmuxTerminal::wait_until(const std::function<bool(const std::string&)>& done,
                              std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // Tested before the deadline, so even a zero timeout looks at the screen once.
        if (done(screen())) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int TmuxTerminal::pane_pid() const {
    const std::string text = tmux({"display-message", "-p", "-t", "t", "#{pane_pid}"});
    return text.empty() ? -1 : std::stoi(text);
}

std::optional<int> TmuxTerminal::wait_for_exit(std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        const std::string state = tmux({"display-message", "-p", "-t", "t",
                                        "#{pane_dead}:#{pane_dead_status}:#{pane_dead_signal}"});
        if (state.starts_with("1:")) {
            // The answer has three parts: "1:3:" is exit code 3, "1::9" is signal 9 and returns
            // 137.
            const std::size_t second = state.find(':', 2);
            const std::string status = state.substr(2, second - 2);
            const std::string signal = state.substr(second + 1, state.find('\n') - second - 1);
            if (!signal.empty() && signal != "0") return 128 + std::stoi(signal);
            // The pane is dead when its output ends, which may be before the process is reaped.
            if (!status.empty()) return std::stoi(status);
        }
        if (state.starts_with("1:")) {
            // Reached only when tmux gave neither status nor signal; without an answer here the
            // loop asks again.
            if (auto code = zombie_exit_status(pane_pid())) return code;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string TmuxTerminal::cursor() const {
    std::string text = tmux({"display-message", "-p", "-t", "t", "#{cursor_x},#{cursor_y}"});
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

}  // namespace moxel::testing
