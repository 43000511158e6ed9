#pragma once
// Ctrl+C and the termination signals as a cancellation, for a run that has no terminal input of
// its own to read them from.
#include <csignal>
#include <thread>
#include <vector>

#include "platform/src/cancel.h"

namespace moxel {

// Which signals a watch answers: the interrupt signal (Ctrl+C), the termination signals (SIGTERM,
// SIGHUP), or both.
enum class WatchedSignals { Interrupt, Termination, InterruptAndTermination };

// While it lives, the first of the watched signals cancels the token; later signals do nothing
// through it. When the signals cannot be watched, the token is cancelled at once. Dropping it
// stops and joins its watcher thread and gives the signals back their earlier handling.
// One watch at a time: they share the signals.
class InterruptWatch {
  public:
    explicit InterruptWatch(CancelToken token, WatchedSignals signals = WatchedSignals::Interrupt);
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

  private:
    struct Installed {
        int signal;
        struct sigaction previous;
    };
    std::vector<Installed> installed_;
    CancelToken stop_;
    std::jthread watcher_;
};

// The signal that cancelled a watched token (SIGINT, SIGTERM or SIGHUP); 0 while none has.
int received_stop_signal();

}  // namespace moxel
