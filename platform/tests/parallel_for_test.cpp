#include "platform/src/parallel_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/src/worker_count.h"

namespace moxel {
namespace {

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
