/*
 * Starts a program on a fresh pseudo-terminal so that a test can type to it, read what it prints,
 * signal it and collect its exit status. start opens the master side, spawns the program on the
 * other side and keeps the master in the PtyRun. Reading goes through read_some, which appends to
 * output_ and sets ended_ when the terminal has closed; read_until and wait_for_exit call it
 * repeatedly under their own deadlines. Once status_ is set the child has been reaped, and its pid
 * is neither signalled nor waited for again.
 */
#include "cli/tests/support/pty_run.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <utility>

#include "cli/tests/support/spawn_arguments.h"
#include "platform/src/system_error_text.h"
#include "platform/src/write_fd_fully.h"

namespace moxel::testing {
namespace {

using Clock = std::chrono::steady_clock;

std::string system_error(std::string_view what, int error) {
    return std::string(what) + ": " + system_error_text(error);
}

// Rounds up, so 0.4 ms left becomes 1 and poll sleeps instead of spinning on a zero timeout. A
// past deadline gives 0, since poll takes a negative timeout as no limit.
int milliseconds_until(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// posix_spawn with the pty as stdin, stdout and stderr and as controlling terminal: the new
// session (POSIX_SPAWN_SETSID) acquires the first terminal it opens. Signal mask and
// dispositions are reset, whatever the test program's threads block.
Result<pid_t> spawn_on_terminal(const PtyOptions& options, const std::string& terminal_path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, terminal_path.c_str(), O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&actions, 0, 1);
    posix_spawn_file_actions_adddup2(&actions, 0, 2);
    if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    // The set is reused: the mask was copied into the attributes while it was empty, and the full
    // set now names the signals that go back to their defaults.
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const SpawnArguments arguments(options.command, options.environment);
    pid_t pid = -1;
    // posix_spawnp returns the error number instead of setting errno, so the two destroy calls
    // below cannot disturb it.
    const int error = posix_spawnp(&pid, options.command.front().c_str(), &actions, &attributes,
                                   arguments.argv(), arguments.envp());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return std::unexpected(system_error(options.command.front(), error));
    return pid;
}

}  // namespace

Result<PtyRun> PtyRun::start(const PtyOptions& options) {
    if (options.command.empty()) return std::unexpected(std::string("no command"));
    // O_CLOEXEC keeps the master out of the child: a copy there would stop the terminal from
    // hanging up when ours is closed.
    UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master) return std::unexpected(system_error("posix_openpt", errno));
    char name[128];
    if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0 ||
        ::ptsname_r(master.get(), name, sizeof name) != 0) {
        return std::unexpected(system_error("pty", errno));
    }
    // Set before the spawn, so the program finds this size at its first look, without a SIGWINCH.
    const winsize size{options.rows, options.columns, 0, 0};
    if (::ioctl(master.get(), TIOCSWINSZ, &size) != 0) {
        return std::unexpected(system_error("TIOCSWINSZ", errno));
    }
    // Held until the program has the terminal, so the master never sees it closed before.
    const UniqueFd terminal(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!terminal) return std::unexpected(system_error(name, errno));
    auto pid = spawn_on_terminal(options, name);
    if (!pid) return std::unexpected(pid.error());
    return PtyRun(*pid, std::move(master));
}

// Leaves -1 in the source, whose destructor then returns early instead of killing the program the
// new object owns.
PtyRun::PtyRun(PtyRun&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      status_(other.status_),
      master_(std::move(other.master_)),
      output_(std::move(other.output_)),
      ended_(other.ended_) {}

PtyRun::~PtyRun() {
    // The kernel may give a reaped pid to an unrelated process, so nothing is signalled once
    // status_ is set.
    if (pid_ <= 0 || status_) return;
    // The program leads its own session and process group; take what it started with it.
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
}

bool PtyRun::write(std::string_view bytes) {
    return write_fd_fully(master_.get(), bytes).has_value();
}

// Setting ended_ keeps read_some off the closed descriptor and makes wait_for_exit sleep between
// its checks.
void PtyRun::hang_up() {
    master_.reset();
    ended_ = true;
}

bool PtyRun::read_some(Clock::time_point deadline) {
    if (ended_) return false;
    pollfd ready{master_.get(), POLLIN, 0};
    const int polled = ::poll(&ready, 1, milliseconds_until(deadline));
    if (polled < 0) return errno == EINTR;
    // Time up is not the end of the output: true leaves it to the caller to check its deadline.
    if (polled == 0) return true;
    char buffer[65536];
    const ssize_t count = ::read(master_.get(), buffer, sizeof buffer);
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    // EIO: every holder of the terminal has closed it, and what they wrote has been read.
    if (count <= 0) {
        ended_ = true;
        return false;
    }
    output_.append(buffer, static_cast<std::size_t>(count));
    return true;
}

bool PtyRun::read_until(const std::function<bool(std::string_view output)>& done,
                        std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!done(output_)) {
        if (Clock::now() >= deadline || !read_some(deadline)) return done(output_);
    }
    return true;
}

bool PtyRun::read_until_text(std::string_view text, std::size_t from,
                             std::chrono::milliseconds timeout) {
    return read_until(
        [&](std::string_view output) {
            // The size check comes first because substr throws when `from` is past the end; a
            // shorter output just means not yet.
            return output.size() >= from && output.substr(from).find(text) != std::string::npos;
        },
        timeout);
}

bool PtyRun::resize(unsigned short columns, unsigned short rows) {
    const winsize size{rows, columns, 0, 0};
    return ::ioctl(master_.get(), TIOCSWINSZ, &size) == 0;
}

void PtyRun::send_signal(int signal) const {
    if (pid_ > 0 && !status_) ::kill(pid_, signal);
}

std::optional<ExitStatus> PtyRun::wait_for_exit(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!status_) {
        int status = 0;
        // WNOHANG gives 0 while the program runs, which leaves room to read between checks; steps
        // of at most 10 ms bound how late an exit is noticed.
        const pid_t waited = ::waitpid(pid_, &status, WNOHANG);
        if (waited == pid_) {
            status_ = ExitStatus{status};
            break;
        }
        if (waited < 0 && errno != EINTR) return std::nullopt;
        if (Clock::now() >= deadline) return std::nullopt;
        // Reading goes on meanwhile: a program blocked on a full terminal would never end.
        const auto step = std::min(deadline, Clock::now() + std::chrono::milliseconds(10));
        // With the terminal closed read_some returns at once, so only a sleep keeps this loop from
        // spinning.
        if (ended_) {
            std::this_thread::sleep_until(step);
        } else {
            read_some(step);
        }
    }
    // What it wrote last: up to the terminal's close, or a quiet spell when something it
    // started keeps the terminal open.
    while (!ended_) {
        const std::size_t before = output_.size();
        // Past the deadline the poll time is 0, which still takes bytes that are already waiting.
        read_some(std::min(deadline, Clock::now() + std::chrono::milliseconds(100)));
        if (output_.size() == before) break;
    }
    return status_;
}

}  // namespace moxel::testing
