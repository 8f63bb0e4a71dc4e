// Clocks that see work done away from the calling thread: the CPU of the
// whole process (every thread) and of its children that have been waited
// for (a program the benchmark ran, such as ffmpeg).
#pragma once

#include <sys/resource.h>
#include <time.h>

namespace bench_clocks {

// CPU seconds of every thread of this process so far.
inline double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// CPU seconds of the children this process has waited for so far.
inline double childrenCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Both: the CPU a step costs wherever it ran, in this process or in a
// program it started and waited for.
inline double processAndChildrenCpuSeconds() { return processCpuSeconds() + childrenCpuSeconds(); }

}  // namespace bench_clocks
