#ifndef RTC_BASE_SCOPED_REFPTR_H_
#define RTC_BASE_SCOPED_REFPTR_H_
#include "rtc_base/scoped_ref_ptr.h"
#endif  // RTC_BASE_SCOPED_REFPTR_H_
