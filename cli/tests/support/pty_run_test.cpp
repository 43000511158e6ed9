/*
 * Runs small shell scripts on a 40 by 10 terminal and checks what PtyRun reports about them. Each
 * test first waits for a marker the script prints, so that input, a resize or a signal arrives
 * when the script is ready for it. Programs still running at the end of a test are killed by
 * PtyRun's destructor.
 */
#include "cli/tests/support/pty_run.h"

#include <gtest/gtest.h>

#include <csignal>

namespace moxel::testing {
namespace {

Result<PtyRun> start(std::string script) {
    return PtyRun::start({.command = {"/bin/sh", "-c", std::move(script)},
                          .environment = {"HOME=/nowhere"},
                          .cwd = {},
                          .columns = 40,
                          .rows = 10});
}

TEST(PtyRun, GivesTheExactBytesAndTheExitStatus) {
    auto run = start(
        "stty size; printf '\\033[?25lx'; test -t 0 && echo tty; read line; echo \"got:$line\"; "
        "exit 3");
    ASSERT_TRUE(run) << run.error();
    // Typing before this marker could put the echoed "hello" ahead of "tty" and change the exact
    // output expected below.
    ASSERT_TRUE(run->read_until_text("tty\r\n"));
    ASSERT_TRUE(run->write("hello\n"));
    const auto status = run->wait_for_exit();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->exit_code(), 3);
    // The terminal echoes the typed line; output line ends are CR LF in cooked mode.
    EXPECT_EQ(run->output(), "10 40\r\n\x1b[?25lxtty\r\nhello\r\ngot:hello\r\n");
    EXPECT_TRUE(run->output_ended());
    // The second call answers from the stored status; the child is already reaped.
    EXPECT_EQ(run->wait_for_exit()->exit_code(), 3);
}

TEST(PtyRun, ResizeReachesTheProgram) {
    // The shell runs a trap between commands, so the short sleeps let it answer soon after the
    // resize.
    auto run = start("trap 'stty size' WINCH; echo ready; while :; do sleep 0.01; done");
    ASSERT_TRUE(run) << run.error();
    ASSERT_TRUE(run->read_until_text("ready"));
    ASSERT_TRUE(run->resize(50, 12));
    EXPECT_TRUE(run->read_until_text("12 50\r\n")) << run->output();
}

TEST(PtyRun, SignalsAndTerminalKeysEndTheProgram) {
    // exec replaces the shell, so the signal hits sleep itself and the status shows SIGTERM.
    auto killed = start("echo ready; exec sleep 30");
    ASSERT_TRUE(killed) << killed.error();
    ASSERT_TRUE(killed->read_until_text("ready"));
    killed->send_signal(SIGTERM);
    const auto by_signal = killed->wait_for_exit();
    ASSERT_TRUE(by_signal);
    EXPECT_EQ(by_signal->signal(), SIGTERM);

    // ctrl+c typed on the terminal interrupts its foreground group, as in a shell.
    auto interrupted = start("echo ready; exec cat");
    ASSERT_TRUE(interrupted) << interrupted.error();
    ASSERT_TRUE(interrupted->read_until_text("ready"));
    ASSERT_TRUE(interrupted->write("\x03"));
    const auto by_key = interrupted->wait_for_exit();
    ASSERT_TRUE(by_key);
    EXPECT_EQ(by_key->signal(), SIGINT);
}

TEST(PtyRun, ReadUntilGivesUpAtTheDeadline) {
    auto run = start("echo ready; exec cat");
    ASSERT_TRUE(run) << run.error();
    ASSERT_TRUE(run->read_until_text("ready"));
    EXPECT_FALSE(run->read_until_text("never", 0, std::chrono::milliseconds(50)));
    // cat is still waiting for input, so the time runs out with no status.
    EXPECT_FALSE(run->wait_for_exit(std::chrono::milliseconds(50)));
}

}  // namespace
}  // namespace moxel::testing
