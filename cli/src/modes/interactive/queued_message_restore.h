#pragma once
// Messages typed during a turn, as the user sees them: a notice while they wait, gone once the
// run has taken them; and taking them back, when every message waiting in the steering and
// follow-up queues returns to the editor, ahead of what the editor holds, so the user can change
// or drop it.
#include <string_view>

#include "cli/src/modes/interactive/app.h"
#include "cli/src/modes/interactive/completion.h"
#include "tui/src/editor/editor.h"

namespace moxel {

inline constexpr std::string_view queued_message_notice = "Queued message";

// The alt+up action; says so when nothing was queued.
void restore_queued_messages(InteractiveApp& app, Editor& editor, CompletionSlot& completion);

// After ctrl+c stopped a turn: nothing queued must reach the next run unseen. Quiet when nothing
// was queued.
void restore_queued_messages_after_abort(InteractiveApp& app, Editor& editor,
                                         CompletionSlot& completion);

// A queued message has reached the run: once none waits, the notice that one does goes.
void forget_delivered_queue_notice(InteractiveApp& app);

}  // namespace moxel
