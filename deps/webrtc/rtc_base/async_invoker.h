#ifndef RTC_BASE_ASYNC_INVOKER_H_
#define RTC_BASE_ASYNC_INVOKER_H_
#include "rtc_base/asyncinvoker.h"
#endif  // RTC_BASE_ASYNC_INVOKER_H_
