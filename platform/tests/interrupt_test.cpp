/*
 * Raises real SIGINTs in the test process to check that InterruptWatch turns the first into a
 * cancel and restores the previous handler when it goes.
 */
#include "platform/src/interrupt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

namespace moxel {
namespace {

using namespace std::chrono_literals;

// Passing no new action makes sigaction only report the current one.
void (*sigint_handler())(int) {
    struct sigaction current {};
    ::sigaction(SIGINT, nullptr, &current);
    return current.sa_handler;
}

TEST(InterruptWatch, TheFirstInterruptCancelsAndDroppingGivesTheSignalBack) {
    const auto before = sigint_handler();
    CancelToken token;
    {
        InterruptWatch watch(token);
        ASSERT_EQ(::raise(SIGINT), 0);
        // The cancel may come from another thread, hence a wait with a generous bound instead of a
        // direct check.
        EXPECT_TRUE(token.wait_for(10s));
        ASSERT_EQ(::raise(SIGINT), 0);  // a later one neither cancels anything nor ends us
    }
    EXPECT_EQ(sigint_handler(), before);
}

TEST(InterruptWatch, DroppingAnUntouchedWatchCancelsNothing) {
    CancelToken token;
    { InterruptWatch watch(token); }
    EXPECT_FALSE(token.is_cancelled());
}

TEST(InterruptWatch, ALaterWatchIgnoresInterruptsAnEarlierOneLeftUnread) {
    CancelToken first;
    {
        InterruptWatch watch(first);
        ASSERT_EQ(::raise(SIGINT), 0);
        ASSERT_TRUE(first.wait_for(10s));
        ASSERT_EQ(::raise(SIGINT), 0);  // left in the pipe: the watcher has stopped reading
    }
    CancelToken second;
    InterruptWatch watch(second);
    // Has to run out its 200 ms: a stale interrupt would cancel the token within that time.
    EXPECT_FALSE(second.wait_for(200ms));
}

}  // namespace
}  // namespace moxel
