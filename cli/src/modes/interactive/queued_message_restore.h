#pragma once
// Taking queued messages back: every message waiting in the steering and follow-up queues
// returns to the editor, ahead of what the editor holds, so the user can change or drop it.
#include "cli/src/modes/interactive/app.h"
#include "cli/src/modes/interactive/completion.h"
#include "tui/src/editor/editor.h"

namespace moxel {

void restore_queued_messages(InteractiveApp& app, Editor& editor, CompletionSlot& completion);

}  // namespace moxel
