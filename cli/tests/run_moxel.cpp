#include "cli/tests/run_moxel.h"

#include <fcntl.h>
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
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 1));
        char state = 0;
        long parent = 0;
        long process_group = 0;
        if (!(fields >> state >> parent >> process_group)) continue;
        if (process_group == group && state != 'Z' && state != 'X') return true;
    }
    return false;
}

}  // namespace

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
        if (!text.empty() && text.back() == '\n') return static_cast<pid_t>(std::stol(text));
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

MoxelChild::MoxelChild(pid_t pid, std::unique_ptr<TempDir> outputs)
    : pid_(pid), outputs_(std::move(outputs)) {}

MoxelChild::MoxelChild(MoxelChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), outputs_(std::move(other.outputs_)) {}

MoxelChild::~MoxelChild() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
}

void MoxelChild::send_signal(int signal) const {
    if (pid_ > 0) ::kill(pid_, signal);
}

MoxelRun MoxelChild::wait() {
    MoxelRun run;
    if (pid_ <= 0) return run;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.killed_by = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    run.out = read_text(outputs_->path() / "out");
    run.err = read_text(outputs_->path() / "err");
    return run;
}

MoxelChild start_moxel(const std::vector<std::string>& args,
                       const std::vector<std::string>& environment,
                       const std::optional<std::string>& input,
                       const std::optional<std::filesystem::path>& cwd, ChildStdout out) {
    auto outputs = std::make_unique<TempDir>();
    const std::string out_path = (outputs->path() / "out").string();
    const std::string err_path = (outputs->path() / "err").string();

    std::vector<std::string> argv{MOXEL_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    const SpawnArguments arguments(std::move(argv), environment);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string in_path = (outputs->path() / "in").string();
    if (input) std::ofstream(in_path, std::ios::binary) << *input;
    posix_spawn_file_actions_addopen(&actions, 0, input ? in_path.c_str() : "/dev/null", O_RDONLY,
                                     0);
    if (cwd) posix_spawn_file_actions_addchdir_np(&actions, cwd->c_str());
    int pipe_fds[2] = {-1, -1};
    if (out == ChildStdout::closed_pipe && ::pipe2(pipe_fds, O_CLOEXEC) == 0) {
        ::close(pipe_fds[0]);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    } else if (out == ChildStdout::full_device) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, MOXEL_BINARY, &actions, nullptr, arguments.argv(), arguments.envp());
    posix_spawn_file_actions_destroy(&actions);
    if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
    return MoxelChild(spawned == 0 ? pid : -1, std::move(outputs));
}

MoxelRun run_moxel(const std::vector<std::string>& args,
                   const std::vector<std::string>& environment,
                   const std::optional<std::string>& input,
                   const std::optional<std::filesystem::path>& cwd) {
    return start_moxel(args, environment, input, cwd).wait();
}

}  // namespace moxel::testing
