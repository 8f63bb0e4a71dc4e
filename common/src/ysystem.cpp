#include "ycommon/ysystem.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormatter.h>
#include <signal.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "platform_os/process.h"
#include "platform_os/sysinfo.h"
#include "platform_os/uuid.h"
#include "ycommon/ystring.h"
#include "ycommon/yvar.h"

namespace Yalo {
namespace Common {

// ---- Time ----

namespace {

std::string formatLocal(const std::string& format, time_t secs, int millis) {
  struct tm tm;
  if (!localtime_r(&secs, &tm)) return {};
  Poco::DateTime dt(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
  return Poco::DateTimeFormatter::format(dt, format, static_cast<int>(tm.tm_gmtoff));
}

}  // namespace

namespace Time {

std::string CurrentDateTime(const std::string& format) {
  try {
    timeval tv;
    if (gettimeofday(&tv, nullptr) != 0) return {};
    return formatLocal(format, tv.tv_sec, static_cast<int>(tv.tv_usec / 1000));
  } catch (...) {
    return {};
  }
}

std::string FormateTime(const std::string& format, int64_t seconds) {
  try {
    if (seconds < static_cast<int64_t>(LLONG_MIN / 2) || seconds > static_cast<int64_t>(LLONG_MAX / 2)) return {};
    return formatLocal(format, static_cast<time_t>(seconds), 0);
  } catch (...) {
    return {};
  }
}

int64_t CurrentTimeStamp(const std::string& unit) {
  try {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    if (unit == "s") return us / 1000000;
    if (unit == "ms") return us / 1000;
    if (unit == "us") return us;
    return 0;
  } catch (...) {
    return 0;
  }
}

}  // namespace Time

// ---- Process ----

namespace {

// Process ids are Windows-style 32-bit ids; anything that is not a real
// process id here (0, negative, beyond pid_t) names no process.
bool toPid(int64_t pid, int64_t& out) {
  uint32_t id = static_cast<uint32_t>(pid);
  if (id == 0 || id > static_cast<uint32_t>(INT_MAX)) return false;
  out = id;
  return true;
}

std::string programPath(const std::string& program) {
  std::string p = program;
  for (auto& c : p)
    if (c == '\\') c = '/';
  return p;
}

}  // namespace

namespace Process {

int64_t CurrentPid() {
  try {
    return platform_os::currentPid();
  } catch (...) {
    return 0;
  }
}

bool Exist(int64_t pid) {
  try {
    int64_t id;
    return toPid(pid, id) && platform_os::processAlive(id);
  } catch (...) {
    return false;
  }
}

void Kill(int64_t pid) {
  try {
    int64_t id;
    if (toPid(pid, id)) platform_os::killProcess(id, SIGKILL);
  } catch (...) {
  }
}

bool Start(const std::string& program, const std::vector<std::string>& args) {
  try {
    return platform_os::startDetached(programPath(program), args);
  } catch (...) {
    return false;
  }
}

int32_t Execute(const std::string& program, const std::vector<std::string>& args) {
  try {
    return platform_os::runProcess(programPath(program), args);
  } catch (...) {
    return -1;
  }
}

std::vector<std::string> JsonString2Args(const std::string& json) {
  std::vector<std::string> out;
  try {
    YVar v = YVar::fromJsonString(json);
    if (!v.isArray()) return out;
    const int32_t n = v.size();
    for (int32_t i = 0; i < n; ++i) {
      std::string s = String::Trim(v.value(i).toString());
      if (!s.empty()) out.push_back(s);
    }
  } catch (...) {
    out.clear();
  }
  return out;
}

}  // namespace Process

// ---- Sys ----

namespace {

struct CpuSample {
  uint64_t processTime = 0;  // (user + system) / processors, 100 ns
  uint64_t wallTime = 0;     // 100 ns
};

// One sample per process id: calls for different processes must not
// disturb each other.
std::mutex& sampleMutex() {
  static auto* m = new std::mutex;
  return *m;
}

std::map<int64_t, CpuSample>& samples() {
  static auto* s = new std::map<int64_t, CpuSample>;
  return *s;
}

int processorCount() {
  static const int n = platform_os::cpuCount();
  return n > 0 ? n : 1;
}

int32_t cpuAttempt(int64_t pid) {
  uint64_t ptime = 0;
  if (!platform_os::readProcessCpuTime(pid, ptime)) return -1;
  const uint64_t now = platform_os::monotonic100ns();
  ptime /= static_cast<uint64_t>(processorCount());
  std::lock_guard<std::mutex> lk(sampleMutex());
  auto& map = samples();
  if (map.size() > 256) {
    for (auto it = map.begin(); it != map.end();)
      it = platform_os::processAlive(it->first) ? std::next(it) : map.erase(it);
  }
  auto it = map.find(pid);
  // A process that has used no time yet is a valid sample: presence in the
  // map, not a non-zero time, tells a stored sample.
  if (it == map.end() || it->second.wallTime == 0 || ptime < it->second.processTime) {
    // First sample (or the id now names another process): keep it.
    map[pid] = CpuSample{ptime, now};
    return -1;
  }
  const uint64_t elapsed = now - it->second.wallTime;
  if (elapsed == 0) return -1;
  const uint64_t used = ptime - it->second.processTime;
  it->second = CpuSample{ptime, now};
  return static_cast<int32_t>((100 * used + elapsed / 2) / elapsed);
}

}  // namespace

namespace Sys {

int32_t GetProcessCpuUsage(int64_t pid) {
  try {
    int64_t id = static_cast<int64_t>(::getpid());
    if (pid != -1 && !toPid(pid, id)) id = -1;
    int32_t result = -1;
    for (int attempt = 0; attempt < 3; ++attempt) {
      result = id < 0 ? -1 : cpuAttempt(id);
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      if (result > 0) return result;
    }
    return result;
  } catch (...) {
    return -1;
  }
}

double GetProcessMemUsage(int64_t pid) {
  try {
    int64_t id = static_cast<int64_t>(::getpid());
    if (pid != -1 && !toPid(pid, id)) return 0;
    return static_cast<double>(platform_os::processPrivateBytes(id));
  } catch (...) {
    return 0;
  }
}

int32_t GetTotalCpuUsage() {
  try {
    platform_os::SystemCpuTimes a, b;
    if (!platform_os::readSystemCpuTimes(a)) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    if (!platform_os::readSystemCpuTimes(b)) return 0;
    return platform_os::cpuBusyPercent(a, b);
  } catch (...) {
    return 0;
  }
}

int32_t GetTotalMemUsage() {
  try {
    platform_os::MemoryStatus m;
    if (!platform_os::readMemoryStatus(m)) return 0;
    return m.loadPercent;
  } catch (...) {
    return 0;
  }
}

}  // namespace Sys

// ---- Crypto ----

namespace Crypto {

std::string UniqueId() {
  static auto* mu = new std::mutex;
  static std::mt19937* engine = nullptr;
  static pid_t enginePid = 0;
  int draw;
  {
    std::lock_guard<std::mutex> lk(*mu);
    // Seeded from the system's random source, and again in a forked child,
    // so that no two processes draw the same digits.
    const pid_t pid = ::getpid();
    if (!engine || enginePid != pid) {
      const uint64_t seed = platform_os::randomSeed();
      std::seed_seq seq{static_cast<uint32_t>(seed), static_cast<uint32_t>(seed >> 32), static_cast<uint32_t>(pid)};
      if (!engine)
        engine = new std::mt19937(seq);
      else
        engine->seed(seq);
      enginePid = pid;
    }
    draw = std::uniform_int_distribution<int>(100000, 999999)(*engine);
  }
  return std::to_string(draw) + std::to_string(Time::CurrentTimeStamp("ms"));
}

}  // namespace Crypto

}  // namespace Common
}  // namespace Yalo
