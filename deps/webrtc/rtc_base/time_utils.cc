#include "rtc_base/time_utils.h"

#include <sys/time.h>
#include <time.h>

#include <atomic>

namespace rtc {
namespace {
std::atomic<ClockInterface*> g_clock{nullptr};
}  // namespace

ClockInterface* SetClockForTesting(ClockInterface* clock) {
  return g_clock.exchange(clock);
}

ClockInterface* GetClockForTesting() { return g_clock.load(); }

int64_t SystemTimeNanos() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * kNumNanosecsPerSec + ts.tv_nsec;
}

int64_t SystemTimeMillis() {
  return SystemTimeNanos() / kNumNanosecsPerMillisec;
}

int64_t TimeNanos() {
  ClockInterface* clock = g_clock.load();
  return clock ? clock->TimeNanos() : SystemTimeNanos();
}

int64_t TimeMicros() { return TimeNanos() / kNumNanosecsPerMicrosec; }

int64_t TimeMillis() { return TimeNanos() / kNumNanosecsPerMillisec; }

uint32_t Time32() { return static_cast<uint32_t>(TimeMillis()); }

int64_t TimeUTCMicros() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * kNumMicrosecsPerSec +
         ts.tv_nsec / kNumNanosecsPerMicrosec;
}

int64_t TimeUTCMillis() { return TimeUTCMicros() / kNumMicrosecsPerMillisec; }

int64_t TmToSeconds(const std::tm& tm) {
  static const short int kMdays[12] = {31, 28, 31, 30, 31, 30,
                                       31, 31, 30, 31, 30, 31};
  static const short int kCumulMdays[12] = {0,   31,  59,  90,  120, 151,
                                            181, 212, 243, 273, 304, 334};
  int year = tm.tm_year + 1900;
  int month = tm.tm_mon;
  int day = tm.tm_mday - 1;
  int hour = tm.tm_hour;
  int min = tm.tm_min;
  int sec = tm.tm_sec;
  bool expiry_in_leap_year =
      (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0));
  if (year < 1970) return -1;
  if (month < 0 || month > 11) return -1;
  if (day < 0 ||
      day >= kMdays[month] + (expiry_in_leap_year && month == 2 - 1))
    return -1;
  if (hour < 0 || hour > 23) return -1;
  if (min < 0 || min > 59) return -1;
  if (sec < 0 || sec > 59) return -1;
  day += kCumulMdays[month];
  // Leap days of earlier years, and of this year after February.
  int64_t leap_days = (year - 1969) / 4 - (year - 1901) / 100 + (year - 1601) / 400;
  if (expiry_in_leap_year && month > 1) ++leap_days;
  day += static_cast<int>(leap_days);
  return (static_cast<int64_t>(year - 1970) * 365 + day) * 86400 +
         hour * 3600 + min * 60 + sec;
}

}  // namespace rtc
