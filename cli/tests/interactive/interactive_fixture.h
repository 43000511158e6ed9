#pragma once
// The interactive mode end to end: the built executable in a tmux pane, talking to the fake
// provider of the print-mode tests on 127.0.0.1 (provider "fake", model "fake-model").
#include <memory>
#include <string>
#include <vector>

#include "cli/tests/print_fixture.h"
#include "cli/tests/support/pty_run.h"
#include "platform/testing/tmux_session.h"

namespace moxel::testing {

// A streamed answer of one text delta that reports token usage.
std::string completion_with_usage(const std::string& content, int prompt_tokens,
                                  int completion_tokens);
// One text delta as an SSE event, without the end of the stream (for stalled answers).
std::string text_delta(const std::string& content);

struct InteractiveFixture : PrintFixture {
    // moxel's argv with the fake model, and its environment.
    std::vector<std::string> moxel_command(const std::vector<std::string>& args) const;
    std::vector<std::string> environment() const;

    // moxel alone in the pane: the pane's exit status is moxel's.
    std::unique_ptr<TmuxSession> open(const std::vector<std::string>& args, int columns = 80,
                                      int rows = 24);
    // moxel run from a shell line that afterwards records the exit code and `stty -a` in files
    // and prints "PROMPT>" (where the shell's prompt would be). `environment` ("NAME=value")
    // is added to moxel's alone; `before` is run first on the same line (a `ulimit`, a `trap`).
    std::unique_ptr<TmuxSession> open_in_shell(const std::vector<std::string>& args,
                                               const std::vector<std::string>& environment = {},
                                               const std::string& before = "");
    // Any shell line, with moxel's environment.
    std::unique_ptr<TmuxSession> open_shell_line(const std::string& line);

    std::string recorded_status() const;  // "" until the shell line wrote it
    std::string recorded_stty() const;
};

// moxel on a pty of its own (TERM=xterm-256color, in the project folder), once its first frame
// is drawn: for the tests that need exact bytes.
Result<PtyRun> start_in_pty(const InteractiveFixture& f);

// Records two exchanges in a session ("question one", "question two") and queues the
// context-overflow answer to the next prompt.
void record_two_exchanges_then_overflow(InteractiveFixture& f);

// A tmux session of its own for `options`; a failure to start fails the current test.
std::unique_ptr<TmuxSession> start_tmux(const TmuxOptions& options);

// The pid of a process's only child (moxel, when a shell line runs it); -1 when it has none.
int child_of(int parent);

// The rows of a captured screen.
std::vector<std::string> screen_lines(const std::string& screen);

// A shell word that stays one argument.
std::string shell_quote(const std::string& text);

// Whether `stty -a` output shows a cooked terminal (canonical lines, echo, signal keys).
bool looks_cooked(const std::string& stty);

// Types a line and submits it. The trailing blank closes the completion popup that a command
// name opens, which would otherwise take the Enter; the submitted line is trimmed anyway.
void submit(TmuxSession& term, std::string_view line);

}  // namespace moxel::testing
