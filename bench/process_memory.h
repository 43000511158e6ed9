#pragma once
// This process's memory, for the benchmarks that report it beside their times.
#include <unistd.h>

#include <fstream>
#include <string>
#include <string_view>

namespace moxel::bench {

// The resident set size in bytes now, from /proc/self/statm.
inline double resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

// A size field of a process's /proc status ("VmRSS", "VmHWM", ...) in MB; 0 when absent.
inline double status_mb(const std::string& process, std::string_view field) {
    std::ifstream status("/proc/" + process + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.size() > field.size() && line.starts_with(field) && line[field.size()] == ':')
            return std::stod(line.substr(field.size() + 1)) / 1024.0;
    return 0;
}

// The peak resident size in MB since the last reset_peak_rss (VmHWM).
inline double peak_rss_mb() { return status_mb("self", "VmHWM"); }

inline void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace moxel::bench
