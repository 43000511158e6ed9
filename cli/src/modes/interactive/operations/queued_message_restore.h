#pragma once
// Taking back the messages typed during a turn: every message waiting in the steering and
// follow-up queues returns to the editor, ahead of what the editor holds, so the user can change
// or drop it.
#include "cli/src/modes/interactive/app.h"
#include "tui/src/editor/editor.h"

namespace moxel {

// The alt+up action; says so when nothing was queued. Both tell whether any message came back
// (a completion popup open on the editor's text then no longer fits it).
bool restore_queued_messages(InteractiveApp& app, Editor& editor);

// After ctrl+c stopped a turn: nothing queued must reach the next run unseen. Quiet when nothing
// was queued.
bool restore_queued_messages_after_abort(InteractiveApp& app, Editor& editor);

}  // namespace moxel
