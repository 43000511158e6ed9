#pragma once
// Ctrl+C as a cancellation, for a run that has no terminal input of its own to read it from.
#include <csignal>
#include <thread>

#include "platform/src/cancel.h"

namespace moxel {

// While it lives, the first interrupt signal (Ctrl+C) cancels the token; later signals do
// nothing through it. When the signal cannot be watched, the token is cancelled at once.
// Dropping it stops and joins its watcher thread and gives SIGINT back its earlier handling.
// One watch at a time: they share the signal.
class InterruptWatch {
  public:
    explicit InterruptWatch(CancelToken token);
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

  private:
    struct sigaction previous_ {};
    bool installed_ = false;
    CancelToken stop_;
    std::jthread watcher_;
};

}  // namespace moxel
