#include "platform/src/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/testing/temp_dir.h"

namespace moxel {
namespace {

SpawnOptions shell(std::string script) {
    SpawnOptions options;
    options.program = "sh";
    options.args = {"-c", std::move(script)};
    return options;
}

CompletedProcess run(const SpawnOptions& options, std::string_view input = {}) {
    auto completed = run_to_completion(options, input);
    EXPECT_TRUE(completed.has_value()) << completed.error();
    return completed.value_or(CompletedProcess{});
}

// The fields of /proc/PID/stat after the command name: state, ppid, pgrp, ...
std::vector<std::string> proc_stat(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), {});
    std::vector<std::string> fields;
    auto close = text.rfind(')');
    if (close == std::string::npos) return fields;
    std::istringstream rest(text.substr(close + 1));
    for (std::string field; rest >> field;) fields.push_back(field);
    return fields;
}

// A killed process may linger as a zombie until its parent reaps it; that counts as gone.
bool alive(pid_t pid) {
    auto fields = proc_stat(pid);
    return !fields.empty() && fields[0] != "Z" && fields[0] != "X";
}

// SIGKILL is delivered asynchronously: a process that is not our child may still be on its way
// out right after the signal was sent.
bool ends_soon(pid_t pid) {
    for (int i = 0; i < 1000 && alive(pid); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !alive(pid);
}

std::string status_line(const std::string& text, const std::string& key) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(key, 0) == 0) return line.substr(key.size());
    }
    return {};
}

// The clipboard case: input to write, no output to collect. The input must still arrive, and the
// child must get its end of file rather than wait for it forever.
TEST(Process, InputIsWrittenWhenNoOutputIsCollected) {
    char folder[] = "/tmp/moxel-process-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string file = std::string(folder) + "/got";
    // Bounded, so that a child left waiting for its input fails the test instead of hanging it.
    SpawnOptions options = shell("timeout 10 cat > " + file);
    options.stdin_mode = StdioMode::Pipe;
    options.stdout_mode = StdioMode::Null;
    options.stderr_mode = StdioMode::Null;
    const CompletedProcess completed = run(options, "some text");
    EXPECT_TRUE(completed.status.success());
    std::ifstream in(file);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "some text");
    std::remove(file.c_str());
    ::rmdir(folder);
}

TEST(Process, CapturesOutputAndExitCode) {
    auto completed = run(shell("echo out; echo err >&2; exit 3"));
    EXPECT_EQ(completed.stdout_text, "out\n");
    EXPECT_EQ(completed.stderr_text, "err\n");
    EXPECT_EQ(completed.status.exit_code(), 3);
    EXPECT_FALSE(completed.status.signal());
    EXPECT_FALSE(completed.status.success());
}

TEST(Process, WorkingDirectoryAndEnvironment) {
    setenv("MOXEL_PROCESS_TEST_GONE", "x", 1);
    auto options = shell("pwd; echo \"$MOXEL_PROCESS_TEST_SET-${MOXEL_PROCESS_TEST_GONE-unset}\"");
    options.cwd = "/tmp";
    options.env = {{"MOXEL_PROCESS_TEST_SET", "yes"}, {"MOXEL_PROCESS_TEST_GONE", std::nullopt}};
    EXPECT_EQ(run(options).stdout_text, "/tmp\nyes-unset\n");
    unsetenv("MOXEL_PROCESS_TEST_GONE");
}

TEST(Process, SpawnFailuresAreSystemErrorTexts) {
    SpawnOptions missing_program;
    missing_program.program = "moxel-no-such-program";
    auto spawned = ChildProcess::spawn(missing_program);
    ASSERT_FALSE(spawned);
    EXPECT_EQ(spawned.error(), "No such file or directory");

    auto missing_cwd = shell("true");
    missing_cwd.cwd = "/nonexistent/moxel";
    EXPECT_EQ(ChildProcess::spawn(missing_cwd).error(), "No such file or directory");
}

TEST(Process, LargeInputAndOutputDoNotDeadlock) {
    std::string input(1 << 20, 'x');
    auto options = shell("cat; cat >&2 </dev/null");
    options.stdin_mode = StdioMode::Pipe;
    auto completed = run(options, input);
    EXPECT_EQ(completed.stdout_text.size(), input.size());
    EXPECT_TRUE(completed.status.success());
}

TEST(Process, ChildStartsWithDefaultSignalsAndEmptyMask) {
    ignore_sigpipe();
    // As moxel runs: a write past the file-size limit fails instead of ending it.
    const auto previous_file_size_action = ::signal(SIGXFSZ, SIG_IGN);
    sigset_t block, previous;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    pthread_sigmask(SIG_BLOCK, &block, &previous);
    auto completed = run(shell("cat /proc/self/status; yes | head -n 1 >/dev/null"));
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::signal(SIGXFSZ, previous_file_size_action);
    EXPECT_EQ(status_line(completed.stdout_text, "SigBlk:\t"), "0000000000000000");
    // glibc keeps its two internal signals (32 and 33) ignored in every spawned child.
    auto ignored = std::stoull(status_line(completed.stdout_text, "SigIgn:\t"), nullptr, 16);
    EXPECT_EQ(ignored & ~0x180000000ull, 0u);
    // `yes` ends by SIGPIPE only when it did not inherit our ignored SIGPIPE.
    EXPECT_TRUE(completed.status.success());
}

TEST(Process, NewProcessGroupIsLedByTheChild) {
    auto options = shell("sleep 100");
    options.new_process_group = true;
    auto child = ChildProcess::spawn(options);
    ASSERT_TRUE(child) << child.error();
    auto fields = proc_stat(child->pid());
    ASSERT_GE(fields.size(), 3u);
    EXPECT_EQ(fields[2], std::to_string(child->pid()));
    EXPECT_NE(::getpgrp(), child->pid());
}

// A stop is reported and forgotten: after SIGCONT the same child is waited for to its end.
TEST(Process, WaitingReportsAStopThenTheEnd) {
    auto child = ChildProcess::spawn(shell("kill -STOP $$; exit 3"));
    ASSERT_TRUE(child) << child.error();
    auto stopped = child->wait_for_end_or_stop();
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ(stopped->stop_signal(), SIGSTOP);
    EXPECT_FALSE(stopped->exit_code());
    EXPECT_FALSE(child->reaped());
    ::kill(child->pid(), SIGCONT);
    auto ended = child->wait_for_end_or_stop();
    ASSERT_TRUE(ended) << ended.error();
    EXPECT_EQ(ended->exit_code(), 3);
    EXPECT_EQ(ended->stop_signal(), std::nullopt);
    EXPECT_TRUE(child->reaped());
}

TEST(Process, WaitForTimesOutThenKillEndsWithSignal) {
    auto child = ChildProcess::spawn(shell("sleep 100"));
    ASSERT_TRUE(child);
    auto waited = child->wait_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(waited);
    EXPECT_FALSE(*waited);
    child->kill();
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signal(), SIGKILL);
    EXPECT_FALSE(status->exit_code());
    EXPECT_EQ(signal_name(SIGKILL), "SIGKILL");
    EXPECT_EQ(signal_name(SIGTERM), "SIGTERM");
}

// Starts `sh` leading a group with a background sleep, and returns the sleep's pid.
pid_t start_with_background_sleep(ChildProcess& child) {
    char buffer[64] = {};
    std::string line;
    while (line.find('\n') == std::string::npos) {
        ssize_t got = ::read(child.stdout_pipe().get(), buffer, sizeof buffer);
        if (got <= 0) return -1;
        line.append(buffer, static_cast<std::size_t>(got));
    }
    return std::stoi(line);
}

TEST(Process, DroppingKillsTheProcessOrItsGroup) {
    for (KillOnDrop mode : {KillOnDrop::Process, KillOnDrop::Group}) {
        auto options = shell("sleep 100 & echo $!; wait");
        options.new_process_group = true;
        options.kill_on_drop = mode;
        pid_t shell_pid = -1;
        pid_t sleep_pid = -1;
        {
            auto child = ChildProcess::spawn(options);
            ASSERT_TRUE(child);
            shell_pid = child->pid();
            sleep_pid = start_with_background_sleep(*child);
            ASSERT_GT(sleep_pid, 0);
        }
        EXPECT_FALSE(alive(shell_pid));
        if (mode == KillOnDrop::Group) {
            EXPECT_TRUE(ends_soon(sleep_pid));
        } else {
            EXPECT_TRUE(alive(sleep_pid));
            kill_process_group(shell_pid);
        }
    }
}

// By default a child leads a session of its own and has no controlling terminal (a prompt on
// /dev/tty fails at once instead of stopping it), and killing its group, or dropping it, still
// ends all it started. A child that shares the terminal stays in our session.
TEST(Process, NewSessionHasNoTerminalAndItsGroupIsStillKilled) {
    for (const bool drop : {false, true}) {
        auto options = shell("sleep 100 & echo $!; wait");
        options.kill_on_drop = KillOnDrop::Group;
        pid_t sleep_pid = -1;
        {
            auto child = ChildProcess::spawn(options);
            ASSERT_TRUE(child) << child.error();
            sleep_pid = start_with_background_sleep(*child);
            ASSERT_GT(sleep_pid, 0);
            // pgrp, session, tty_nr: its own group and session, and no terminal.
            const auto fields = proc_stat(child->pid());
            ASSERT_GE(fields.size(), 5u);
            EXPECT_EQ(fields[2], std::to_string(child->pid()));
            EXPECT_EQ(fields[3], std::to_string(child->pid()));
            EXPECT_EQ(fields[4], "0");
            if (!drop) {
                child->kill_group();
                EXPECT_TRUE(child->wait());
            }
        }
        EXPECT_TRUE(ends_soon(sleep_pid));
    }
    const auto refused = run(shell("printf 'password: ' > /dev/tty"));
    EXPECT_NE(refused.status.exit_code(), 0);
    EXPECT_NE(refused.stderr_text.find("/dev/tty"), std::string::npos) << refused.stderr_text;

    auto shared = shell("sleep 100");
    shared.terminal = TerminalAccess::Shared;
    auto child = ChildProcess::spawn(shared);
    ASSERT_TRUE(child) << child.error();
    const auto fields = proc_stat(child->pid());
    ASSERT_GE(fields.size(), 4u);
    EXPECT_EQ(fields[3], std::to_string(::getsid(0)));
}

TEST(Process, BackgroundHolderOfThePipesDoesNotHangTheRun) {
    auto completed = run_to_completion(shell("sleep 100 & echo $!"));
    ASSERT_TRUE(completed) << completed.error();
    EXPECT_TRUE(completed->status.success());
    pid_t sleep_pid = std::stoi(completed->stdout_text);
    EXPECT_TRUE(alive(sleep_pid));
    ::kill(sleep_pid, SIGKILL);
}

TEST(Process, CancellationKillsTheRun) {
    CancelToken token;
    std::jthread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        token.cancel();
    });
    auto options = shell("sleep 100");
    options.new_process_group = true;
    auto completed = run_to_completion(options, {}, &token);
    ASSERT_FALSE(completed);
    EXPECT_EQ(completed.error(), "cancelled");
}

// Input for a child whose output goes nowhere is still written, and a cancel still reaches the
// child once its pipes are closed.
TEST(Process, InputWithoutCollectedOutputAndCancelAfterThePipesClose) {
    testing::TempDir folder;
    const std::filesystem::path file = folder.path() / "input";
    auto options = shell("cat > \"$0\"");
    options.args.push_back(file.string());
    options.stdin_mode = StdioMode::Pipe;
    options.stdout_mode = StdioMode::Null;
    options.stderr_mode = StdioMode::Null;
    CancelToken token;
    auto written = run_to_completion(options, "piped bytes", &token);
    ASSERT_TRUE(written) << written.error();
    EXPECT_TRUE(written->status.success());
    std::ifstream in(file);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "piped bytes");

    auto hung = shell("cat > /dev/null; sleep 100");
    hung.stdin_mode = StdioMode::Pipe;
    hung.stdout_mode = StdioMode::Null;
    hung.stderr_mode = StdioMode::Null;
    hung.new_process_group = true;
    std::jthread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        token.cancel();
    });
    auto cancelled = run_to_completion(hung, "x", &token);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), "cancelled");
}

}  // namespace
}  // namespace moxel
