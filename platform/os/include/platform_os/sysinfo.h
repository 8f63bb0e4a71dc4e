#pragma once

// System figures from /proc: processor count and load, per-process processor
// time, memory, the processor name and the operating system description.

#include <cstdint>
#include <string>

namespace platform_os {

int cpuCount();

struct SystemCpuTimes {
  uint64_t idle = 0;   // idle + iowait, clock ticks
  uint64_t total = 0;  // all states, clock ticks
};
bool readSystemCpuTimes(SystemCpuTimes& out);
// Busy share between two samples in percent (truncated); 0 when no time passed.
int cpuBusyPercent(const SystemCpuTimes& before, const SystemCpuTimes& after);
// Whole-system busy share over the next intervalMs (blocks that long); -1 on failure.
int systemCpuLoad(int intervalMs);

// User + system time of a process (pid <= 0: the calling process) in
// 100-nanosecond units, from /proc/<pid>/stat.
bool readProcessCpuTime(int64_t pid, uint64_t& time100ns);
// Monotonic clock in 100-nanosecond units.
uint64_t monotonic100ns();

struct MemoryStatus {
  uint64_t totalPhys = 0;
  uint64_t availPhys = 0;
  uint64_t totalSwap = 0;
  uint64_t availSwap = 0;
  uint64_t totalVirtual = 0;  // physical + swap
  uint64_t availVirtual = 0;
  int loadPercent = 0;        // share of physical memory in use
};
bool readMemoryStatus(MemoryStatus& out);
// Private (anonymous resident + swapped) bytes of a process (pid <= 0: the
// calling process); 0 when it cannot be read.
uint64_t processPrivateBytes(int64_t pid);

// "Debian GNU/Linux 12 (bookworm)" style name (os-release PRETTY_NAME, else
// the kernel name); version = kernel release.
std::string osName();
std::string osVersion();
// "<name>, kernel <release> <machine>".
std::string osDescription();
std::string cpuName();

}  // namespace platform_os
