/*
 * Sizes a thread pool from what the kernel lets this process use. The CPU affinity mask and the
 * cgroup CPU quota are read independently, the smaller one wins, and the walker's count is that
 * number under a fixed cap. The quota is found by taking the process's group from
 * /proc/self/cgroup and reading the limit files of that group and its ancestors. A source that is
 * absent or does not parse yields nothing instead of an error, and the remaining sources then
 * decide.
 */
#include "platform/src/worker_count.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace moxel {
namespace {

constexpr std::size_t kMaxWalkerWorkers = 12;

std::optional<std::string> read_small_file(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The whole text has to be a number once trailing newlines and blanks are gone: "100000\n" gives
// 100000, while "max", "12x" and an empty text give nothing.
std::optional<long long> parse_integer(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    long long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::size_t> affinity_cpu_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The call also fails when the kernel's mask is larger than cpu_set_t; the quota then decides
    // alone.
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return std::nullopt;
    int count = CPU_COUNT(&set);
    if (count <= 0) return std::nullopt;
    return static_cast<std::size_t>(count);
}

// The cgroup of this process per hierarchy, from /proc/self/cgroup: "0::/path" for v2 and
// "N:cpu,cpuacct:/path" for the v1 cpu controller.
struct CgroupPaths {
    std::optional<std::string> v2;
    std::optional<std::string> v1_cpu;
};

CgroupPaths own_cgroups() {
    CgroupPaths paths;
    auto text = read_small_file("/proc/self/cgroup");
    if (!text) return paths;
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
        auto first = line.find(':');
        // A line needs two colons. "4:cpu,cpuacct:/a" splits into "4", "cpu,cpuacct" and "/a";
        // later colons stay part of the path.
        auto second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        std::string_view controllers(line.data() + first + 1, second - first - 1);
        std::string path = line.substr(second + 1);
        if (line.compare(0, first, "0") == 0 && controllers.empty()) {
            paths.v2 = path;
            continue;
        }
        std::string_view rest = controllers;
        while (!rest.empty()) {
            auto comma = rest.find(',');
            // Whole names between commas are compared, so "cpuacct" or "cpuset" is not mistaken
            // for "cpu".
            if (rest.substr(0, comma) == "cpu") paths.v1_cpu = path;
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    return paths;
}

// The smallest quota on the way from the process's cgroup up to the hierarchy's root; the
// mount point may show the process's own cgroup as its root (a cgroup namespace).
template <class ReadLimit>
std::optional<std::size_t> smallest_quota_upwards(const std::string& mount, std::string group,
                                                  ReadLimit read_limit) {
    std::optional<std::size_t> smallest;
    auto consider = [&](std::optional<std::size_t> cpus) {
        if (cpus && (!smallest || *cpus < *smallest)) smallest = cpus;
    };
    // For "/a/b" this reads the folders mount/a/b, mount/a and mount. Ancestors matter because a
    // group's quota also binds the groups below it, and a folder without a readable limit is
    // simply passed over.
    while (true) {
        consider(read_limit(mount + group));
        if (group.empty() || group == "/") break;
        auto slash = group.rfind('/');
        group = slash == std::string::npos || slash == 0 ? std::string() : group.substr(0, slash);
    }
    return smallest;
}

std::optional<std::size_t> cgroup_cpu_limit() {
    CgroupPaths paths = own_cgroups();
    if (paths.v2) {
        auto read_v2 = [](const std::string& dir) -> std::optional<std::size_t> {
            auto text = read_small_file(dir + "/cpu.max");
            return text ? cpus_from_cgroup_v2_max(*text) : std::nullopt;
        };
        // Finding no v2 limit does not end the search: on a host with both hierarchies the cpu
        // controller may sit in v1.
        if (auto cpus = smallest_quota_upwards("/sys/fs/cgroup", *paths.v2, read_v2)) return cpus;
    }
    if (paths.v1_cpu) {
        auto read_v1 = [](const std::string& dir) -> std::optional<std::size_t> {
            auto quota = read_small_file(dir + "/cpu.cfs_quota_us");
            auto period = read_small_file(dir + "/cpu.cfs_period_us");
            if (!quota || !period) return std::nullopt;
            auto q = parse_integer(*quota);
            auto p = parse_integer(*period);
            return q && p ? cpus_from_cgroup_v1(*q, *p) : std::nullopt;
        };
        // The v1 controller may be mounted under either name; the first mount that yields a limit
        // is used.
        for (const char* mount : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"}) {
            if (auto cpus = smallest_quota_upwards(mount, *paths.v1_cpu, read_v1)) return cpus;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::size_t> cpus_from_cgroup_v2_max(std::string_view cpu_max) {
    auto blank = cpu_max.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    auto quota = parse_integer(cpu_max.substr(0, blank));  // "max" does not parse: no limit
    auto period = parse_integer(cpu_max.substr(blank + 1));
    if (!quota || !period) return std::nullopt;
    return cpus_from_cgroup_v1(*quota, *period);
}

std::optional<std::size_t> cpus_from_cgroup_v1(long long quota_us, long long period_us) {
    // A v1 quota of -1 means no limit, and refusing a zero period protects the division below.
    // Fractions are dropped: 150000 / 100000 gives 1.
    if (quota_us <= 0 || period_us <= 0) return std::nullopt;
    // A quota below one whole processor still lets one thread run.
    return static_cast<std::size_t>(std::max<long long>(1, quota_us / period_us));
}

std::optional<std::size_t> available_parallelism() {
    auto affinity = affinity_cpu_count();
    auto quota = cgroup_cpu_limit();
    if (affinity && quota) return std::min(*affinity, *quota);
    return affinity ? affinity : quota;
}

std::size_t walker_worker_count() {
    // Both sources report at least 1, so the result lies between 1 and the cap: 32 processors with
    // a quota of 4 give 4, and without a quota 12.
    return std::min(available_parallelism().value_or(1), kMaxWalkerWorkers);
}

}  // namespace moxel
