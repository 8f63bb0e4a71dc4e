#include "yms_core/yms_test_clock.h"

#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>

#include "test_clock_internal.h"

#ifdef YMS_CORE_HUB_OVER_RTC
#include "rtc_base/fakeclock.h"
#include "rtc_base/time_utils.h"
#endif

namespace yms_core {

namespace {

std::atomic<YmsTestClock*> g_clock{nullptr};
std::atomic<int64_t> g_elapsedMs{0};
std::atomic<int64_t> g_wallBaseMs{0};
std::atomic<int64_t> g_steadyBaseMs{0};

int64_t realSteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::mutex& wakerMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}
std::map<const void*, std::function<void()>>& wakers() {
  static auto* w = new std::map<const void*, std::function<void()>>;
  return *w;
}

#ifdef YMS_CORE_HUB_OVER_RTC
// The fake rtc_base clock lives as long as the process: a core thread that
// read the installed clock just before a test clock went still reads it
// after (at the old fake time), never freed memory.
rtc::FakeClock& processRtcClock() {
  static auto* clock = new rtc::FakeClock;
  return *clock;
}
#endif

}  // namespace

struct YmsTestClock::Impl {
  std::mutex mutex;
  std::map<int, std::function<void(int64_t)>> followers;
  int nextId = 1;
#ifdef YMS_CORE_HUB_OVER_RTC
  rtc::FakeClock& rtcClock = processRtcClock();
  rtc::ClockInterface* previous = nullptr;
#endif
};

YmsTestClock::YmsTestClock() : _impl(std::make_unique<Impl>()) {
  g_wallBaseMs = realWallMs();
  g_steadyBaseMs = realSteadyMs();
  g_elapsedMs = 0;
#ifdef YMS_CORE_HUB_OVER_RTC
  // Start where the real clock is, so posts made before stay in order.
  _impl->rtcClock.SetTimeNanos(rtc::SystemTimeNanos());
  _impl->previous = rtc::SetClockForTesting(&_impl->rtcClock);
#endif
  g_clock = this;
}

YmsTestClock::~YmsTestClock() {
  g_clock = nullptr;
#ifdef YMS_CORE_HUB_OVER_RTC
  rtc::SetClockForTesting(_impl->previous);
#endif
  wakeHubThreads();
}

void YmsTestClock::advanceMs(int64_t ms) {
  if (ms <= 0) return;
  // Followers move first, so a delayed task that falls due already reads the
  // moved clocks outside the core too.
  std::map<int, std::function<void(int64_t)>> followers;
  {
    std::lock_guard<std::mutex> lock(_impl->mutex);
    followers = _impl->followers;
  }
  for (auto& f : followers) f.second(ms);
  g_elapsedMs += ms;
#ifdef YMS_CORE_HUB_OVER_RTC
  _impl->rtcClock.AdvanceTimeMillis(ms);
#endif
  wakeHubThreads();
}

int64_t YmsTestClock::elapsedMs() const { return g_elapsedMs.load(); }

int YmsTestClock::addFollower(std::function<void(int64_t)> follower) {
  std::lock_guard<std::mutex> lock(_impl->mutex);
  int id = _impl->nextId++;
  _impl->followers[id] = std::move(follower);
  return id;
}

void YmsTestClock::removeFollower(int id) {
  std::lock_guard<std::mutex> lock(_impl->mutex);
  _impl->followers.erase(id);
}

YmsTestClock* YmsTestClock::current() { return g_clock.load(); }

int64_t realWallMs() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

bool testClockActive() { return g_clock.load() != nullptr; }

int64_t testClockWallMs() { return g_wallBaseMs.load() + g_elapsedMs.load(); }

int64_t testClockElapsedMs() { return g_elapsedMs.load(); }

int64_t hubSteadyMs() { return testClockActive() ? g_steadyBaseMs.load() + g_elapsedMs.load() : realSteadyMs(); }

void registerHubWaker(const void* key, std::function<void()> wake) {
  std::lock_guard<std::mutex> lock(wakerMutex());
  wakers()[key] = std::move(wake);
}

void unregisterHubWaker(const void* key) {
  std::lock_guard<std::mutex> lock(wakerMutex());
  wakers().erase(key);
}

void wakeHubThreads() {
  std::lock_guard<std::mutex> lock(wakerMutex());
  for (auto& w : wakers()) w.second();
}

}  // namespace yms_core
