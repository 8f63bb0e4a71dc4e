#ifndef RTC_BASE_TIME_UTILS_H_
#define RTC_BASE_TIME_UTILS_H_

#include <stdint.h>
#include <ctime>

namespace rtc {

static const int64_t kNumMillisecsPerSec = INT64_C(1000);
static const int64_t kNumMicrosecsPerSec = INT64_C(1000000);
static const int64_t kNumNanosecsPerSec = INT64_C(1000000000);
static const int64_t kNumMicrosecsPerMillisec =
    kNumMicrosecsPerSec / kNumMillisecsPerSec;
static const int64_t kNumNanosecsPerMillisec =
    kNumNanosecsPerSec / kNumMillisecsPerSec;
static const int64_t kNumNanosecsPerMicrosec =
    kNumNanosecsPerSec / kNumMicrosecsPerSec;

// A source of monotonic time, for tests that must not wait real time.
class ClockInterface {
 public:
  virtual ~ClockInterface() {}
  virtual int64_t TimeNanos() const = 0;
};

// Replaces the clock behind TimeNanos/TimeMicros/TimeMillis/Time32 (nullptr
// restores the system clock) and returns the previous one. The clock is
// per library image (each deliverable that links this layer has its own).
ClockInterface* SetClockForTesting(ClockInterface* clock);
ClockInterface* GetClockForTesting();

// Monotonic time since an arbitrary point (system start here).
int64_t SystemTimeNanos();
int64_t SystemTimeMillis();

int64_t TimeNanos();
int64_t TimeMicros();
int64_t TimeMillis();
// The millisecond clock as a wrapping 32-bit value.
uint32_t Time32();
inline uint32_t Time() { return Time32(); }

// Milliseconds from now by the same clock.
inline int64_t TimeAfter(int64_t elapsed) { return TimeMillis() + elapsed; }
inline int64_t TimeDiff(int64_t later, int64_t earlier) { return later - earlier; }
inline int32_t TimeDiff32(uint32_t later, uint32_t earlier) {
  return static_cast<int32_t>(later - earlier);
}
inline int64_t TimeSince(int64_t earlier) { return TimeMillis() - earlier; }
inline int64_t TimeUntil(int64_t later) { return later - TimeMillis(); }

// Wall-clock time: microseconds since 1970-01-01 UTC.
int64_t TimeUTCMicros();
int64_t TimeUTCMillis();

// Converts a broken-down UTC time to seconds since the epoch; -1 when the
// fields are out of range.
int64_t TmToSeconds(const std::tm& tm);

}  // namespace rtc

#endif  // RTC_BASE_TIME_UTILS_H_
