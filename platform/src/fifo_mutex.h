#pragma once
// A mutual-exclusion lock that serves its waiters first come, first served (std::mutex makes no
// such promise): a ticket lock that sleeps on a condition variable.
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace moxel {

class FifoMutex {
  public:
    FifoMutex() = default;
    FifoMutex(const FifoMutex&) = delete;
    FifoMutex& operator=(const FifoMutex&) = delete;

    // Takes a ticket and waits until every earlier ticket has been served and released.
    void lock();
    void unlock();

    // Holders and waiters: tickets taken and not yet released.
    std::uint64_t queued() const;

  private:
    mutable std::mutex tickets_mutex_;
    std::condition_variable turn_changed_;
    std::uint64_t next_ticket_ = 0;
    std::uint64_t now_serving_ = 0;
};

}  // namespace moxel
