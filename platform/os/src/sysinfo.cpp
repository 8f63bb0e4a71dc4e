#include "platform_os/sysinfo.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

namespace platform_os {

namespace {

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Value in bytes of a "Key:   123 kB" line of a /proc file; false when missing.
bool procKb(const std::string& text, const char* key, uint64_t& bytes) {
  std::istringstream in(text);
  std::string line;
  const size_t klen = std::strlen(key);
  while (std::getline(in, line)) {
    if (line.compare(0, klen, key) == 0 && line.size() > klen && line[klen] == ':') {
      unsigned long long v = 0;
      if (std::sscanf(line.c_str() + klen + 1, "%llu", &v) != 1) return false;
      bytes = static_cast<uint64_t>(v) * 1024u;
      return true;
    }
  }
  return false;
}

}  // namespace

int cpuCount() {
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

bool readSystemCpuTimes(SystemCpuTimes& out) {
  std::ifstream in("/proc/stat");
  std::string label;
  if (!(in >> label) || label != "cpu") return false;
  uint64_t v[10] = {};
  int n = 0;
  for (; n < 10 && (in >> v[n]); ++n) {
  }
  if (n < 4) return false;
  // user nice system idle iowait irq softirq steal guest guest_nice; guest
  // time is already counted in user and nice.
  uint64_t total = 0;
  for (int i = 0; i < n && i < 8; ++i) total += v[i];
  out.idle = v[3] + (n > 4 ? v[4] : 0);
  out.total = total;
  return true;
}

int cpuBusyPercent(const SystemCpuTimes& before, const SystemCpuTimes& after) {
  if (after.total <= before.total) return 0;
  uint64_t total = after.total - before.total;
  uint64_t idle = after.idle >= before.idle ? after.idle - before.idle : 0;
  if (idle > total) idle = total;
  return static_cast<int>((total - idle) * 100 / total);
}

int systemCpuLoad(int intervalMs) {
  SystemCpuTimes a, b;
  if (!readSystemCpuTimes(a)) return -1;
  std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs > 0 ? intervalMs : 0));
  if (!readSystemCpuTimes(b)) return -1;
  return cpuBusyPercent(a, b);
}

bool readProcessCpuTime(int64_t pid, uint64_t& time100ns) {
  std::string path = pid <= 0 ? "/proc/self/stat" : "/proc/" + std::to_string(pid) + "/stat";
  std::string stat = readWhole(path);
  auto rp = stat.rfind(')');
  if (rp == std::string::npos) return false;
  std::istringstream in(stat.substr(rp + 1));
  // Fields after the name: state(3) ppid pgrp session tty tpgid flags minflt
  // cminflt majflt cmajflt utime(14) stime(15).
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15; ++i) {
    if (!(in >> field)) return false;
    if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
  }
  long hz = ::sysconf(_SC_CLK_TCK);
  if (hz <= 0) hz = 100;
  time100ns = static_cast<uint64_t>(utime + stime) * (10000000ull / static_cast<uint64_t>(hz));
  return true;
}

uint64_t monotonic100ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 10000000ull + static_cast<uint64_t>(ts.tv_nsec) / 100u;
}

bool readMemoryStatus(MemoryStatus& out) {
  std::string info = readWhole("/proc/meminfo");
  uint64_t total = 0, avail = 0, swapTotal = 0, swapFree = 0;
  if (!procKb(info, "MemTotal", total) || total == 0) return false;
  if (!procKb(info, "MemAvailable", avail)) {
    uint64_t freeMem = 0, buffers = 0, cached = 0;
    procKb(info, "MemFree", freeMem);
    procKb(info, "Buffers", buffers);
    procKb(info, "Cached", cached);
    avail = freeMem + buffers + cached;
  }
  if (avail > total) avail = total;
  procKb(info, "SwapTotal", swapTotal);
  procKb(info, "SwapFree", swapFree);
  out.totalPhys = total;
  out.availPhys = avail;
  out.totalSwap = swapTotal;
  out.availSwap = swapFree;
  out.totalVirtual = total + swapTotal;
  out.availVirtual = avail + swapFree;
  out.loadPercent = static_cast<int>((total - avail) * 100 / total);
  return true;
}

uint64_t processPrivateBytes(int64_t pid) {
  std::string path = pid <= 0 ? "/proc/self/status" : "/proc/" + std::to_string(pid) + "/status";
  std::string status = readWhole(path);
  if (status.empty()) return 0;
  uint64_t anon = 0, swap = 0;
  if (!procKb(status, "RssAnon", anon)) {
    // Kernels without RssAnon: data + stack segments.
    uint64_t data = 0, stk = 0;
    if (!procKb(status, "VmData", data)) return 0;
    procKb(status, "VmStk", stk);
    return data + stk;
  }
  procKb(status, "VmSwap", swap);
  return anon + swap;
}

std::string osName() {
  std::istringstream in(readWhole("/etc/os-release"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 12, "PRETTY_NAME=") == 0) {
      std::string v = line.substr(12);
      if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
      if (!v.empty()) return v;
    }
  }
  utsname u;
  if (::uname(&u) == 0) return u.sysname;
  return "Linux";
}

std::string osVersion() {
  utsname u;
  if (::uname(&u) == 0) return u.release;
  return {};
}

std::string osDescription() {
  utsname u;
  std::string d = osName();
  if (::uname(&u) == 0) d += std::string(", kernel ") + u.release + " " + u.machine;
  return d;
}

std::string cpuName() {
  std::istringstream in(readWhole("/proc/cpuinfo"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 10, "model name") == 0 || line.compare(0, 9, "Processor") == 0) {
      auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string v = line.substr(colon + 1);
      size_t s = v.find_first_not_of(" \t");
      return s == std::string::npos ? std::string() : v.substr(s);
    }
  }
  utsname u;
  if (::uname(&u) == 0) return u.machine;
  return {};
}

}  // namespace platform_os
