/*
 * Keeps the process-wide state behind the helpers: an atomic word for the random numbers, and a
 * replaceable clock and fault hook, each guarded by its own mutex. Callers on several threads
 * share all of it.
 */
#include "SdkRuntime.h"

#include <atomic>
#include <chrono>
#include <mutex>

namespace yaloaisdk {

namespace {

std::atomic<uint32_t> gRandomState{1};

// A local static is built on first use, so it is ready even for callers that run during static
// initialisation.
std::mutex& clockMutex() {
  static std::mutex m;
  return m;
}

std::function<int64_t()>& clockOverride() {
  static std::function<int64_t()> clock;
  return clock;
}

int64_t steadyMilliseconds() {
  static const auto start = std::chrono::steady_clock::now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

std::mutex& faultMutex() {
  static std::mutex m;
  return m;
}

std::function<void(int)>& faultHook() {
  static std::function<void(int)> hook;
  return hook;
}

}  // namespace

void setDecisionFaultHook(std::function<void(int missionType)> hook) {
  std::lock_guard<std::mutex> lock(faultMutex());
  faultHook() = std::move(hook);
}

void runDecisionFaultHook(int missionType) {
  // The hook is copied under the lock and called outside it, so it may throw or replace itself
  // without holding the mutex.
  std::function<void(int)> hook;
  {
    std::lock_guard<std::mutex> lock(faultMutex());
    hook = faultHook();
  }
  if (hook) hook(missionType);
}

void seedRandom(uint32_t seed) { gRandomState.store(seed); }

int nextRandom() {
  uint32_t state = gRandomState.load();
  uint32_t next = 0;
  do {
    // A failed exchange reloads state, so next must be computed again. From seed 1 the state
    // becomes 2745024 and the value 41.
    next = state * 214013u + 2531011u;
  } while (!gRandomState.compare_exchange_weak(state, next));
  return static_cast<int>((next >> 16) & 0x7fffu);
}

int64_t millisecondClock() {
  {
    std::lock_guard<std::mutex> lock(clockMutex());
    // The replacement runs with the mutex held, so it must not call back into either clock
    // function.
    if (clockOverride()) return clockOverride()();
  }
  return steadyMilliseconds();
}

void setMillisecondClock(std::function<int64_t()> clock) {
  std::lock_guard<std::mutex> lock(clockMutex());
  clockOverride() = std::move(clock);
}

}  // namespace yaloaisdk
