#pragma once
// The life of a turn as the UI sees it. A prompt runs on a thread of its own that holds the
// agent's lock for the whole run; the UI thread learns of its end from the WorkFinished event
// that the thread sends last, and only then takes the agent's lock (to save the run's messages).
// A context overflow is answered by one compaction and one retry, run the same way, so the UI
// keeps drawing and ctrl+c stops it. Compactions and shares asked for by commands end the same
// way, and what they bring back is applied here.
#include <string>

#include "cli/src/modes/interactive/app.h"

namespace moxel {

// The user's prompt: a user entry, the message appended to the agent, and the run started.
// Idle only.
void start_turn(InteractiveApp& app, std::string text);

// Handles one event of the channel: agent events change the transcript, notes are added, and
// the end of the running work saves it and starts what follows (the overflow compaction and
// retry, or a run for messages that were queued too late for the run that just ended).
void apply_app_event(InteractiveApp& app, AppEvent event);

// Cancels the running work and waits for its thread; applies its last events, adds the note
// "aborted" and saves what the run produced. False when nothing was running.
bool abort_turn(InteractiveApp& app);

// The same without the note, for the ways out that draw no more frames (hang-up, SIGTERM).
void stop_turn_for_exit(InteractiveApp& app);

}  // namespace moxel
