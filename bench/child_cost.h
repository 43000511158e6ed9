#pragma once
// What one run of a program costs as a whole process: its peak memory and CPU time, read from
// wait4, for the benchmarks that time the executable from the outside.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace moxel::bench {

struct ChildCost {
    long peak_kib = -1;   // peak resident memory; -1 when the program could not run or failed
    double cpu_ms = 0.0;  // user and system time of the child alone
};

inline double milliseconds(const timeval& time) {
    return static_cast<double>(time.tv_sec) * 1000.0 + static_cast<double>(time.tv_usec) / 1000.0;
}

// Starts `argv` (the program first) with stdin, stdout and stderr on the null device (stdout on
// `stdout_fd` when given), in `cwd` when given, with `env` ("NAME=value" entries) or else our own
// environment. -1 when it could not start.
inline pid_t spawn_child(std::vector<std::string> argv_texts,
                         const std::optional<std::vector<std::string>>& env = std::nullopt,
                         const std::optional<std::string>& cwd = std::nullopt,
                         std::optional<int> stdout_fd = std::nullopt) {
    std::vector<char*> argv;
    for (std::string& text : argv_texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_texts = env.value_or(std::vector<std::string>{});
    std::vector<char*> envp;
    for (std::string& text : env_texts) envp.push_back(text.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (stdout_fd)
        posix_spawn_file_actions_adddup2(&actions, *stdout_fd, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (cwd) posix_spawn_file_actions_addchdir_np(&actions, cwd->c_str());
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

// Waits for a child of `spawn_child` and reads what it cost.
inline ChildCost wait_child(pid_t pid) {
    if (pid < 0) return {};
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) return {};
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    return {usage.ru_maxrss, milliseconds(usage.ru_utime) + milliseconds(usage.ru_stime)};
}

// Runs a child to its end (arguments as for `spawn_child`).
inline ChildCost run_child(std::vector<std::string> argv_texts,
                           const std::optional<std::vector<std::string>>& env = std::nullopt,
                           const std::optional<std::string>& cwd = std::nullopt) {
    return wait_child(spawn_child(std::move(argv_texts), env, cwd));
}

}  // namespace moxel::bench
