#pragma once
#include "platform/src/cancel.h"

namespace moxel {

// Which signals a watch answers: the interrupt signal (Ctrl+C), the termination signals (SIGTERM,
// SIGHUP), or both.
enum class WatchedSignals { Interrupt, Termination, InterruptAndTermination };

// Cancels `token` at the first of the watched signals; later signals do nothing through it.
// When the signals cannot be watched, the token is cancelled at once.
void watch_interrupt(CancelToken token, WatchedSignals signals = WatchedSignals::Interrupt);

// The signal that cancelled a watched token (SIGINT, SIGTERM or SIGHUP); 0 while none has.
int received_stop_signal();

}  // namespace moxel
