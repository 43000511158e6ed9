#pragma once
// The interactive mode's one loop on the UI thread: it draws when something changed, then waits
// in poll for keys on the terminal, agent events (their channel's wake-up), signals (a self-pipe)
// and, while a turn runs, the 90 ms spinner tick; it applies what came and goes round again.
#include <memory>
#include <string>

#include "cli/src/modes/interactive/app.h"
#include "cli/src/modes/interactive/terminal_session.h"
#include "cli/src/modes/interactive/terminal_signals.h"
#include "tui/src/render.h"

namespace moxel {

struct LoopSettings {
    TerminalFds fds;
    std::string cwd_display;
    // Submitted as the first prompt when not empty (the words and @files of the command line).
    std::string initial_prompt;
    bool open_session_picker = false;  // --resume: the session picker is open at start
};

// Runs until the user quits, the terminal goes away or a terminating signal arrives, and returns
// the exit code: the quit's own, 128 + the signal, or 1 when the terminal cannot be read. The
// terminal stays in the app's state; the caller restores it with the renderer's finish bytes.
int run_interactive(InteractiveApp& app, const LoopSettings& settings, Renderer& renderer,
                    LoopSignals& signals);

// The pace of the loop's frames, for the app's `frame_pace`.
std::shared_ptr<FramePace> make_frame_pace();

}  // namespace moxel
