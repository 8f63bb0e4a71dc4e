#include "rtc_base/fakeclock.h"

#include "rtc_base/thread.h"

namespace rtc {

void FakeClock::SetTimeNanos(int64_t nanos) {
  time_nanos_.store(nanos);
  // Delayed messages may have become due.
  MessageQueueManager::WakeUpAll();
}

ScopedFakeClock::ScopedFakeClock() { prev_clock_ = SetClockForTesting(this); }

ScopedFakeClock::~ScopedFakeClock() { SetClockForTesting(prev_clock_); }

}  // namespace rtc
