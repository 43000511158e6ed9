#pragma once
// The signal dispositions of the whole process, set once at start.
namespace moxel {

// SIGXFSZ is ignored: a write past the file-size limit (ulimit -f) then fails with EFBIG ("File
// too large") like a full disk, and is reported and retried, instead of killing us in the middle
// of a save. SIGINT, SIGTERM and SIGHUP, where they have their default action, kill our children
// first (kill_live_children: a child without our terminal gets no Ctrl+C or hang-up of its own)
// and then end the process as before; a mode that handles them itself sets this aside while it
// does. Children start with the default dispositions (the spawn layer). Idempotent.
void set_up_process_signals();

}  // namespace moxel
