#ifndef RTC_BASE_STRING_ENCODE_H_
#define RTC_BASE_STRING_ENCODE_H_
#include "rtc_base/stringencode.h"
#endif  // RTC_BASE_STRING_ENCODE_H_
