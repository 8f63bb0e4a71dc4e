#ifndef RTC_BASE_FAKE_CLOCK_H_
#define RTC_BASE_FAKE_CLOCK_H_
#include "rtc_base/fakeclock.h"
#endif  // RTC_BASE_FAKE_CLOCK_H_
