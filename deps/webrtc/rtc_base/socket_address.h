#ifndef RTC_BASE_SOCKET_ADDRESS_H_
#define RTC_BASE_SOCKET_ADDRESS_H_
#include "rtc_base/socketaddress.h"
#endif  // RTC_BASE_SOCKET_ADDRESS_H_
