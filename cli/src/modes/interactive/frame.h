#pragma once
// One frame of the interactive UI, top to bottom: the welcome header (while the transcript is
// empty), the transcript, the activity line while a turn runs, the notice, the editor between two
// rules with the completion popup (or the open overlay), the working folder and the status line.
// Only the bottom part that fits the terminal is painted; the user scrolls the rest.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/src/modes/interactive/app.h"
#include "cli/src/modes/interactive/overlays/completion.h"
#include "cli/src/modes/interactive/overlays/overlay.h"
#include "cli/src/modes/interactive/views/transcript_view.h"
#include "tui/src/editor/editor.h"
#include "tui/src/render.h"

namespace moxel {

struct TerminalSize {
    std::size_t columns = 80;
    std::size_t rows = 24;
};

// What a frame shows beside the app: the loop's editor, popup and overlay.
struct FrameInputs {
    const Editor& editor;
    const OverlaySlot& overlay;
    const CompletionSlot& completion;
    std::string_view cwd_display;
    TerminalSize size;
};

// The lines of the frame that the viewport can show, before it is chosen: transcript lines above
// the bottom `rows` + `scroll` lines are left out.
std::vector<std::string> frame_lines(TranscriptRenderCache& cache, const InteractiveApp& app,
                                     const FrameInputs& inputs);

// Builds the frame and returns the bytes that bring the terminal up to date (empty when nothing
// changed). While the user is scrolled up it raises the view's scroll by the lines added below
// since the last frame, so the view holds still.
std::string draw_frame(Renderer& renderer, TranscriptRenderCache& cache, InteractiveApp& app,
                       const FrameInputs& inputs);

std::string status_line(const InteractiveApp& app, std::size_t width);

// 999, 1.2k, 12k, 2.5M, 15M.
std::string format_token_count(std::uint64_t count);

// The share of the context window that the latest answer's request and reply took, at most 100.
double context_percentage(const InteractiveApp& app);

// "~" or "~/rest" for folders in the home folder; others unchanged.
std::string display_cwd(const std::string& cwd, const std::string& home);

}  // namespace moxel
