#ifndef SYSTEM_WRAPPERS_INCLUDE_CLOCK_H_
#define SYSTEM_WRAPPERS_INCLUDE_CLOCK_H_

#include <stdint.h>

#include <atomic>

#include "system_wrappers/include/ntp_time.h"

namespace webrtc {

// January 1970, in NTP seconds.
const uint32_t kNtpJan1970 = 2208988800UL;
// Magic NTP fractional unit.
const double kMagicNtpFractionalUnit = 4.294967296E+9;

// A clock interface that allows reading of absolute and relative time.
class Clock {
 public:
  virtual ~Clock() {}

  // Monotonic time in milliseconds and microseconds.
  virtual int64_t TimeInMilliseconds() const = 0;
  virtual int64_t TimeInMicroseconds() const = 0;

  // The current NTP time.
  virtual NtpTime CurrentNtpTime() const = 0;
  void CurrentNtp(uint32_t& seconds, uint32_t& fractions) const {
    NtpTime t = CurrentNtpTime();
    seconds = t.seconds();
    fractions = t.fractions();
  }
  // The current NTP time in milliseconds.
  virtual int64_t CurrentNtpInMilliseconds() const = 0;

  // Converts an NTP time stamp to milliseconds.
  static int64_t NtpToMs(uint32_t seconds, uint32_t fractions) {
    return NtpTime(seconds, fractions).ToMs();
  }

  // The process clock. It reads rtc::TimeMicros(), so a test that installs
  // an rtc::ScopedFakeClock moves it too. Its NTP time is the wall clock,
  // advancing with the monotonic clock from the first read.
  static Clock* GetRealTimeClock();
};

// A clock moved only by the test that owns it.
class SimulatedClock : public Clock {
 public:
  explicit SimulatedClock(int64_t initial_time_us);
  ~SimulatedClock() override;

  int64_t TimeInMilliseconds() const override;
  int64_t TimeInMicroseconds() const override;
  NtpTime CurrentNtpTime() const override;
  int64_t CurrentNtpInMilliseconds() const override;

  void AdvanceTimeMilliseconds(int64_t milliseconds);
  void AdvanceTimeMicroseconds(int64_t microseconds);

 private:
  std::atomic<int64_t> time_us_;
};

}  // namespace webrtc

#endif  // SYSTEM_WRAPPERS_INCLUDE_CLOCK_H_
