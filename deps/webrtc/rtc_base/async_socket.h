#ifndef RTC_BASE_ASYNC_SOCKET_H_
#define RTC_BASE_ASYNC_SOCKET_H_
#include "rtc_base/asyncsocket.h"
#endif  // RTC_BASE_ASYNC_SOCKET_H_
