#include "platform/src/fifo_mutex.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace moxel {
namespace {

TEST(FifoMutex, ServesWaitersInArrivalOrder) {
    FifoMutex mutex;
    std::vector<int> order;  // guarded by `mutex`
    mutex.lock();
    std::vector<std::jthread> waiters;
    for (int i = 0; i < 8; ++i) {
        waiters.emplace_back([&, i] {
            mutex.lock();
            order.push_back(i);
            mutex.unlock();
        });
        // The next waiter starts only once this one holds its ticket.
        while (mutex.queued() < static_cast<std::uint64_t>(i) + 2) std::this_thread::yield();
    }
    mutex.unlock();
    waiters.clear();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(mutex.queued(), 0u);
}

}  // namespace
}  // namespace moxel
