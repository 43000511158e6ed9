/*
 * Starts a child program with chosen arguments, environment, stdin, working directory and kind of
 * stdout, then hands back its output and how it ended. start_moxel puts the child's stdin and
 * output files in a temporary directory and gives the pid, that directory and the read end of a
 * pipe, if there is one, to a MoxelChild. Tests may then read, signal or poll the child before
 * wait() collects the result. A pid of -1 marks a child that never started, was moved from or is
 * already reaped. The free functions watch processes through /proc and pid files.
 */
#include "cli/tests/run_moxel.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "cli/tests/support/spawn_arguments.h"
#include "platform/testing/temp_dir.h"

namespace moxel::testing {
namespace {

// A file that is missing or cannot be opened gives an empty string, which the callers treat as
// "nothing there yet" or "process gone".
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Whether a process of the group is alive: the fields after the command name in /proc/PID/stat
// are the state, the parent and the group.
bool group_has_live_process(pid_t group) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = read_text(entry.path() / "stat");
        // The command name may itself contain spaces and parentheses, so the search is for the
        // last one: "42 (a) b) S 1 42" leaves " S 1 42", read as state S, parent 1, group 42.
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 1));
        char state = 0;
        long parent = 0;
        long process_group = 0;
        if (!(fields >> state >> parent >> process_group)) continue;
        // A zombie stays listed until its parent reaps it, but no longer runs, so it does not keep
        // the group alive.
        if (process_group == group && state != 'Z' && state != 'X') return true;
    }
    return false;
}

}  // namespace

// Looks once before checking the deadline, so a wait of zero still reports a group that has
// already ended.
bool process_group_ends(pid_t group, std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (group_has_live_process(group)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::optional<pid_t> wait_for_pid_file(const std::filesystem::path& file,
                                       std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
        const std::string text = read_text(file);
        // The line feed shows that the number is complete: without this check, a file caught at
        // "12" on its way to "1234\n" would give pid 12. Text that does not start with a number
        // makes std::stol throw.
        if (!text.empty() && text.back() == '\n') return static_cast<pid_t>(std::stol(text));
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

MoxelChild::MoxelChild(pid_t pid, std::unique_ptr<TempDir> outputs, int stdout_fd)
    : pid_(pid), outputs_(std::move(outputs)), stdout_fd_(stdout_fd) {}

// The source is left with -1 for pid and descriptor, so its destructor neither kills the child nor
// closes the pipe that now belongs here.
MoxelChild::MoxelChild(MoxelChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      outputs_(std::move(other.outputs_)),
      stdout_fd_(std::exchange(other.stdout_fd_, -1)),
      stdout_read_(std::move(other.stdout_read_)) {}

MoxelChild::~MoxelChild() {
    if (stdout_fd_ >= 0) ::close(stdout_fd_);
    // Needed before the kill: a pid of -1 would signal every process the caller may signal, and 0
    // the caller's own group.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Whatever is read stays in stdout_read_, so later calls search it again and wait() still returns
// it as part of the output. The result is false at the deadline, at end of output or on a read
// error.
bool MoxelChild::read_stdout_until(const std::string& text, std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    std::size_t searched = 0;
    while (stdout_fd_ >= 0) {
        if (stdout_read_.find(text, searched) != std::string::npos) return true;
        // Steps back by the length of the text, so that a match split over two reads is found:
        // with 12 bytes read and a text of 5, the next search starts at 7.
        searched = stdout_read_.size() < text.size() ? 0 : stdout_read_.size() - text.size();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd ready{stdout_fd_, POLLIN, 0};
        // A timeout or an interrupted poll goes round again, where the deadline decides.
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[4096];
        const ssize_t got = ::read(stdout_fd_, chunk, sizeof chunk);
        if (got <= 0) return false;
        stdout_read_.append(chunk, static_cast<std::size_t>(got));
    }
    return false;
}

void MoxelChild::close_stdout() {
    if (stdout_fd_ >= 0) ::close(std::exchange(stdout_fd_, -1));
}

bool MoxelChild::signals_taken(std::chrono::milliseconds within) const {
    const auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
        // Pending for a thread (SigPnd) or for the whole process (ShdPnd): masks in hexadecimal.
        std::istringstream status(read_text("/proc/" + std::to_string(pid_) + "/status"));
        bool pending = false;
        // The mask starts after the 7 characters of the label. Any digit but 0 means a signal is
        // waiting: SIGTERM, number 15, shows as 4000. A process that is gone has no status lines
        // and counts as having none pending.
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("SigPnd:") || line.starts_with("ShdPnd:"))
                pending = pending || line.find_first_not_of("0\t ", 7) != std::string::npos;
        if (!pending) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void MoxelChild::send_signal(int signal) const {
    if (pid_ > 0) ::kill(pid_, signal);
}

MoxelRun MoxelChild::wait() {
    MoxelRun run;
    if (pid_ <= 0) return run;
    // Starts with what read_stdout_until already took from the pipe, since those bytes cannot be
    // read again.
    std::string piped = std::move(stdout_read_);
    if (stdout_fd_ >= 0) {
        // Read to the end first: a child that writes more than the pipe holds would never end.
        char chunk[65536];
        ssize_t got = 0;
        while ((got = ::read(stdout_fd_, chunk, sizeof chunk)) != 0) {
            if (got > 0)
                piped.append(chunk, static_cast<std::size_t>(got));
            else if (errno != EINTR)
                break;
        }
        ::close(std::exchange(stdout_fd_, -1));
    }
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Once reaped, the pid may be reused by another process; clearing it keeps the destructor and
    // send_signal away from that one, and makes a second wait() return an empty run.
    pid_ = -1;
    // Follows the shell's convention: death by SIGKILL, number 9, gives 137, and killed_by tells
    // it apart from a plain exit with 137.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.killed_by = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    run.out = piped.empty() ? read_text(outputs_->path() / "out") : std::move(piped);
    run.err = read_text(outputs_->path() / "err");
    return run;
}

MoxelChild start_moxel(const std::vector<std::string>& args,
                       const std::vector<std::string>& environment,
                       const std::optional<std::string>& input,
                       const std::optional<std::filesystem::path>& cwd, ChildStdout out,
                       std::optional<std::size_t> file_size_limit) {
    auto outputs = std::make_unique<TempDir>();
    const std::string out_path = (outputs->path() / "out").string();
    const std::string err_path = (outputs->path() / "err").string();

    std::vector<std::string> argv{MOXEL_BINARY};
    // The shell passes its first extra argument as $0 and the rest as $@, so arguments need no
    // quoting. exec keeps the pid, so signals reach the program and not a shell around it. The
    // division rounds down: 1000 bytes become 1 block, or 512 bytes.
    if (file_size_limit) {
        // sh counts the limit in blocks of 512 bytes.
        argv = {"/bin/sh", "-c",
                "ulimit -f " + std::to_string(*file_size_limit / 512) + " && exec \"$0\" \"$@\"",
                MOXEL_BINARY};
    }
    argv.insert(argv.end(), args.begin(), args.end());
    const SpawnArguments arguments(std::move(argv), environment);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string in_path = (outputs->path() / "in").string();
    // The temporary stream is closed at the end of this statement, so the input is fully on disk
    // before the child opens it.
    if (input) std::ofstream(in_path, std::ios::binary) << *input;
    posix_spawn_file_actions_addopen(&actions, 0, input ? in_path.c_str() : "/dev/null", O_RDONLY,
                                     0);
    // File actions run in the order they are added: stdin is opened before the directory change,
    // stdout and stderr files after it.
    if (cwd) posix_spawn_file_actions_addchdir_np(&actions, cwd->c_str());
    int pipe_fds[2] = {-1, -1};
    // With the read end closed before the child starts, its first write to stdout already meets a
    // broken pipe. O_CLOEXEC keeps the original descriptors out of the child; the copy made by
    // dup2 stays open.
    if (out == ChildStdout::closed_pipe && ::pipe2(pipe_fds, O_CLOEXEC) == 0) {
        ::close(std::exchange(pipe_fds[0], -1));
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    } else if (out == ChildStdout::read_pipe && ::pipe2(pipe_fds, O_CLOEXEC) == 0) {
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    } else if (out == ChildStdout::full_device) {
        // Every write to this device fails with "no space left".
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, arguments.argv()[0], &actions, nullptr, arguments.argv(),
                                    arguments.envp());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its copy of the write end, or reading in wait() would never reach
    // end of file.
    if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
    if (spawned != 0 && pipe_fds[0] >= 0) ::close(std::exchange(pipe_fds[0], -1));
    return MoxelChild(spawned == 0 ? pid : -1, std::move(outputs), pipe_fds[0]);
}

MoxelRun run_moxel(const std::vector<std::string>& args,
                   const std::vector<std::string>& environment,
                   const std::optional<std::string>& input,
                   const std::optional<std::filesystem::path>& cwd) {
    return start_moxel(args, environment, input, cwd).wait();
}

}  // namespace moxel::testing
