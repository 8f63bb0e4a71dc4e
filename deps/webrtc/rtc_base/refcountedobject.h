#ifndef RTC_BASE_REFCOUNTEDOBJECT_H_
#define RTC_BASE_REFCOUNTEDOBJECT_H_
#include "rtc_base/ref_counted_object.h"
#endif  // RTC_BASE_REFCOUNTEDOBJECT_H_
