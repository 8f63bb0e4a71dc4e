#ifndef RTC_BASE_MESSAGE_QUEUE_H_
#define RTC_BASE_MESSAGE_QUEUE_H_
#include "rtc_base/messagequeue.h"
#endif  // RTC_BASE_MESSAGE_QUEUE_H_
