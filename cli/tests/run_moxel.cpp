#include "cli/tests/run_moxel.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <sstream>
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

}  // namespace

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
    posix_spawn_file_actions_addopen(&actions, 0, input ? in_path.c_str() : "/dev/null", O_RDONLY, 0);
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
