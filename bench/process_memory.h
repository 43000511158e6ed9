#pragma once
// This process's memory, for the benchmarks that report it beside their times.
#include <unistd.h>

#include <fstream>
#include <string>

namespace moxel::bench {

// The resident set size in bytes now, from /proc/self/statm.
inline double resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

// The peak resident size in MB since the last reset_peak_rss (VmHWM).
inline double peak_rss_mb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

inline void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace moxel::bench
