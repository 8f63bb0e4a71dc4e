#pragma once

// One clock for a stream test: moving it moves the core's delayed posts and
// getTimestampMs (yms_core's test clock), the engine's monotonic and 32-bit
// milliseconds (its rtc_base layer) and with them the service client's clock
// and the QoS sampler's default clock.
//
// The fake rtc_base clock is one for the process and never freed: engine
// threads that read it while a test clock goes (a stream's threads may
// outlive the test's clock by a moment) read valid memory.

#include "rtc_base/fakeclock.h"
#include "rtc_base/time_utils.h"
#include "yms_core/yms_test_clock.h"

namespace yms {

class EngineTestClock {
 public:
  EngineTestClock() {
    _rtc.SetTimeNanos(rtc::SystemTimeNanos());
    _previous = rtc::SetClockForTesting(&_rtc);
    _core.addFollower([this](int64_t step) { _rtc.AdvanceTimeMillis(step); });
  }
  ~EngineTestClock() { rtc::SetClockForTesting(_previous); }
  EngineTestClock(const EngineTestClock&) = delete;
  EngineTestClock& operator=(const EngineTestClock&) = delete;

  void advanceMs(int64_t ms) { _core.advanceMs(ms); }
  int64_t elapsedMs() const { return _core.elapsedMs(); }

 private:
  static rtc::FakeClock& processRtcClock() {
    static auto* clock = new rtc::FakeClock;
    return *clock;
  }

  yms_core::YmsTestClock _core;
  rtc::FakeClock& _rtc = processRtcClock();
  rtc::ClockInterface* _previous = nullptr;
};

}  // namespace yms
