#pragma once
// A descriptor that becomes readable once a CancelToken is cancelled, so that a poll loop can
// wait for cancellation together with pipes and child processes.
#include "platform/src/cancel.h"
#include "platform/src/result.h"
#include "platform/src/unique_fd.h"

namespace moxel {

class CancelFd {
  public:
    static Result<CancelFd> watch(const CancelToken& token);

    int get() const { return fd_.get(); }

  private:
    CancelFd() = default;

    UniqueFd fd_;
    // Declared after the descriptor so that it is dropped first: the callback writes to it.
    CancelToken::Registration registration_;
};

}  // namespace moxel
