#include "platform/src/process_signals.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "platform/src/process.h"
#include "platform/src/unique_fd.h"
#include "platform/src/write_fd_fully.h"
#include "platform/testing/temp_dir.h"

namespace moxel {
namespace {

using namespace std::chrono_literals;

// Whether the process has ended: gone, or a zombie that its new parent has yet to reap.
bool process_ended(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos) return true;
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    rest >> state;
    return state == "Z" || state == "X";
}

bool ends_within(pid_t pid, std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (!process_ended(pid)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Starts a group whose background sleep writes its pid to `pid_file`, then ends this process by
// `signal` (a death test's child runs it).
[[noreturn]] void start_child_then_die_by(int signal, const std::filesystem::path& pid_file) {
    set_up_process_signals();
    SpawnOptions options;
    options.program = "sh";
    const std::string file = pid_file.string();
    options.args = {
        "-c", "sleep 100 & echo $! > " + file + ".new; mv " + file + ".new " + file + "; wait"};
    options.stdout_mode = StdioMode::Null;
    options.kill_on_drop = KillOnDrop::Group;
    auto child = ChildProcess::spawn(options);
    while (!std::filesystem::exists(pid_file)) std::this_thread::sleep_for(10ms);
    ::raise(signal);
    std::_Exit(0);
}

// Whether writing past a file-size limit of 4 KiB fails with "File too large" (rather than
// killing this process).
[[noreturn]] void write_past_the_file_size_limit(const std::filesystem::path& file) {
    set_up_process_signals();
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = 4096;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    const Status written = write_fd_fully(fd.get(), std::string(8192, 'x'));
    std::_Exit(!written && written.error() == "File too large" ? 0 : 1);
}

// A child in a session of its own gets no Ctrl+C or hang-up from the terminal: when one of those
// signals (or SIGTERM) ends us, the child and its group are killed first.
TEST(ProcessSignals, ASignalThatEndsUsKillsOurChildrenFirst) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal_name(signal));
        testing::TempDir folder;
        const auto pid_file = folder.path() / "pid";
        EXPECT_EXIT(start_child_then_die_by(signal, pid_file), ::testing::KilledBySignal(signal),
                    "");
        std::ifstream in(pid_file);
        pid_t sleep_pid = 0;
        ASSERT_TRUE(in >> sleep_pid);
        EXPECT_TRUE(ends_within(sleep_pid, 10s)) << "the child's group lives on";
    }
}

TEST(ProcessSignals, AWritePastTheFileSizeLimitFailsLikeAFullDisk) {
    testing::TempDir folder;
    EXPECT_EXIT(write_past_the_file_size_limit(folder.path() / "big"), ::testing::ExitedWithCode(0),
                "");
}

}  // namespace
}  // namespace moxel
