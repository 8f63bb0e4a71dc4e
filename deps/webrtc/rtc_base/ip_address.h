#ifndef RTC_BASE_IP_ADDRESS_H_
#define RTC_BASE_IP_ADDRESS_H_
#include "rtc_base/ipaddress.h"
#endif  // RTC_BASE_IP_ADDRESS_H_
