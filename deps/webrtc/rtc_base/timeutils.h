#ifndef RTC_BASE_TIMEUTILS_H_
#define RTC_BASE_TIMEUTILS_H_
#include "rtc_base/time_utils.h"
#endif  // RTC_BASE_TIMEUTILS_H_
