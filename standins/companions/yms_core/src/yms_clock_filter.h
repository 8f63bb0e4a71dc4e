#pragma once

// A filter that paces what it holds from a thread of its own: start runs the
// thread until stop; both begin afresh through reset, called under mu().
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "yms_core/yms_media.h"

namespace yms_core {

// Milliseconds of 16-bit PCM in a frame.
inline int64_t pcmFrameMs(const MediaFrame& f) {
  if (f.sample_rate <= 0 || f.channels <= 0) return 0;
  return static_cast<int64_t>(f.size / 2 / static_cast<size_t>(f.channels)) * 1000 / f.sample_rate;
}

class ClockThreadFilter : public MediaObjBase {
 public:
  using MediaObjBase::MediaObjBase;

  bool start() override {
    std::lock_guard<std::mutex> lock(_threadMu);
    if (_thread.joinable()) return true;
    {
      std::lock_guard<std::mutex> l(_mu);
      reset();
      _stop = false;
    }
    _thread = std::thread([this] { runClock(); });
    return true;
  }

  // Derived destructors call it: reset belongs to them.
  void stop() override {
    std::lock_guard<std::mutex> lock(_threadMu);
    {
      std::lock_guard<std::mutex> l(_mu);
      _stop = true;
      _cv.notify_all();
    }
    if (_thread.joinable() && _thread.get_id() != std::this_thread::get_id()) _thread.join();
    std::lock_guard<std::mutex> l(_mu);
    reset();
  }

 protected:
  virtual void reset() = 0;     // drops what is held; under _mu
  virtual void runClock() = 0;  // the thread, until _stop

  std::mutex _mu;
  std::condition_variable _cv;
  bool _stop = true;

 private:
  std::mutex _threadMu;
  std::thread _thread;
};

}  // namespace yms_core
