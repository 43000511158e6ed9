#pragma once
// A program on a pseudo-terminal of its own, for tests that need the exact bytes it writes
// (tmux would interpret them) or full control of what it reads: the program is the leader of a
// new session whose controlling terminal is the pty, so it gets SIGWINCH on resize and job
// control signals as in a real terminal. The terminal starts in the kernel's default (cooked)
// mode: output "\n" arrives as "\r\n" until the program changes that.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/src/process.h"
#include "platform/src/result.h"
#include "platform/src/unique_fd.h"

namespace moxel::testing {

struct PtyOptions {
    // argv; the program is a path, or a name looked up in PATH.
    std::vector<std::string> command;
    // "NAME=value" entries: the program's whole environment, apart from PATH (passed on).
    std::vector<std::string> environment;
    std::optional<std::filesystem::path> cwd;
    unsigned short columns = 80;
    unsigned short rows = 24;
};

class PtyRun {
  public:
    // Generous, for loaded machines; a passing test never waits this long.
    static constexpr std::chrono::milliseconds default_timeout{20000};

    static Result<PtyRun> start(const PtyOptions& options);

    PtyRun(PtyRun&& other) noexcept;
    PtyRun& operator=(PtyRun&&) = delete;
    PtyRun(const PtyRun&) = delete;
    ~PtyRun();  // kills the program (its process group) unless it has been waited for

    pid_t pid() const { return pid_; }

    // Writes all of `bytes` as typed input; false when the terminal is gone.
    bool write(std::string_view bytes);

    // Reads what the program writes until `done` holds for everything read so far, the
    // terminal's last holder closes it, or the time is up; returns whether `done` holds.
    bool read_until(const std::function<bool(std::string_view output)>& done,
                    std::chrono::milliseconds timeout = default_timeout);
    // read_until `text` appears in the output after byte `from`.
    bool read_until_text(std::string_view text, std::size_t from = 0,
                         std::chrono::milliseconds timeout = default_timeout);

    // Every byte the program has written so far, exactly.
    const std::string& output() const { return output_; }
    // Whether every holder of the terminal (the program and what it started) has closed it.
    bool output_ended() const { return ended_; }

    // Sets the terminal size; the kernel sends SIGWINCH to the terminal's foreground group.
    bool resize(unsigned short columns, unsigned short rows);
    // Closes our side of the terminal, as a closed terminal window does: the program's terminal
    // hangs up. Nothing more is read afterwards.
    void hang_up();

    // `signal` to the program alone.
    void send_signal(int signal) const;

    // Waits for the program to end, reading its output meanwhile and then up to the terminal's
    // close; nothing when the time is up first. Asked again, gives the same status.
    std::optional<ExitStatus> wait_for_exit(std::chrono::milliseconds timeout = default_timeout);

  private:
    PtyRun(pid_t pid, UniqueFd master) : pid_(pid), master_(std::move(master)) {}
    // Reads what is there, waiting at most until `deadline`; false once nothing more can come.
    bool read_some(std::chrono::steady_clock::time_point deadline);

    pid_t pid_ = -1;
    std::optional<ExitStatus> status_;  // once reaped
    UniqueFd master_;
    std::string output_;
    bool ended_ = false;
};

}  // namespace moxel::testing
