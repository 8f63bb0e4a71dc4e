#ifndef RTC_BASE_MESSAGEHANDLER_H_
#define RTC_BASE_MESSAGEHANDLER_H_
#include "rtc_base/message_handler.h"
#endif  // RTC_BASE_MESSAGEHANDLER_H_
