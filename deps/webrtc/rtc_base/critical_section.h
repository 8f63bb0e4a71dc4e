#ifndef RTC_BASE_CRITICAL_SECTION_H_
#define RTC_BASE_CRITICAL_SECTION_H_
#include "rtc_base/criticalsection.h"
#endif  // RTC_BASE_CRITICAL_SECTION_H_
