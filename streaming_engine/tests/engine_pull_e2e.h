#pragma once

// Pieces of the pull tests that go through the engine API: the engine's
// running events as a list, and a loopback capture of the process speaker.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "yms/iyms_engine.h"

namespace yms {

struct EngineEvents : IYmsRunningEvent {
  void onYmsEngineSuccess(IYmsEngine*) override { add("success"); }
  void onYmsEngineFailed(IYmsEngine*, int, const std::string& m) override { add("engineFailed:" + m); }
  void onInputStreamConnected(IYmsEngine*, IYmsEngineInputStream*) override { add("connected"); }
  void onInputStreamDisconnect(IYmsEngine*, IYmsEngineInputStream*) override { add("disconnect"); }
  void onInputStreamFirstFrame(IYmsEngine*, IYmsEngineInputStream*) override { add("firstFrame"); }
  void onInputStreamConnFailed(IYmsEngine*, IYmsEngineInputStream*) override { add("connFailed"); }
  void onInputStreamFailed(IYmsEngine*, IYmsEngineInputStream*, int code, const std::string&) override {
    add("failed:" + std::to_string(code));
  }
  void onInputStreamVideoSizeChanged(IYmsEngine*, IYmsEngineInputStream*, int w, int h) override {
    add("size:" + std::to_string(w) + "x" + std::to_string(h));
  }
  void onInputStreamFrameDetail(IYmsEngine*, IYmsEngineInputStream*, std::string detail) override {
    {
      std::lock_guard<std::mutex> lock(m);
      details.push_back(detail);
    }
    add("frameDetail");
  }
  std::vector<std::string> frameDetails() {
    std::lock_guard<std::mutex> lock(m);
    return details;
  }
  std::vector<std::string> details;
  void add(const std::string& e) {
    std::lock_guard<std::mutex> lock(m);
    list.push_back(e);
    cv.notify_all();
  }
  // True once `e` has been seen `n` times.
  bool waitFor(const std::string& e, std::chrono::milliseconds t, int n = 1) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, t, [&] { return std::count(list.begin(), list.end(), e) >= n; });
  }
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(m);
    return list;
  }
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> list;
};

// Hears what the process speaker plays (synthetic in tests) through the
// source manager's loopback capture, for the life of the object.
class SpeakerLoopback {
 public:
  explicit SpeakerLoopback(yms_core::AudioConsumer* consumer) : _consumer(consumer) {
    IYmsAVSourceManager* manager = avSourceManagerInstance();
    std::promise<int> inited;
    std::atomic<bool> once{false};
    manager->init([&](int code, std::string) {
      if (!once.exchange(true)) inited.set_value(code);
    }, nullptr);
    EXPECT_EQ(inited.get_future().get(), 0);
    _loopback = manager->createPASpkSource(0);
    EXPECT_TRUE(_loopback);
    if (!_loopback) return;
    _loopback->addAudioConsumer(_consumer);
    std::promise<int> capturing;
    _loopback->start([&](int code, std::string) { capturing.set_value(code); });
    _started = capturing.get_future().get() == 0;
  }
  ~SpeakerLoopback() {
    if (!_loopback) return;
    _loopback->rmoveAudioConsumer(_consumer);
    _loopback->stop(nullptr);
  }
  bool started() const { return _started; }

 private:
  yms_core::AudioConsumer* _consumer;
  std::shared_ptr<IYmsAudioSource> _loopback;
  bool _started = false;
};

}  // namespace yms
