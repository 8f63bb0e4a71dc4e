#ifndef RTC_BASE_BUFFER_QUEUE_H_
#define RTC_BASE_BUFFER_QUEUE_H_
#include "rtc_base/bufferqueue.h"
#endif  // RTC_BASE_BUFFER_QUEUE_H_
