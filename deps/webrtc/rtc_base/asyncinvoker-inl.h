#ifndef RTC_BASE_ASYNCINVOKER_INL_H_
#define RTC_BASE_ASYNCINVOKER_INL_H_
#include "rtc_base/asyncinvoker.h"
#endif  // RTC_BASE_ASYNCINVOKER_INL_H_
