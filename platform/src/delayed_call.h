#pragma once
// A call made on a thread of its own once a delay has passed, unless dropped first: a notice
// for a wait that may look like a hang.
#include <chrono>
#include <functional>
#include <thread>

#include "platform/src/cancel.h"

namespace moxel {

class DelayedCall {
  public:
    DelayedCall(std::chrono::milliseconds delay, std::function<void()> call)
        : timer_([dropped = dropped_, delay, call = std::move(call)] {
              if (!dropped.wait_for(delay) && call) call();
          }) {}
    DelayedCall(const DelayedCall&) = delete;
    DelayedCall& operator=(const DelayedCall&) = delete;
    // Waits for a call that has already begun.
    ~DelayedCall() { dropped_.cancel(); }

  private:
    CancelToken dropped_;
    std::jthread timer_;  // last: joined before the token goes
};

}  // namespace moxel
