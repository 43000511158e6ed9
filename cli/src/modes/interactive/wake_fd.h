#pragma once
// A descriptor that a poll loop waits on to learn that another thread has queued something for
// it: any thread calls notify(), the loop polls fd() and calls drain() before it reads the queue.
#include "platform/src/result.h"
#include "platform/src/unique_fd.h"

namespace moxel {

class WakeFd {
  public:
    static Result<WakeFd> create();

    int fd() const { return fd_.get(); }
    // Never blocks; a wake-up that is already pending absorbs this one.
    void notify() const;
    // Clears the pending wake-ups.
    void drain() const;

  private:
    explicit WakeFd(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

}  // namespace moxel
