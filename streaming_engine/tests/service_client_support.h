#pragma once

// Shared pieces of the service client tests: the core hub for the whole
// program, a log capture, an owner object and a waiter.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "rtc_logging.h"
#include "yms_core/yms_http.h"
#include "yms_core/yms_thread.h"
#include "ytesting/temp_dir.h"

namespace sctest {

class HubEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    yms_core::curlGlobalInit();
    yms_core::YmsThreadInit();
  }
  void TearDown() override {
    yms_core::YmsThreadRelease();
    yms_core::curlGlobalCleanup();
  }
};

// The settings and data folders in a fresh folder for the whole program.
class TempHomeEnvironment : public ::testing::Environment {
 public:
  explicit TempHomeEnvironment(const std::string& prefix) : _data(prefix) {}
  void SetUp() override {
    setenv("XDG_DATA_HOME", _data.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", _data.path().c_str(), 1);
  }

 private:
  ytesting::TempDir _data;
};

// The core's threads, with the settings and data folders in a fresh folder.
class HubHomeEnvironment : public HubEnvironment {
 public:
  explicit HubHomeEnvironment(const std::string& prefix) : _home(prefix) {}
  void SetUp() override {
    _home.SetUp();
    HubEnvironment::SetUp();
  }

 private:
  TempHomeEnvironment _home;
};

// Every engine log line written while it exists.
class LogCapture : public rtc::LogSink {
 public:
  LogCapture() { rtc::LogMessage::AddLogToStream(this, rtc::LS_INFO); }
  ~LogCapture() override { rtc::LogMessage::RemoveLogToStream(this); }
  void OnLogLine(const std::string& line) override {
    std::lock_guard<std::mutex> lock(_mutex);
    _lines.push_back(line);
  }
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _lines;
  }
  bool contains(const std::string& text) const {
    for (const auto& l : lines())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  size_t count(const std::string& text) const {
    size_t n = 0;
    for (const auto& l : lines())
      if (l.find(text) != std::string::npos) ++n;
    return n;
  }

 private:
  mutable std::mutex _mutex;
  std::vector<std::string> _lines;
};

struct Owner : yms_core::YmsThreadConsumer {
  ~Owner() override { detachFromHub(); }
};

// Counts calls and wakes waiters.
class Waiter {
 public:
  void hit() {
    std::lock_guard<std::mutex> lock(_mutex);
    ++_count;
    _cv.notify_all();
  }
  bool waitFor(int n, int ms = 5000) {
    std::unique_lock<std::mutex> lock(_mutex);
    return _cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return _count >= n; });
  }
  int count() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _count;
  }

 private:
  mutable std::mutex _mutex;
  std::condition_variable _cv;
  int _count = 0;
};

inline bool waitUntil(const std::function<bool()>& pred, int ms = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

}  // namespace sctest

#include "iyms_thread.h"

namespace sctest {

// Waits until every task posted to the core work thread before the call has run.
inline void flushWorkThread() {
  Owner owner;
  Waiter done;
  yms_core::WorkThreadAsyncInvoke([&done] { done.hit(); }, &owner);
  done.waitFor(1);
}

}  // namespace sctest
