#ifndef RTC_BASE_ASYNC_PACKET_SOCKET_H_
#define RTC_BASE_ASYNC_PACKET_SOCKET_H_
#include "rtc_base/asyncpacketsocket.h"
#endif  // RTC_BASE_ASYNC_PACKET_SOCKET_H_
