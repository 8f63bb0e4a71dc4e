#include "system_wrappers/include/clock.h"

#include "rtc_base/time_utils.h"

namespace webrtc {
namespace {

NtpTime NtpFromMicros(int64_t unix_us) {
  // Floor division, so that times before 1970 (never seen in practice) still
  // give a fraction in [0, 1 s).
  int64_t secs = unix_us / rtc::kNumMicrosecsPerSec;
  int64_t rem_us = unix_us % rtc::kNumMicrosecsPerSec;
  if (rem_us < 0) {
    rem_us += rtc::kNumMicrosecsPerSec;
    --secs;
  }
  const uint32_t seconds = static_cast<uint32_t>(secs + kNtpJan1970);
  const uint32_t fractions = static_cast<uint32_t>(
      (static_cast<uint64_t>(rem_us) << 32) / rtc::kNumMicrosecsPerSec);
  return NtpTime(seconds, fractions);
}

class RealTimeClock : public Clock {
 public:
  RealTimeClock()
      : unix_offset_us_(rtc::TimeUTCMicros() -
                        rtc::SystemTimeNanos() / rtc::kNumNanosecsPerMicrosec) {}

  int64_t TimeInMilliseconds() const override { return rtc::TimeMillis(); }
  int64_t TimeInMicroseconds() const override { return rtc::TimeMicros(); }
  NtpTime CurrentNtpTime() const override {
    return NtpFromMicros(rtc::TimeMicros() + unix_offset_us_);
  }
  int64_t CurrentNtpInMilliseconds() const override { return CurrentNtpTime().ToMs(); }

 private:
  // Wall-clock time minus monotonic time, taken once: the NTP time moves
  // with the monotonic clock (or the fake clock a test installed).
  const int64_t unix_offset_us_;
};

}  // namespace

Clock* Clock::GetRealTimeClock() {
  // Never destroyed: other process-wide objects may read it at exit.
  static Clock* const clock = new RealTimeClock();
  return clock;
}

SimulatedClock::SimulatedClock(int64_t initial_time_us) : time_us_(initial_time_us) {}
SimulatedClock::~SimulatedClock() {}

int64_t SimulatedClock::TimeInMilliseconds() const {
  return (time_us_.load() + 500) / 1000;
}
int64_t SimulatedClock::TimeInMicroseconds() const { return time_us_.load(); }

NtpTime SimulatedClock::CurrentNtpTime() const {
  const int64_t now_ms = TimeInMilliseconds();
  const uint32_t seconds = static_cast<uint32_t>(now_ms / 1000 + kNtpJan1970);
  const uint32_t fractions = static_cast<uint32_t>(
      static_cast<uint64_t>(now_ms % 1000) * kMagicNtpFractionalUnit / 1000);
  return NtpTime(seconds, fractions);
}

int64_t SimulatedClock::CurrentNtpInMilliseconds() const {
  return TimeInMilliseconds() + 1000LL * kNtpJan1970;
}

void SimulatedClock::AdvanceTimeMilliseconds(int64_t milliseconds) {
  AdvanceTimeMicroseconds(1000 * milliseconds);
}
void SimulatedClock::AdvanceTimeMicroseconds(int64_t microseconds) {
  time_us_.fetch_add(microseconds);
}

int64_t CompactNtpRttToMs(uint32_t compact_ntp_interval) {
  // An interval above half the range is a negative RTT: clocks that drifted,
  // or a delay the peer rounded up.
  if (compact_ntp_interval > 0x80000000u)
    return 1;
  // 16.16 fixed point to milliseconds, rounded.
  const uint64_t value = static_cast<uint64_t>(compact_ntp_interval);
  const int64_t ms = static_cast<int64_t>((value * 1000 + (1 << 15)) >> 16);
  return ms > 0 ? ms : 1;
}

}  // namespace webrtc
