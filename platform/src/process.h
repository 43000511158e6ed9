#pragma once
// Child processes: posix_spawn with piped or redirected stdio, an optional new process group,
// waiting with a time limit, and SIGKILL. A ChildProcess that is dropped before it has been
// waited for is killed (the process alone or its whole group, as chosen) and reaped, so no child
// outlives its owner by accident and no zombie is left behind. A child runs without our
// controlling terminal unless asked otherwise, and starts with default signal dispositions.
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/src/cancel.h"
#include "platform/src/result.h"
#include "platform/src/unique_fd.h"

namespace moxel {

enum class StdioMode {
    Inherit,  // the child shares our descriptor
    Null,     // /dev/null
    Pipe,     // a pipe whose other end the ChildProcess holds
};

// What dropping a ChildProcess that has not been waited for kills.
enum class KillOnDrop { Process, Group };

// Whether the child may use our controlling terminal.
enum class TerminalAccess {
    // The leader of a new session, and so of a new process group, with no controlling terminal:
    // a program that asks on /dev/tty (a password prompt) fails at once instead of painting over
    // our screen and stopping on its read, and a Ctrl+C meant for us does not reach it.
    None,
    // Stays in our session (and in our process group unless new_process_group): for the programs
    // that are meant to reach the terminal, such as the external editor.
    Shared,
};

struct SpawnOptions {
    // A path, or a bare name looked up in PATH.
    std::string program;
    // The arguments after argv[0] (which is `program`).
    std::vector<std::string> args;
    // Working directory of the child; ours when absent.
    std::optional<std::filesystem::path> cwd;
    // Changes to the inherited environment, in order: a value sets the variable, none removes it.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    StdioMode stdin_mode = StdioMode::Null;
    StdioMode stdout_mode = StdioMode::Pipe;
    StdioMode stderr_mode = StdioMode::Pipe;
    // Every child that is not meant to use the terminal keeps the default.
    TerminalAccess terminal = TerminalAccess::None;
    // Makes a child of TerminalAccess::Shared the leader of a new process group (its group id
    // equals its pid); a child of TerminalAccess::None leads one anyway.
    bool new_process_group = false;
    // A terminal descriptor (>= 0) whose foreground the child's new process group becomes before
    // the program starts, so that it reads the terminal without being stopped; implies
    // new_process_group and needs TerminalAccess::Shared (else the spawn fails). Give the
    // terminal back with tcsetpgrp once the child is done.
    int foreground_terminal = -1;
    KillOnDrop kill_on_drop = KillOnDrop::Process;
};

// A wait status as waitpid reports it.
struct ExitStatus {
    int raw = 0;

    // The exit code when the process exited normally.
    std::optional<int> exit_code() const;
    // The signal number when a signal ended the process.
    std::optional<int> signal() const;
    // The signal number when the process stopped (wait_for_end_or_stop only).
    std::optional<int> stop_signal() const;
    bool success() const { return exit_code() == 0; }
};

class ChildProcess {
  public:
    // Starts the child. The error is the system's error text (for example "No such file or
    // directory" for a missing program or working directory).
    static Result<ChildProcess> spawn(const SpawnOptions& options);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const { return pid_; }

    // Our ends of the pipes chosen with StdioMode::Pipe (empty otherwise). Move them out to
    // own them elsewhere; closing stdin_pipe() gives the child end of file.
    UniqueFd& stdin_pipe() { return stdin_; }
    UniqueFd& stdout_pipe() { return stdout_; }
    UniqueFd& stderr_pipe() { return stderr_; }

    // A descriptor that polls readable once the child has ended, or -1 when the system offers
    // no process descriptors (then poll try_wait() on a short timer instead).
    int exit_fd() const { return pidfd_.get(); }

    // Reaps the child if it has ended; nothing while it runs. Stays answered once reaped.
    Result<std::optional<ExitStatus>> try_wait();
    // Blocks until the child ends.
    Result<ExitStatus> wait();
    // Blocks until the child ends or stops (ctrl+z in a program that owns the terminal). A stop
    // is only reported: wait again once the child has been continued.
    Result<ExitStatus> wait_for_end_or_stop();
    // Blocks until the child ends or the time has passed (then nothing).
    Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds timeout);

    // SIGKILL to the child, or to its process group; both do nothing once the child has been
    // reaped, and failures (the process is already gone) are ignored.
    void kill();
    void kill_group();

    bool reaped() const { return status_.has_value(); }

  private:
    ChildProcess() = default;
    void kill_and_reap();
    void set_reaped(ExitStatus status);
    // What kill() is given to end this child as dropping it would: its pid, or minus its group.
    pid_t drop_target() const;

    pid_t pid_ = -1;
    bool group_leader_ = false;
    KillOnDrop kill_on_drop_ = KillOnDrop::Process;
    std::optional<ExitStatus> status_;
    UniqueFd pidfd_;
    UniqueFd stdin_;
    UniqueFd stdout_;
    UniqueFd stderr_;
};

// SIGKILL to a whole process group; failures are ignored.
void kill_process_group(pid_t group_id);

// SIGKILL to every child that has not been reaped yet, each as dropping it would kill it. For the
// paths that end the process without running destructors (a fatal signal, _exit): children in
// sessions of their own get no hang-up or Ctrl+C from the terminal and would live on.
// Async-signal-safe.
void kill_live_children();

// "SIGKILL" for 9; "signal N" for numbers the system has no name for.
std::string signal_name(int signal);

// Makes writes to a closed pipe fail with EPIPE instead of killing the process. Idempotent;
// spawning a child calls it, since every child pipe can close under us. Children get the
// default disposition back.
void ignore_sigpipe();

// After a child has ended, its pipes may still be held open by something it started in the
// background. Readers keep reading until the pipes end, or until they have stayed quiet for
// `quiet`, and at the latest `longest` after the end; then they close their ends and return
// (the background process runs on, detached from our pipes).
class PipeDrainWindow {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds quiet{100};
    static constexpr std::chrono::milliseconds longest{1000};

    explicit PipeDrainWindow(Clock::time_point ended) : last_data_(ended), end_(ended + longest) {}

    void saw_data(Clock::time_point now) { last_data_ = now; }
    bool over(Clock::time_point now) const { return now >= closes_at(); }
    // Milliseconds a poll may wait before the window closes (at least 0).
    int poll_timeout(Clock::time_point now) const {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(closes_at() - now).count();
        return left < 0 ? 0 : static_cast<int>(left);
    }

  private:
    Clock::time_point closes_at() const { return std::min(last_data_ + quiet, end_); }

    Clock::time_point last_data_;
    Clock::time_point end_;
};

// What a child printed and how it ended.
struct CompletedProcess {
    ExitStatus status;
    std::string stdout_text;
    std::string stderr_text;
    // Whether all of the input went into its stdin: a child may close it or end before.
    bool input_written = true;
};

// Runs a child to its end: writes `input` to its stdin (when piped) while collecting its stdout
// and stderr (when piped), then waits for it; pipes held open by a background grandchild are
// given up as PipeDrainWindow says. With a token, cancellation kills the child (its
// group when it leads one) and fails with "cancelled".
Result<CompletedProcess> run_to_completion(const SpawnOptions& options, std::string_view input = {},
                                           const CancelToken* cancel = nullptr);

}  // namespace moxel
