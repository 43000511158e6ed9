#pragma once
// A real terminal for end-to-end tests of the interactive mode: a tmux server on a private socket
// with its own configuration (none), one pane of a fixed size running one command. Tests type
// with send-keys, paste with bracketed paste, read the screen with capture-pane, and wait by
// polling with a deadline.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/temp_dir.h"

namespace moxel::testing {

class TmuxTerminal {
  public:
    // Starts `command` (run by /bin/sh in `cwd`) in a pane of `columns` x `rows`. The pane stays
    // after the command ends, so its exit status can be read.
    TmuxTerminal(const std::string& command, const std::filesystem::path& cwd, int columns = 80,
                 int rows = 24);
    ~TmuxTerminal();  // kills the server
    TmuxTerminal(const TmuxTerminal&) = delete;
    TmuxTerminal& operator=(const TmuxTerminal&) = delete;

    void type(const std::string& text) const;   // literal characters
    void key(const std::string& name) const;    // a tmux key name: "Enter", "C-c", "C-d"
    void hex(const std::string& bytes) const;   // raw bytes as hex pairs: "1b 5b 41"
    void paste(const std::string& text) const;  // bracketed when the app asked for it

    std::string screen() const;  // the visible lines, trailing blanks cut
    // Everything the pane showed, scrolled-off lines included, wrapped lines joined.
    std::string history() const;
    // Waits until the screen holds `text`; false when the time ran out first.
    bool wait_for(const std::string& text,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    bool wait_until(const std::function<bool(const std::string& screen)>& done,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

    // The pane's process id (the command's, as the pane runs it directly).
    int pane_pid() const;
    // The exit status once the command has ended: its code, or 128 + the signal that ended it.
    std::optional<int> wait_for_exit(
        std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    // The cursor as "x,y".
    std::string cursor() const;

  private:
    std::string tmux(const std::vector<std::string>& args) const;

    TempDir dir_;
    std::filesystem::path socket_;
};

// A shell word that stays one argument.
std::string shell_quote(const std::string& text);

}  // namespace moxel::testing
