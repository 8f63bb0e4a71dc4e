#ifndef RTC_BASE_FAKECLOCK_H_
#define RTC_BASE_FAKECLOCK_H_

#include <stdint.h>

#include <atomic>

#include "rtc_base/constructormagic.h"
#include "rtc_base/time_utils.h"

namespace rtc {

// A clock moved by hand, for tests of time-driven behaviour: delayed posts
// and AsyncInvokeDelayed calls become due when the fake time passes them.
// Advancing wakes every thread of this library image.
class FakeClock : public ClockInterface {
 public:
  FakeClock() {}
  ~FakeClock() override {}

  int64_t TimeNanos() const override { return time_nanos_.load(); }
  void SetTimeNanos(int64_t nanos);
  void AdvanceTimeMillis(int64_t millis) {
    SetTimeNanos(time_nanos_.load() + millis * kNumNanosecsPerMillisec);
  }

 private:
  std::atomic<int64_t> time_nanos_{1000 * kNumNanosecsPerMillisec};
  RTC_DISALLOW_COPY_AND_ASSIGN(FakeClock);
};

// Installs a FakeClock for its lifetime.
class ScopedFakeClock : public FakeClock {
 public:
  ScopedFakeClock();
  ~ScopedFakeClock() override;

 private:
  ClockInterface* prev_clock_;
};

}  // namespace rtc

#endif  // RTC_BASE_FAKECLOCK_H_
