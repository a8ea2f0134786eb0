#pragma once

#include <fstream>
#include <string>

// The process's memory as /proc tells it, for benchmarks that report a peak.
namespace idealoom::bench_memory {

// A value of /proc/self/status in MB ("VmHWM", "VmRSS").
inline double statusMegabytes(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key + ":", 0) == 0)
            return std::stod(line.substr(key.size() + 1)) / 1024.0;
    }
    return 0;
}

// The peak so far becomes the present size, so that VmHWM gives the peak of what follows.
inline void resetPeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace idealoom::bench_memory
