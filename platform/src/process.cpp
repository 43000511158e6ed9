/*
 * Starts child processes with posix_spawn, waits for them, kills them, and can run one to its end
 * while feeding its input and collecting its output. spawn() settles descriptors, signals and
 * process group beforehand, then enters the new child in a process-wide table that
 * kill_live_children() walks. A ChildProcess owns its pid until a wait stores the status; its kill
 * methods test that status first, because the number of a reaped child may be given to another
 * process. Dropping an unreaped child kills it and waits for it. run_to_completion() puts these
 * together in a single poll loop.
 */
#include "platform/src/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/src/cancel_fd.h"
#include "platform/src/system_error_text.h"

extern char** environ;

namespace moxel {
namespace {

// A descriptor of at least 3, so that dup2 onto 0, 1 or 2 in the child never clobbers another
// of the child's ends (possible when our own stdio is closed).
Result<UniqueFd> above_stdio(UniqueFd fd) {
    if (fd.get() >= 3) return fd;
    // The duplicate gets the lowest free number from 3 up. It has to ask for close-on-exec itself,
    // since duplicates do not take that flag over.
    int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return fail(system_error_text(errno));
    return UniqueFd(moved);
}

struct PipeEnds {
    UniqueFd read;
    UniqueFd write;
};

Result<PipeEnds> make_pipe() {
    int fds[2];
    // The flag is set in the same call, because a program started from another thread before a
    // later fcntl would inherit the ends. A write end held there keeps the reader from seeing end
    // of file.
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(system_error_text(errno));
    UniqueFd read_end(fds[0]);
    UniqueFd write_end(fds[1]);
    auto read = above_stdio(std::move(read_end));
    if (!read) return fail(read.error());
    auto write = above_stdio(std::move(write_end));
    if (!write) return fail(write.error());
    return PipeEnds{std::move(*read), std::move(*write)};
}

// posix_spawn's two attribute objects, destroyed when dropped.
struct SpawnActions {
    posix_spawn_file_actions_t actions;
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
};

struct SpawnAttributes {
    posix_spawnattr_t attributes;
    SpawnAttributes() { posix_spawnattr_init(&attributes); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

// Our environment with the option's changes applied, as "NAME=value" texts.
std::vector<std::string> child_environment(const SpawnOptions& options) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) entries.emplace_back(*entry);
    for (const auto& [name, value] : options.env) {
        // Earlier entries of the name go first, so the child sees one value, and a name without a
        // new value is simply removed. Testing for "=" right after the name keeps "PATHEXT=x" when
        // "PATH" is changed.
        std::erase_if(entries, [&](const std::string& entry) {
            return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
                   entry[name.size()] == '=';
        });
        if (value) entries.push_back(name + "=" + *value);
    }
    return entries;
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    // A failure gives -1 as well; the waits then look at the child at short intervals, and kill()
    // uses the pid.
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

// The children not yet reaped, for kill_live_children: each used slot holds the kill() target
// that dropping the child would use. Lock-free, since a signal handler reads it.
std::array<std::atomic<pid_t>, 1024> live_children{};

void track_child(pid_t target) {
    for (auto& slot : live_children) {
        // Set anew for each slot, because a failed exchange overwrites it with what the slot
        // holds. The exchange succeeds only on a slot still at 0, so two threads cannot claim the
        // same one.
        pid_t free = 0;
        if (slot.compare_exchange_strong(free, target)) return;
    }
}

void untrack_child(pid_t target) {
    for (auto& slot : live_children) {
        // This must be the very value given to track_child(), sign included, or the slot is not
        // found; drop_target() supplies it both times.
        pid_t expected = target;
        if (slot.compare_exchange_strong(expected, 0)) return;
    }
}

// How many threads are between starting a child and entering it in live_children.
std::atomic<int> spawns_under_way{0};

// Marks a child being started and entered: the signals that end us are held back on this thread
// meanwhile, and kill_live_children on another thread waits for the entry.
class SpawnUnderWay {
  public:
    SpawnUnderWay() {
        sigset_t ending;
        sigemptyset(&ending);
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ending, signal);
        ::pthread_sigmask(SIG_BLOCK, &ending, &previous_);
        // The count rises after the signals are blocked and falls before they are restored. A
        // handler for one of them thus does not interrupt this thread while its own count is up,
        // which would make kill_live_children() wait for an entry that cannot come.
        spawns_under_way.fetch_add(1);
    }
    // The earlier mask is put back instead of unblocking the three signals, so a caller that had
    // blocked one of them keeps it blocked.
    ~SpawnUnderWay() {
        spawns_under_way.fetch_sub(1);
        ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SpawnUnderWay(const SpawnUnderWay&) = delete;
    SpawnUnderWay& operator=(const SpawnUnderWay&) = delete;

  private:
    sigset_t previous_;
};

void kill_tracked_children() {
    // A negative target makes kill() signal the whole process group of that number.
    for (const auto& slot : live_children)
        if (const pid_t target = slot.load(); target != 0) ::kill(target, SIGKILL);
}

Result<int> waitpid_retrying(pid_t pid, int flags, int& raw) {
    for (;;) {
        // A handled signal can interrupt the wait with EINTR, which says nothing about the child,
        // so the call is repeated. With WNOHANG a result of 0 means that the child has not changed
        // state, and is passed on.
        pid_t result = ::waitpid(pid, &raw, flags);
        if (result >= 0) return static_cast<int>(result);
        if (errno != EINTR) return fail(system_error_text(errno));
    }
}

}  // namespace

std::optional<int> ExitStatus::exit_code() const {
    // Each value macro may be used only after its own test. A child ended by SIGKILL gives no exit
    // code here, and 9 from signal().
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    return std::nullopt;
}

std::optional<int> ExitStatus::signal() const {
    if (WIFSIGNALED(raw)) return WTERMSIG(raw);
    return std::nullopt;
}

std::optional<int> ExitStatus::stop_signal() const {
    if (WIFSTOPPED(raw)) return WSTOPSIG(raw);
    return std::nullopt;
}

void ignore_sigpipe() {
    static std::once_flag once;
    // A write to a pipe without a reader then fails with EPIPE instead of ending this process,
    // which run_to_completion() relies on. Doing it once leaves alone a SIGPIPE setting the
    // program makes later.
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

void kill_process_group(pid_t group_id) {
    // Group 0 would mean the caller's own group, so only positive ids go through.
    if (group_id > 0) ::killpg(group_id, SIGKILL);
}

void kill_live_children() {
    kill_tracked_children();
    // A child being started on another thread is entered within moments; a bounded wait, since a
    // crash may come from the very thread that starts one.
    const timespec pause{0, 1'000'000};
    // At most 100 pauses of 1 ms, about a tenth of a second in all.
    for (int waited = 0; spawns_under_way.load() > 0 && waited < 100; ++waited)
        ::nanosleep(&pause, nullptr);
    // Reaches the children entered during the wait; the first pass dealt with the others without
    // delay.
    kill_tracked_children();
}

std::string signal_name(int signal) {
    // The abbreviation comes without its prefix, "KILL" for 9, and is null for a number that has
    // none, so a real-time signal reads like "signal 40".
    if (const char* abbreviation = ::sigabbrev_np(signal)) return std::string("SIG") + abbreviation;
    return "signal " + std::to_string(signal);
}

Result<ChildProcess> ChildProcess::spawn(const SpawnOptions& options) {
    ignore_sigpipe();

    SpawnActions actions;
    ChildProcess child;
    // The child's ends; closed here once the child holds its copies.
    std::array<UniqueFd, 3> child_ends;
    const std::array<StdioMode, 3> modes = {options.stdin_mode, options.stdout_mode,
                                            options.stderr_mode};
    std::array<UniqueFd*, 3> our_ends = {&child.stdin_, &child.stdout_, &child.stderr_};
    for (int fd = 0; fd < 3; ++fd) {
        switch (modes[fd]) {
            case StdioMode::Inherit:
                break;
            case StdioMode::Null:
                posix_spawn_file_actions_addopen(&actions.actions, fd, "/dev/null",
                                                 fd == 0 ? O_RDONLY : O_WRONLY, 0);
                break;
            case StdioMode::Pipe: {
                auto pipe = make_pipe();
                if (!pipe) return fail(pipe.error());
                if (fd == 0) {
                    child_ends[fd] = std::move(pipe->read);
                    *our_ends[fd] = std::move(pipe->write);
                } else {
                    child_ends[fd] = std::move(pipe->write);
                    *our_ends[fd] = std::move(pipe->read);
                }
                // The copy that dup2 makes has no close-on-exec flag, so it survives the exec
                // while the pipe's original ends do not.
                posix_spawn_file_actions_adddup2(&actions.actions, child_ends[fd].get(), fd);
                break;
            }
        }
    }
    // A session leader leads a new process group too (and may not be moved into another); only a
    // child in our session can be given our terminal's foreground.
    const bool new_session = options.terminal == TerminalAccess::None;
    if (new_session && options.foreground_terminal >= 0) return fail(system_error_text(EINVAL));
    // The terminal goes to the group the child is in, so asking for the foreground implies a group
    // of its own; otherwise it would go to ours.
    const bool new_group =
        !new_session && (options.new_process_group || options.foreground_terminal >= 0);
    // Before the close below, which may close the terminal descriptor; signals are still blocked
    // in the child here, so a background group may take the terminal without SIGTTOU.
    if (options.foreground_terminal >= 0)
        posix_spawn_file_actions_addtcsetpgrp_np(&actions.actions, options.foreground_terminal);
    // Descriptors that other threads opened without close-on-exec must not leak either.
    posix_spawn_file_actions_addclosefrom_np(&actions.actions, 3);
    // This happens before the exec, so a relative program path containing a slash is resolved from
    // the new directory.
    if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions.actions, options.cwd->c_str());

    SpawnAttributes attributes;
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // The child starts with no blocked and no ignored signals, whatever this process changed
    // (SIGPIPE above among them), so that pipelines and Ctrl+C behave in it.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes.attributes, &none);
    sigset_t all;
    sigfillset(&all);
    // The handling of SIGKILL and SIGSTOP cannot be changed, so they are left out of the request.
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigdefault(&attributes.attributes, &all);
    if (new_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        // Group 0 stands for the child's own pid, which is why that pid can later serve as the
        // group id in kill_group().
        posix_spawnattr_setpgroup(&attributes.attributes, 0);
    }
    if (new_session) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attributes.attributes, flags);

    std::vector<std::string> arguments;
    arguments.reserve(options.args.size() + 1);
    arguments.push_back(options.program);
    arguments.insert(arguments.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    // The pointers lead into `arguments`, so the list must be complete before they are taken and
    // must live until the spawn: growing it could move the strings.
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    std::vector<std::string> environment;
    std::vector<char*> envp;
    char** child_env = environ;
    if (!options.env.empty()) {
        environment = child_environment(options);
        // `environment` is declared outside this block because these pointers are still used by
        // the spawn below.
        for (auto& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        child_env = envp.data();
    }

    SpawnUnderWay under_way;
    pid_t pid = -1;
    // A name with a slash is used as a path. Otherwise the search follows this process's own PATH,
    // even when options.env gives the child another.
    bool search_path = options.program.find('/') == std::string::npos;
    int error = search_path ? ::posix_spawnp(&pid, options.program.c_str(), &actions.actions,
                                             &attributes.attributes, argv.data(), child_env)
                            : ::posix_spawn(&pid, options.program.c_str(), &actions.actions,
                                            &attributes.attributes, argv.data(), child_env);
    // The spawn functions return the error number instead of setting errno.
    if (error != 0) return fail(system_error_text(error));

    child.pid_ = pid;
    // drop_target() reads this field and the next, so both must be set before track_child() below.
    child.group_leader_ = new_group || new_session;
    child.kill_on_drop_ = options.kill_on_drop;
    child.pidfd_.reset(open_pidfd(pid));
    track_child(child.drop_target());
    return child;
}

// The source keeps pid -1 and no status, which its destructor takes as nothing to kill. The table
// entry needs no change, since drop_target() gives the same value for the new owner.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      group_leader_(other.group_leader_),
      kill_on_drop_(other.kill_on_drop_),
      status_(std::exchange(other.status_, std::nullopt)),
      pidfd_(std::move(other.pidfd_)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // The child held so far must be ended before its pid is overwritten, or nothing could wait
        // for it any more. The assignment blocks until it is reaped.
        kill_and_reap();
        pid_ = std::exchange(other.pid_, -1);
        group_leader_ = other.group_leader_;
        kill_on_drop_ = other.kill_on_drop_;
        status_ = std::exchange(other.status_, std::nullopt);
        pidfd_ = std::move(other.pidfd_);
        stdin_ = std::move(other.stdin_);
        stdout_ = std::move(other.stdout_);
        stderr_ = std::move(other.stderr_);
    }
    return *this;
}

ChildProcess::~ChildProcess() { kill_and_reap(); }

pid_t ChildProcess::drop_target() const {
    // Only a group leader's pid is also a group id, so any other child is addressed alone.
    return kill_on_drop_ == KillOnDrop::Group && group_leader_ ? -pid_ : pid_;
}

void ChildProcess::set_reaped(ExitStatus status) {
    status_ = status;
    // The entry has to go along with the reaping, because from then on the number may name a new
    // process.
    untrack_child(drop_target());
}

void ChildProcess::kill_and_reap() {
    if (pid_ <= 0 || status_) return;
    if (kill_on_drop_ == KillOnDrop::Group && group_leader_) {
        kill_group();
    } else {
        kill();
    }
    // Without this wait the killed child would stay behind as a zombie.
    int raw = 0;
    (void)waitpid_retrying(pid_, 0, raw);
    set_reaped(ExitStatus{raw});
}

Result<std::optional<ExitStatus>> ChildProcess::try_wait() {
    // A child can be reaped only once, so repeated calls are answered from the stored status.
    if (status_) return status_;
    int raw = 0;
    auto reaped = waitpid_retrying(pid_, WNOHANG, raw);
    if (!reaped) return fail(reaped.error());
    if (*reaped == 0) return std::optional<ExitStatus>();
    set_reaped(ExitStatus{raw});
    return status_;
}

Result<ExitStatus> ChildProcess::wait() {
    if (status_) return *status_;
    int raw = 0;
    auto reaped = waitpid_retrying(pid_, 0, raw);
    if (!reaped) return fail(reaped.error());
    set_reaped(ExitStatus{raw});
    return *status_;
}

Result<ExitStatus> ChildProcess::wait_for_end_or_stop() {
    if (status_) return *status_;
    int raw = 0;
    auto reaped = waitpid_retrying(pid_, WUNTRACED, raw);
    if (!reaped) return fail(reaped.error());
    // A stopped child is still alive: its status is handed out but not stored, so later waits and
    // kills still act on it.
    if (WIFSTOPPED(raw)) return ExitStatus{raw};
    set_reaped(ExitStatus{raw});
    return *status_;
}

Result<std::optional<ExitStatus>> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The child is looked at before the clock, so even a timeout of zero makes one check.
        auto status = try_wait();
        if (!status || *status) return status;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return std::optional<ExitStatus>();
        // Rounded up, because 0.4 ms cut down to 0 would make the poll return at once and the loop
        // spin until the deadline.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        if (pidfd_) {
            // The descriptor becomes readable when the process ends, and try_wait() at the top of
            // the loop then reaps it. The cap of 1 << 30 ms, about 12 days, keeps the value within
            // an int; a longer wait takes another turn.
            pollfd watched{pidfd_.get(), POLLIN, 0};
            ::poll(&watched, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
        } else {
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
        }
    }
}

void ChildProcess::kill() {
    if (pid_ <= 0 || status_) return;
#ifdef SYS_pidfd_send_signal
    // The descriptor names this process itself, not a number. If the call fails, the plain kill
    // below is used, and the pid is still ours because the child is unreaped.
    if (pidfd_ && ::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0) == 0) return;
#endif
    ::kill(pid_, SIGKILL);
}

void ChildProcess::kill_group() {
    // Until the leader is reaped its pid cannot name another group.
    if (pid_ <= 0 || status_) return;
    if (group_leader_) {
        kill_process_group(pid_);
    } else {
        // A child that leads no group is signalled alone.
        kill();
    }
}

Result<CompletedProcess> run_to_completion(const SpawnOptions& options, std::string_view input,
                                           const CancelToken* cancel) {
    using Clock = std::chrono::steady_clock;
    auto spawned = ChildProcess::spawn(options);
    if (!spawned) return fail(spawned.error());
    // From here on an early return destroys `spawned`, which kills and reaps the child.
    ChildProcess& child = *spawned;

    std::optional<CancelFd> cancel_fd;
    if (cancel) {
        auto watched = CancelFd::watch(*cancel);
        if (!watched) return fail(watched.error());
        cancel_fd = std::move(*watched);
    }

    UniqueFd& stdin_fd = child.stdin_pipe();
    // Closing the pipe at once lets a child that reads its input see end of file instead of
    // waiting.
    if (stdin_fd && input.empty()) stdin_fd.reset();
    // A blocking write of a long input could wait for the child to read while the child waits for
    // its own output to be read, and neither would go on.
    if (stdin_fd) ::fcntl(stdin_fd.get(), F_SETFL, O_NONBLOCK);

    CompletedProcess completed;
    std::array<char, 16384> buffer;
    // Empty until the child is reaped. After that it bounds the reading, since a process the child
    // left behind may hold the pipes open for long.
    std::optional<PipeDrainWindow> drain;
    for (;;) {
        if (!child.reaped()) {
            auto status = child.try_wait();
            if (!status) return fail(status.error());
            if (*status) {
                drain.emplace(Clock::now());
                // Input not yet taken is given up when the child has ended; input_written then
                // comes out false.
                stdin_fd.reset();
            }
        }
        // Input still to write keeps the loop going even when no output is collected; with a
        // token the loop also waits out the child itself, so that a cancel still reaches it.
        const bool pipes_open = stdin_fd || child.stdout_pipe() || child.stderr_pipe();
        // Without a token, closed pipes are enough to leave, and the wait after the loop blocks
        // until the child ends.
        if (!pipes_open && (child.reaped() || !cancel)) break;
        if (drain && drain->over(Clock::now())) break;

        std::array<pollfd, 5> fds{};
        nfds_t count = 0;
        auto watch = [&](int fd, short events) {
            // Absent descriptors are left out; the five places cover three pipes, the child and
            // the token.
            if (fd >= 0) fds[count++] = pollfd{fd, events, 0};
        };
        watch(stdin_fd.get(), POLLOUT);
        watch(child.stdout_pipe().get(), POLLIN);
        watch(child.stderr_pipe().get(), POLLIN);
        // The descriptor of an ended process stays readable, so watching it after the reaping
        // would make every poll return at once.
        if (!child.reaped()) watch(child.exit_fd(), POLLIN);
        watch(cancel_fd ? cancel_fd->get() : -1, POLLIN);
        int timeout = -1;
        if (drain) {
            timeout = drain->poll_timeout(Clock::now());
        } else if (child.exit_fd() < 0) {
            timeout = 10;  // no process descriptor: look at the child now and then
        }
        if (::poll(fds.data(), count, timeout) < 0) {
            if (errno == EINTR) continue;
            return fail(system_error_text(errno));
        }
        if (cancel && cancel->is_cancelled()) {
            // The whole group goes if the child leads one, so its own helpers do not outlive the
            // cancel.
            child.kill_group();
            (void)child.wait();
            return fail("cancelled");
        }
        for (nfds_t i = 0; i < count; ++i) {
            // Any event counts, since a closed far end may show as POLLHUP without POLLIN; the
            // read then returns 0 and our end is closed.
            if (fds[i].revents == 0) continue;
            // The child's and the token's descriptors match neither branch: they only wake the
            // loop for its other checks.
            int fd = fds[i].fd;
            if (fd == stdin_fd.get()) {
                ssize_t written = ::write(fd, input.data(), input.size());
                // A short write keeps the rest for the next turn: if 65536 of 100000 bytes are
                // taken, 34464 remain.
                if (written > 0) input.remove_prefix(static_cast<std::size_t>(written));
                // A child that stops reading early is not an error of ours.
                if (input.empty() || (written < 0 && errno != EAGAIN && errno != EINTR)) {
                    stdin_fd.reset();
                }
            } else if (fd == child.stdout_pipe().get() || fd == child.stderr_pipe().get()) {
                bool is_stdout = fd == child.stdout_pipe().get();
                // One read of at most 16384 bytes per turn; anything left makes the next poll
                // return at once, so the pipes are served in turn.
                ssize_t got = ::read(fd, buffer.data(), buffer.size());
                if (got > 0) {
                    (is_stdout ? completed.stdout_text : completed.stderr_text)
                        .append(buffer.data(), static_cast<std::size_t>(got));
                    if (drain) drain->saw_data(Clock::now());
                } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                    (is_stdout ? child.stdout_pipe() : child.stderr_pipe()).reset();
                }
            }
        }
    }
    auto status = child.wait();
    if (!status) return fail(status.error());
    completed.status = *status;
    completed.input_written = input.empty();
    return completed;
}

}  // namespace moxel
