#pragma once

#include <ctime>

// The calling thread's own processor time, for benchmarks that time the event loop's answer on a
// busy machine: the work of one turn, whatever the system's scheduling adds to it.
namespace idealoom::bench_clock {

inline double threadMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

}  // namespace idealoom::bench_clock
