#pragma once
// The main loop's own state that keys, commands and overlays change beside the app: the editor,
// the open overlay and the completion popup; and the terminal's width, by which a panel of
// wrapped lines knows where its text ends.
#include <cstddef>

#include "cli/src/modes/interactive/overlays/completion.h"
#include "cli/src/modes/interactive/overlays/overlay.h"
#include "tui/src/editor/editor.h"

namespace moxel {

struct KeyTargets {
    Editor& editor;
    OverlaySlot& overlay;
    CompletionSlot& completion;
    std::size_t columns = 80;
};

}  // namespace moxel
