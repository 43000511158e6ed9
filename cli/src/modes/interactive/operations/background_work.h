#pragma once
// Compaction and sharing as work on the conversation: the model's summary and the upload wait on
// a thread of their own (the loop keeps drawing and reading keys, ctrl+c stops them), and what
// they bring back is recorded on the loop, through the conversation, when they end.
#include <optional>
#include <string>

#include "cli/src/modes/interactive/app.h"

namespace moxel {

// "/compact [instructions]", and the compaction that answers a context overflow (which reports
// nothing when there is nothing to compact). Idle only.
void start_compaction(InteractiveApp& app, std::optional<std::string> instructions, bool overflow);

// The automatic compaction of a session just opened that no longer fits the model's window: the
// conversation is on the screen while its summary is made. Idle only.
void start_opening_compaction(InteractiveApp& app, AutoCompactionPlan planned);

// Records the summary as a compaction entry and puts the shorter context into the agent; true
// when it was recorded. An answer for another session or leaf is dropped.
bool record_compaction_answer(InteractiveApp& app, CompactionAnswer answer);

// "/share": the session's page is written and uploaded as a gist. Idle only.
void start_share(InteractiveApp& app);

void apply_share_answer(ViewState& view, const ShareAnswer& answer);

}  // namespace moxel
