/*
 * Checks how processor limits become a number of workers.
 */
#include "platform/src/worker_count.h"

#include <gtest/gtest.h>

namespace moxel {
namespace {

TEST(WorkerCount, CgroupQuotas) {
    EXPECT_EQ(cpus_from_cgroup_v2_max("max 100000\n"), std::nullopt);
    EXPECT_EQ(cpus_from_cgroup_v2_max("200000 100000\n"), 2u);
    // One and a half processors round down to one.
    EXPECT_EQ(cpus_from_cgroup_v2_max("150000 100000"), 1u);
    EXPECT_EQ(cpus_from_cgroup_v2_max("50000 100000"), 1u);  // a share of one still runs
    EXPECT_EQ(cpus_from_cgroup_v2_max("garbage"), std::nullopt);
    // In the first cgroup version a quota of -1 means no limit.
    EXPECT_EQ(cpus_from_cgroup_v1(-1, 100000), std::nullopt);
    EXPECT_EQ(cpus_from_cgroup_v1(400000, 100000), 4u);
}

TEST(WorkerCount, WalkerUsesBetweenOneAndTwelve) {
    std::size_t workers = walker_worker_count();
    EXPECT_GE(workers, 1u);
    EXPECT_LE(workers, 12u);
    // Where the processor count is unknown, only the bounds above are checked.
    if (auto cpus = available_parallelism()) {
        EXPECT_EQ(workers, std::min<std::size_t>(*cpus, 12));
    }
}

}  // namespace
}  // namespace moxel
