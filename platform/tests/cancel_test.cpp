/*
 * Checks that cancelling a CancelToken reaches its copies and descendants but not its parent, and
 * that it wakes waiters and runs callbacks, late ones included.
 */
#include "platform/src/cancel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace moxel {
namespace {

TEST(CancelToken, CopiesShareStateAndChildrenFollowParents) {
    CancelToken parent;
    CancelToken copy = parent;
    CancelToken child = parent.child();
    CancelToken grandchild = child.child();
    EXPECT_FALSE(grandchild.is_cancelled());
    copy.cancel();
    EXPECT_TRUE(parent.is_cancelled());
    EXPECT_TRUE(child.is_cancelled());
    EXPECT_TRUE(grandchild.is_cancelled());
}

TEST(CancelToken, ChildCancelDoesNotReachParent) {
    CancelToken parent;
    CancelToken child = parent.child();
    child.cancel();
    EXPECT_TRUE(child.is_cancelled());
    EXPECT_FALSE(parent.is_cancelled());
}

TEST(CancelToken, WaitWakesOnCancelAndCallbacksRun) {
    CancelToken token;
    std::atomic<int> calls = 0;
    auto registration = token.on_cancel([&] { ++calls; });
    // Nothing has cancelled yet, so the wait runs out its 1 ms and gives false.
    EXPECT_FALSE(token.wait_for(std::chrono::milliseconds(1)));
    std::jthread canceller([&] { token.cancel(); });
    token.wait();
    // The join makes sure cancel() has returned before the count is read.
    canceller.join();
    EXPECT_EQ(calls, 1);
    // Registered after the cancel, so the callback must have run by the time on_cancel returns.
    auto late = token.on_cancel([&] { ++calls; });
    EXPECT_EQ(calls, 2);
}

TEST(CancelToken, ChildOutlivingParentHandle) {
    CancelToken child;
    {
        CancelToken parent;
        // The child must stay usable, and uncancelled, once the only named parent handle goes at
        // the brace.
        child = parent.child();
    }
    EXPECT_FALSE(child.is_cancelled());
    child.cancel();
    EXPECT_TRUE(child.is_cancelled());
}

}  // namespace
}  // namespace moxel
