#pragma once
// A token that is cancelled when a time limit passes (or when a parent token is), for the waits
// on external programs that must not hang the caller.
#include <chrono>
#include <thread>

#include "platform/src/cancel.h"

namespace moxel {

class TimeLimit {
  public:
    TimeLimit(std::chrono::milliseconds limit, const CancelToken* parent)
        : expired_(parent ? parent->child() : CancelToken()),
          timer_([expired = expired_, dropped = dropped_, limit] {
              if (!dropped.wait_for(limit)) expired.cancel();
          }) {}
    TimeLimit(const TimeLimit&) = delete;
    TimeLimit& operator=(const TimeLimit&) = delete;
    ~TimeLimit() { dropped_.cancel(); }

    // Cancelled once the limit has passed or the parent was cancelled.
    const CancelToken& token() const { return expired_; }

  private:
    CancelToken expired_;
    CancelToken dropped_;
    std::jthread timer_;  // last: joined before the tokens go
};

}  // namespace moxel
