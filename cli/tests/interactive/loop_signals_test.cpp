// The interactive mode's signal handlers, in this process: what they pass to the loop, and their
// removal while another thread still takes signals (the work's threads do, and their handler
// must never write into a descriptor that has been closed and perhaps opened again for a file).
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <optional>
#include <thread>

#include "cli/src/modes/interactive/terminal_signals.h"

namespace moxel {
namespace {

TEST(LoopSignals, PassSignalsInOrderAndCanBeInstalledAgain) {
    for (int round = 0; round < 2; ++round) {
        auto signals = LoopSignals::install();
        ASSERT_TRUE(signals) << signals.error();
        ::raise(SIGWINCH);
        ::raise(SIGCONT);
        EXPECT_EQ(signals->take(), (std::vector<int>{SIGWINCH, SIGCONT})) << "round " << round;
        EXPECT_TRUE(signals->take().empty());
    }
}

TEST(LoopSignals, AreRemovedSafelyWhileAnotherThreadTakesThem) {
    std::atomic<bool> started = false;
    std::atomic<bool> stop = false;
    {
        auto installed = LoopSignals::install();
        ASSERT_TRUE(installed) << installed.error();
        std::optional<LoopSignals> signals(std::move(*installed));
        std::jthread signalled([&] {
            // Raised on this thread, so its handler runs here while the loop's side goes away.
            while (!stop.load(std::memory_order_relaxed)) {
                ::raise(SIGWINCH);
                started.store(true, std::memory_order_relaxed);
            }
        });
        while (!started.load(std::memory_order_relaxed)) std::this_thread::yield();
        signals.reset();
        // Once removed, SIGWINCH is ignored again as before.
        for (int i = 0; i < 1000; ++i) std::this_thread::yield();
        stop.store(true, std::memory_order_relaxed);
    }
    auto again = LoopSignals::install();
    ASSERT_TRUE(again) << again.error();
    ::raise(SIGCONT);
    EXPECT_EQ(again->take(), std::vector<int>{SIGCONT});
}

}  // namespace
}  // namespace moxel
