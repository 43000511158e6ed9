#pragma once
#include <cstddef>
#include <optional>
#include <string_view>

namespace moxel {

// Processors this process may run on: the CPU affinity mask, lowered by a cgroup CPU quota.
// Nothing when neither can be read.
std::optional<std::size_t> available_parallelism();

// Worker threads of the directory walker: the available processors, at most 12, and 1 when
// that number cannot be found.
std::size_t walker_worker_count();

// The whole processors that a cgroup quota allows: cgroup v2 "cpu.max" text ("max 100000" or
// "150000 100000") or the v1 pair of quota and period in microseconds. Nothing for no limit.
std::optional<std::size_t> cpus_from_cgroup_v2_max(std::string_view cpu_max);
std::optional<std::size_t> cpus_from_cgroup_v1(long long quota_us, long long period_us);

}  // namespace moxel
