#pragma once
// The clock and the waits of the device logins' polling, behind an interface so that tests run
// the polling without waiting.
#include <chrono>

#include "platform/src/cancel.h"

namespace moxel {

class PollTimer {
  public:
    virtual ~PollTimer() = default;
    // Waits `duration`; false when `cancel` fired first.
    virtual bool wait(std::chrono::milliseconds duration, const CancelToken& cancel) = 0;
    virtual std::chrono::steady_clock::time_point now() = 0;
};

// The real clock: waits on the token.
PollTimer& system_poll_timer();

}  // namespace moxel
