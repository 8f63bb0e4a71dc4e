#ifndef RTC_BASE_ASYNC_UDP_SOCKET_H_
#define RTC_BASE_ASYNC_UDP_SOCKET_H_
#include "rtc_base/asyncudpsocket.h"
#endif  // RTC_BASE_ASYNC_UDP_SOCKET_H_
