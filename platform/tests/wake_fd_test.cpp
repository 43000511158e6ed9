// The loop's wake-up: a descriptor written only while the loop waits on it, and never a wake-up
// lost between the loop's look at the pending flag and its poll.
#include "platform/src/wake_fd.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <thread>

namespace moxel {
namespace {

bool readable(const WakeFd& wake, int timeout_ms = 0) {
    pollfd fd{wake.fd(), POLLIN, 0};
    return ::poll(&fd, 1, timeout_ms) == 1;
}

TEST(WakeFd, WritesOnlyWhileTheLoopWaitsOnIt) {
    auto wake = WakeFd::create();
    ASSERT_TRUE(wake) << wake.error();
    wake->watch(false);
    wake->notify();
    EXPECT_TRUE(wake->pending());
    EXPECT_FALSE(readable(*wake));
    wake->drain();
    EXPECT_FALSE(wake->pending());

    wake->watch(true);
    wake->notify();
    wake->notify();  // absorbed by the first
    EXPECT_TRUE(readable(*wake));
    wake->drain();
    EXPECT_FALSE(readable(*wake));
    EXPECT_FALSE(wake->pending());
}

// A loop that alternates between waiting on the descriptor and only looking at the flag, against
// a thread that queues as fast as it can: every item is taken, and no poll waits for nothing.
TEST(WakeFd, NoQueuedItemIsMissedBetweenTheLookAndThePoll) {
    auto made = WakeFd::create();
    ASSERT_TRUE(made) << made.error();
    const WakeFd& wake = *made;
    constexpr int total = 20000;
    std::atomic<int> queued = 0;
    std::jthread sender([&] {
        for (int i = 0; i < total; ++i) {
            queued.fetch_add(1);
            wake.notify();
            if (i % 64 == 0) std::this_thread::yield();
        }
    });
    int taken = 0;
    for (int pass = 0; taken < total; ++pass) {
        const bool watch = pass % 2 == 0;
        wake.watch(watch);
        if (!wake.pending()) {
            if (watch) {
                // Everything queued so far was taken, so a wake-up must come for the next item.
                ASSERT_TRUE(readable(wake, 10000)) << "no wake-up after " << taken << " items";
            } else {
                std::this_thread::yield();
            }
        }
        wake.watch(false);
        wake.drain();
        taken = queued.load();
    }
    EXPECT_EQ(taken, total);
}

}  // namespace
}  // namespace moxel
