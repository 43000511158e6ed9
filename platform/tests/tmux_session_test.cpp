/*
 * Drives real shell programs inside tmux through TmuxSession and reads back what their screens
 * show. A test starts a session, waits for text that proves the program is ready, sends input, and
 * then waits for the result, because the program runs on its own and its output arrives later.
 * Where the outcome is an exit, wait_for_exit gives the status in the shell's manner.
 */
#include "platform/testing/tmux_session.h"

#include <gtest/gtest.h>

#include "platform/testing/temp_dir.h"

namespace moxel::testing {
namespace {

// The script runs under /bin/sh in a small pane of 40 columns and 10 rows, so expected text has to
// fit a 40-column line.
Result<TmuxSession> start_shell(std::string script) {
    return TmuxSession::start({.command = {"/bin/sh", "-c", std::move(script)},
                               .environment = {},
                               .cwd = {},
                               .columns = 40,
                               .rows = 10});
}

TEST(TmuxSession, RunsTheProgramInItsOwnEnvironmentAndFolder) {
    TempDir folder;
    auto session = TmuxSession::start({.command = {"/bin/sh", "-c",
                                                   "stty size; pwd; echo \"home=$HOME "
                                                   "term=$TERM user=${USER-unset}\"; exit 7"},
                                       .environment = {"HOME=/nowhere"},
                                       .cwd = folder.path(),
                                       .columns = 80,
                                       .rows = 24});
    ASSERT_TRUE(session) << session.error();
    EXPECT_EQ(session->wait_for_exit(), 7);
    EXPECT_TRUE(session->pane_dead());
    const std::string screen = session->capture();
    EXPECT_NE(screen.find(folder.path().string() + "\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("home=/nowhere term=tmux-256color user=unset"), std::string::npos)
        << screen;
    // The ended program's screen and cursor stay as it left them.
    EXPECT_EQ(screen.substr(0, 6), "24 80\n");
    // The script printed three lines, each ended by a line feed, so the cursor waits at column 0
    // of the fourth row, counted from 0.
    EXPECT_EQ(session->cursor(), (CursorPosition{0, 3}));
}

TEST(TmuxSession, TypesKeysAndReadsTheScreen) {
    // Raw mode, so every byte the terminal sends shows (cat -v writes ESC as ^[ and CR as ^M).
    auto session = start_shell("stty raw -echo; printf ready; exec cat -v");
    ASSERT_TRUE(session) << session.error();
    // "ready" is printed after stty, so once it shows, raw mode is on and C-c arrives as a byte
    // instead of interrupting the program.
    ASSERT_TRUE(session->wait_for_text("ready"));
    ASSERT_TRUE(session->send_keys({"Up", "C-c", "Enter", "Escape"}));
    ASSERT_TRUE(session->type("x y"));
    ASSERT_TRUE(session->send_hex("\x1b[1;5A\xc3\xa9"));
    // Up gives ^[[A, then come ^C, ^M and ^[ for the other keys. cat -v writes a byte above 0x7f
    // as M- and the byte less 0x80: C3 becomes M-C and A9 becomes M-).
    EXPECT_TRUE(session->wait_for_text("ready^[[A^C^M^[x y^[[1;5AM-CM-)")) << session->capture();
    EXPECT_EQ(session->exit_status(), std::nullopt);
    EXPECT_TRUE(session->pane_pid().has_value());
}

TEST(TmuxSession, PasteIsBracketedWhenTheProgramAsksForIt) {
    auto session = start_shell("stty raw -echo; printf '\\033[?2004hready'; exec cat -v");
    ASSERT_TRUE(session) << session.error();
    ASSERT_TRUE(session->wait_for_text("ready"));
    ASSERT_TRUE(session->paste("a\nb"));
    // The program's ESC[?2004h turns bracketed paste on, so the text comes between ESC[200~ and
    // ESC[201~, and its line feed arrives as a carriage return, shown as ^M.
    EXPECT_TRUE(session->wait_for_text("ready^[[200~a^Mb^[[201~")) << session->capture();
}

TEST(TmuxSession, ShowsColoursOnRequestAndFollowsResizes) {
    // A shell runs a trap only after its current command ends, so the short sleeps let it answer
    // the resize quickly.
    auto session = start_shell(
        "trap 'stty size' WINCH; printf '\\033[31mred\\033[0m\\n'; "
        "while :; do sleep 0.01; done");
    ASSERT_TRUE(session) << session.error();
    ASSERT_TRUE(session->wait_for_text("red"));
    EXPECT_EQ(session->capture().find('\x1b'), std::string::npos);
    EXPECT_NE(session->capture_with_escapes().find("\x1b[31mred"), std::string::npos);
    ASSERT_TRUE(session->resize(50, 12));
    EXPECT_TRUE(session->wait_for_text("12 50")) << session->capture();
}

TEST(TmuxSession, ReportsTheSignalThatEndedTheProgram) {
    auto session = start_shell("kill -TERM $$");
    ASSERT_TRUE(session) << session.error();
    // A program ended by a signal reports 128 plus the signal's number; SIGTERM is 15, so the
    // status is 143.
    EXPECT_EQ(session->wait_for_exit(), 128 + 15);
}

TEST(TmuxSession, SessionsRunSideBySide) {
    auto first = start_shell("echo first; exec cat");
    ASSERT_TRUE(first) << first.error();
    auto second = start_shell("echo second; exec cat");
    ASSERT_TRUE(second) << second.error();
    ASSERT_TRUE(first->wait_for_text("first"));
    ASSERT_TRUE(second->wait_for_text("second"));
    EXPECT_EQ(first->capture().find("second"), std::string::npos);
    // On an empty line C-d means end of input, so cat in the first session ends with 0 while the
    // second goes on.
    ASSERT_TRUE(first->send_keys({"C-d"}));
    EXPECT_EQ(first->wait_for_exit(), 0);
    EXPECT_FALSE(second->pane_dead());
}

}  // namespace
}  // namespace moxel::testing
