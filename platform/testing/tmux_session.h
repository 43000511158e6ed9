#pragma once
// A program in a real terminal: tmux on a private socket in a temporary folder, with one pane of
// a fixed size, for end-to-end tests of what the user sees. Each session has its own server, so
// tests run in parallel and as root. Waits poll the screen until a deadline; nothing sleeps a
// fixed time.
//
// The pane keeps its screen after the program ends (remain-on-exit, with no "Pane is dead"
// line), so the last frame and the cursor can still be read, and exit_status() tells how it
// ended. tmux hides the exact bytes the program writes: use PtyRun for those.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/src/result.h"

namespace moxel::testing {

class TempDir;

struct TmuxOptions {
    // argv of the program; it runs directly, not through a shell.
    std::vector<std::string> command;
    // "NAME=value" entries: the program's whole environment (HOME, MOXEL_CONFIG_DIR, ...),
    // apart from PATH (passed on) and what tmux adds (TERM, TMUX, TMUX_PANE).
    std::vector<std::string> environment;
    std::optional<std::filesystem::path> cwd;
    int columns = 80;
    int rows = 24;
    // TERM in the pane.
    std::string term = "tmux-256color";
};

struct CursorPosition {
    int x = 0;  // column, from 0
    int y = 0;  // row of the visible screen, from 0
    bool operator==(const CursorPosition&) const = default;
};

class TmuxSession {
  public:
    // Generous, for loaded machines; a passing test never waits this long.
    static constexpr std::chrono::milliseconds default_timeout{20000};

    static Result<TmuxSession> start(const TmuxOptions& options);
    TmuxSession(TmuxSession&& other) noexcept = default;
    TmuxSession& operator=(TmuxSession&&) = delete;
    ~TmuxSession();  // kills the server and with it the program

    // tmux key names, each sent as one key: "Enter", "Escape", "C-c", "M-Enter", "BSpace", "Up".
    bool send_keys(const std::vector<std::string>& keys);
    // Text typed as it is (send-keys -l).
    bool type(std::string_view text);
    // Raw bytes as the terminal would send them (send-keys -H).
    bool send_hex(std::string_view bytes);
    // A paste: bracketed when the program has turned bracketed paste on. Like a terminal, tmux
    // sends each line break as CR.
    bool paste(std::string_view text);
    // Resizes the window (and the pane); the program gets SIGWINCH.
    bool resize(int columns, int rows);

    // The visible screen as text, one line per row, trailing blanks removed.
    std::string capture();
    // The same with the colour and attribute escapes.
    std::string capture_with_escapes();
    // The scrollback and the visible screen.
    std::string capture_with_history();
    std::optional<CursorPosition> cursor();

    // Polls the screen (capture()) until `done` holds for it or the time is up; returns whether
    // it holds.
    bool wait_for(const std::function<bool(const std::string& screen)>& done,
                  std::chrono::milliseconds timeout = default_timeout);
    bool wait_for_text(std::string_view text, std::chrono::milliseconds timeout = default_timeout);

    bool pane_dead();
    // How the program ended: its exit code, or 128 + the signal that ended it; nothing while
    // it runs.
    std::optional<int> exit_status();
    std::optional<int> wait_for_exit(std::chrono::milliseconds timeout = default_timeout);
    // The process id of the program while it runs.
    std::optional<int> pane_pid();

    // Runs one tmux command on this session's server ("display", "-p", ...); its stdout.
    Result<std::string> tmux(const std::vector<std::string>& args, std::string_view input = {});

  private:
    explicit TmuxSession(std::unique_ptr<TempDir> folder);

    std::unique_ptr<TempDir> folder_;
    std::string socket_;
    std::vector<std::pair<std::string, std::optional<std::string>>> environment_;
};

}  // namespace moxel::testing
