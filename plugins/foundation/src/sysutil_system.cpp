// System and hardware information.
#include <dirent.h>
#include <sys/utsname.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform_os/registry.h"
#include "platform_os/sysinfo.h"
#include "sysutil.h"
#include "sysutil_internal.h"

namespace SysUtil {
namespace {

std::mutex g_source_mutex;
SystemFiguresSource g_source;
std::atomic<int> g_sample_ms{1000};

std::string Limit129(const std::string& utf8) {
  std::string ansi = Utf8ToAnsi(utf8);
  return ansi.size() > 129 ? ansi.substr(0, 129) : ansi;
}

std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

void CpuIdentity(SystemFigures& f) {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  uint32_t family = 0, model = 0, stepping = 0;
  while (std::getline(in, line)) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) {
      if (line.empty() && family) break;  // the first processor is enough
      continue;
    }
    std::string key = line.substr(0, line.find_last_not_of(" \t", colon - 1) + 1);
    std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : std::string();
    if (key == "cpu family") family = ParseUInt32(value);
    else if (key == "model") model = ParseUInt32(value);
    else if (key == "stepping") stepping = ParseUInt32(value);
  }
  struct utsname u;
  bool x64 = uname(&u) == 0 && std::string(u.machine) == "x86_64";
  f.cpuType = x64 ? 8664 : 0;
  f.cpuLevel = family;
  f.cpuRevision = (model << 8) | stepping;
}

bool MachineFigures(SystemFigures& f) {
  f.cpuName = platform_os::cpuName();
  f.cpuCount = static_cast<uint32_t>(platform_os::cpuCount());
  CpuIdentity(f);
  platform_os::MemoryStatus m;
  if (platform_os::readMemoryStatus(m)) {
    f.memoryLoad = static_cast<uint32_t>(m.loadPercent);
    f.totalPhys = m.totalPhys;
    f.availPhys = m.availPhys;
    f.totalVirtual = m.totalVirtual;
    f.availVirtual = m.availVirtual;
  }
  f.osProductName = platform_os::osName();
  f.osVersion = platform_os::osVersion();
  return true;
}

SystemFigures Figures() {
  SystemFiguresSource source;
  {
    std::lock_guard<std::mutex> lock(g_source_mutex);
    source = g_source;
  }
  SystemFigures f;
  if (!(source ? source(f) : MachineFigures(f))) f = SystemFigures();
  return f;
}

// Release numbers "major.minor.build" out of a kernel release such as 6.1.0-18-amd64.
void VersionNumbers(const std::string& release, unsigned* major, unsigned* minor, unsigned* build) {
  *major = *minor = *build = 0;
  std::sscanf(release.c_str(), "%u.%u.%u", major, minor, build);
}

}  // namespace

void SetSystemFiguresSource(SystemFiguresSource source) {
  std::lock_guard<std::mutex> lock(g_source_mutex);
  g_source = std::move(source);
}

void SetCpuSampleInterval(int milliseconds) { g_sample_ms = milliseconds < 0 ? 0 : milliseconds; }

bool IsWindows7OrLater() {
  // Every system this builds for is newer than the oldest one the client supports.
  return true;
}

void GetOsVersion(std::string& version, std::string& name) {
  name = "Unknown";
  version = "0";
  SystemFigures f = Figures();
  if (f.osVersion.empty()) return;
  unsigned major, minor, build;
  VersionNumbers(f.osVersion, &major, &minor, &build);
  version = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build);
  if (!f.osProductName.empty()) name = Limit129(f.osProductName);
}

std::string GetOsProductName() { return Limit129(Figures().osProductName); }

std::string GetCpuName() { return Limit129(Figures().cpuName); }

double GetProcessCpuUsage() {
  static std::mutex mutex;
  static int processors = 0;
  static uint64_t last_time = 0;
  static uint64_t last_tick = 0;
  std::lock_guard<std::mutex> lock(mutex);
  if (processors == 0) processors = platform_os::cpuCount() > 0 ? platform_os::cpuCount() : 1;
  uint64_t time100ns = 0;
  if (!platform_os::readProcessCpuTime(0, time100ns)) return 0.0;
  uint64_t tick_ms = platform_os::monotonic100ns() / 10000;
  double result = 0.0;
  if (last_time != 0 && tick_ms > last_tick)
    result = double(time100ns - last_time) * 100.0 / double(tick_ms - last_tick) / 10000.0 / processors;
  last_time = time100ns;
  last_tick = tick_ms;
  return result;
}

std::string GetSystemCpuUsageText() {
  platform_os::SystemCpuTimes before, after;
  platform_os::readSystemCpuTimes(before);
  std::this_thread::sleep_for(std::chrono::milliseconds(g_sample_ms.load()));
  platform_os::readSystemCpuTimes(after);
  return std::to_string(platform_os::cpuBusyPercent(before, after));
}

std::string GetUsageText() {
  std::string cpu = GetSystemCpuUsageText();
  SystemFigures f = Figures();
  // The third figure is this process's share of physical memory, as its label says.
  uint64_t mine = platform_os::processPrivateBytes(0);
  uint64_t share = f.totalPhys ? mine * 100 / f.totalPhys : 0;
  return "CPU Usage: " + cpu + "%, MemoryUsage: " + std::to_string(f.memoryLoad) +
         "%, curProcess MemoryUsage: " + std::to_string(share) + "%";
}

float GetAvailablePhysicalMemoryGiB() { return static_cast<float>(double(Figures().availPhys >> 10) / 1024 / 1024); }

float GetTotalPhysicalMemoryGiB() { return static_cast<float>(double(Figures().totalPhys >> 10) / 1024 / 1024); }

std::string GetMemoryLoadText() { return std::to_string(Figures().memoryLoad); }

std::string GetSystemInfoSummary() {
  SystemFigures f = Figures();
  char buf[1024];
  std::snprintf(buf, sizeof buf,
                "CPU Name:%s, CPU Num:%s,CPU Type:%s, CPU Level:%s,CPU Revision:%s,Memory Usage Rate:%s,"
                "Physical Memory:%s,Available Physical Memory:%s,Total Virtual Memory:%s,"
                "Available Virtual Memory:%s, systemVersion:%s",
                Limit129(f.cpuName).c_str(), std::to_string(f.cpuCount).c_str(), std::to_string(f.cpuType).c_str(),
                std::to_string(f.cpuLevel).c_str(), std::to_string(f.cpuRevision).c_str(),
                std::to_string(f.memoryLoad).c_str(), UInt64ToString(f.totalPhys).c_str(),
                UInt64ToString(f.availPhys).c_str(), UInt64ToString(f.totalVirtual).c_str(),
                UInt64ToString(f.availVirtual).c_str(), Limit129(f.osProductName).c_str());
  return buf;
}

std::string GetGpuInfo() {
  // Display adapters as the kernel lists them (/sys/class/drm/cardN).
  DIR* d = opendir("/sys/class/drm");
  if (!d) return "get GPU info failed..";
  std::vector<std::string> cards;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.compare(0, 4, "card") == 0 && name.find('-') == std::string::npos) cards.push_back(name);
  }
  closedir(d);
  if (cards.empty()) return "get GPU info failed..";
  std::sort(cards.begin(), cards.end());
  std::string out;
  for (const std::string& card : cards) {
    std::string base = "/sys/class/drm/" + card + "/device/";
    std::string uevent = ReadSmallFile(base + "uevent");
    std::string driver, pci;
    std::istringstream lines(uevent);
    for (std::string line; std::getline(lines, line);) {
      if (line.compare(0, 7, "DRIVER=") == 0) driver = line.substr(7);
      if (line.compare(0, 7, "PCI_ID=") == 0) pci = line.substr(7);
    }
    std::string description = driver.empty() ? card : driver;
    if (!pci.empty()) description += " (" + pci + ")";
    uint64_t vram = ParseUInt64(ReadSmallFile(base + "mem_info_vram_total"));
    uint64_t shared = ParseUInt64(ReadSmallFile(base + "mem_info_gtt_total"));
    out += "DeviceDescription: " + Utf8ToLocaleAnsi(description) + "; DedicatedVideoMemory: " +
           std::to_string(vram >> 20) + "M; " + "; SharedSystemMemory: " + std::to_string(shared >> 20) + "M;";
  }
  return out;
}

float GetDpiScale() {
  auto key = platform_os::RegKey::open(platform_os::RegHive::CurrentUser, "Control Panel\\Desktop\\WindowMetrics");
  uint32_t dpi = 0;
  if (!key || !key->getDword("AppliedDPI", dpi)) return 1.0f;
  float scale = static_cast<float>(dpi) / 96.0f;
  if (scale >= 4.0f) return 4.0f;
  if (scale >= 2.0f) return 2.0f;
  return 1.0f;
}

bool GetMonitorRect(RECT& rect, bool workArea, uint64_t /*window*/) {
  SystemFigures f = Figures();
  rect = workArea ? f.workArea : f.monitor;
  return true;
}

int32_t RectWidth(const RECT& rect) { return rect.right - rect.left; }

int32_t RectHeight(const RECT& rect) { return rect.bottom - rect.top; }

int64_t FileTimeDiff(const FILETIME& first, const FILETIME& second) {
  uint64_t a = (uint64_t(first.dwHighDateTime) << 32) | first.dwLowDateTime;
  uint64_t b = (uint64_t(second.dwHighDateTime) << 32) | second.dwLowDateTime;
  return static_cast<int64_t>(b - a);
}

}  // namespace SysUtil
