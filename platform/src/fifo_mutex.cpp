#include "platform/src/fifo_mutex.h"

namespace moxel {

void FifoMutex::lock() {
    std::unique_lock guard(tickets_mutex_);
    const std::uint64_t ticket = next_ticket_++;
    turn_changed_.wait(guard, [&] { return now_serving_ == ticket; });
}

void FifoMutex::unlock() {
    {
        std::lock_guard guard(tickets_mutex_);
        ++now_serving_;
    }
    // Every waiter wakes and checks its ticket; only the next one proceeds.
    turn_changed_.notify_all();
}

std::uint64_t FifoMutex::queued() const {
    std::lock_guard guard(tickets_mutex_);
    return next_ticket_ - now_serving_;
}

}  // namespace moxel
