/*
 * Checks the helper that spreads indexed pieces of work over threads, and the function that picks
 * the thread count. The pieces update shared atomics, which are read once the call has returned.
 * The tests rely on that call blocking until its threads are done, also when a piece throws.
 */
#include "platform/src/parallel_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/src/worker_count.h"

namespace moxel {
namespace {

// Covers no work at all and more threads than pieces. The counters are atomic so that an index run
// twice at once would show as 2.
TEST(ParallelFor, EveryIndexRunsOnceWhateverTheThreads) {
    for (const std::size_t threads : {1u, 3u, 64u}) {
        for (const std::size_t count : {0u, 1u, 5u, 1000u}) {
            std::vector<std::atomic<int>> runs(count);
            for_each_index_in_parallel(count, threads, [&](std::size_t i) { ++runs[i]; });
            for (std::size_t i = 0; i < count; ++i)
                EXPECT_EQ(runs[i], 1) << threads << " threads, " << count << " pieces, at " << i;
        }
    }
}

// A piece that throws, on the caller's thread or a helper's: the caller gets the first
// exception once every thread has stopped.
TEST(ParallelFor, AnExceptionOnAnyThreadReachesTheCaller) {
    for (const bool on_helper : {false, true}) {
        SCOPED_TRACE(on_helper ? "on a helper" : "on the caller");
        const auto caller = std::this_thread::get_id();
        std::atomic<bool> helper_ran{false};
        // Counts the pieces in progress. It must be zero when the exception arrives: a helper
        // still running then would be using these locals through references after they are gone.
        std::atomic<std::size_t> running{0};
        try {
            // With one thread the caller runs the pieces itself, starting at index 0, so the
            // expected text is exact. With four, several helpers may throw, but their texts are
            // the same.
            for_each_index_in_parallel(100, on_helper ? 4 : 1, [&](std::size_t i) {
                ++running;
                if (std::this_thread::get_id() != caller) {
                    // Set before the throw, because the caller's pieces wait for it.
                    helper_ran = true;
                    --running;
                    throw std::runtime_error("helper's piece");
                }
                if (!on_helper) {
                    --running;
                    throw std::runtime_error("caller's piece " + std::to_string(i));
                }
                // The caller's pieces wait for a helper's, so that one surely runs.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (!helper_ran && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::yield();
                --running;
            });
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), on_helper ? "helper's piece" : "caller's piece 0");
        }
        EXPECT_EQ(running, 0u);
    }
}

// The second argument is the fewest pieces worth a thread and the third the most threads: 31 / 16
// gives 1, 32 / 16 gives 2, and 100000 / 16 is cut to 8. The processor count caps each result too,
// and no work still gives 1.
TEST(ParallelFor, ThreadsFollowThePiecesAndTheirLimits) {
    const std::size_t cpus = available_parallelism().value_or(1);
    EXPECT_EQ(threads_for(0, 16, 8), 1u);
    EXPECT_EQ(threads_for(31, 16, 8), 1u);
    EXPECT_EQ(threads_for(32, 16, 8), std::min<std::size_t>(cpus, 2));
    EXPECT_EQ(threads_for(100000, 16, 8), std::min<std::size_t>(cpus, 8));
    EXPECT_EQ(threads_for(5, 1, 8), std::min<std::size_t>(cpus, 5));
}

}  // namespace
}  // namespace moxel
