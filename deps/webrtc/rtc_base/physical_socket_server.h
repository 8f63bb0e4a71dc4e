#ifndef RTC_BASE_PHYSICAL_SOCKET_SERVER_H_
#define RTC_BASE_PHYSICAL_SOCKET_SERVER_H_
#include "rtc_base/physicalsocketserver.h"
#endif  // RTC_BASE_PHYSICAL_SOCKET_SERVER_H_
