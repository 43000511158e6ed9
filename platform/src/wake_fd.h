#pragma once
// A descriptor that a poll loop waits on to learn that another thread has queued something for
// it: any thread calls notify(), the loop polls fd() and calls drain() before it reads the queue.
#include <atomic>

#include "platform/src/result.h"
#include "platform/src/unique_fd.h"

namespace moxel {

class WakeFd {
  public:
    static Result<WakeFd> create();
    WakeFd(WakeFd&& other) noexcept
        : fd_(std::move(other.fd_)),
          pending_(other.pending_.load()),
          watched_(other.watched_.load()),
          written_(other.written_.load()) {}

    int fd() const { return fd_.get(); }
    // Whether the loop is about to wait on fd(): only then does notify() write to it. A loop that
    // waits only for a deadline, such as its next frame, looks at pending() when it wakes instead,
    // and a stream then costs no system call at all. The loop says so before it looks at
    // pending() and polls: a notify() that comes later either finds this set and writes, or had
    // set the pending flag before the loop looked.
    void watch(bool watched) const { watched_.store(watched); }
    // Never blocks; a wake-up that is already pending absorbs this one without a system call, so
    // a fast stream costs one write per drain, not one per event.
    void notify() const;
    // Clears the pending wake-ups; whatever is queued after this wakes the loop again.
    void drain() const;
    // Whether a notify() came since the last drain(): the loop can look at the queue without
    // polling the descriptor first.
    bool pending() const { return pending_.load(); }

  private:
    explicit WakeFd(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
    mutable std::atomic<bool> pending_{false};
    mutable std::atomic<bool> watched_{true};
    mutable std::atomic<bool> written_{false};  // set after each write, so a drain reads it
};

}  // namespace moxel
