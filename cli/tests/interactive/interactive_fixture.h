#pragma once
// The interactive mode end to end: the built executable in a tmux pane, talking to the fake
// provider of the print-mode tests on 127.0.0.1 (provider "fake", model "fake-model").
#include <memory>
#include <string>
#include <vector>

#include "cli/tests/interactive/tmux_terminal.h"
#include "cli/tests/print_fixture.h"

namespace moxel::testing {

// A streamed answer of one text delta that reports token usage.
std::string completion_with_usage(const std::string& content, int prompt_tokens,
                                  int completion_tokens);
// One text delta as an SSE event, without the end of the stream (for stalled answers).
std::string text_delta(const std::string& content);

struct InteractiveFixture : PrintFixture {
    // The command line of moxel in the pane, with the fake model and a clean environment.
    std::string moxel_command(const std::vector<std::string>& args) const;

    // moxel alone in the pane: the pane's exit status is moxel's.
    std::unique_ptr<TmuxTerminal> open(const std::vector<std::string>& args, int columns = 80,
                                       int rows = 24);
    // moxel run from a shell line that afterwards records the exit code and `stty -a` in files
    // and prints "PROMPT>" (where the shell's prompt would be).
    std::unique_ptr<TmuxTerminal> open_in_shell(const std::vector<std::string>& args);

    std::string recorded_status() const;  // "" until the shell line wrote it
    std::string recorded_stty() const;
};

// Whether `stty -a` output shows a cooked terminal (canonical lines, echo, signal keys).
bool looks_cooked(const std::string& stty);

}  // namespace moxel::testing
