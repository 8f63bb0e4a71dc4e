#ifndef RTC_BASE_REFCOUNT_H_
#define RTC_BASE_REFCOUNT_H_
#include "rtc_base/ref_count.h"
#endif  // RTC_BASE_REFCOUNT_H_
