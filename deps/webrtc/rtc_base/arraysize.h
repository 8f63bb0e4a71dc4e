#ifndef RTC_BASE_ARRAYSIZE_H_
#define RTC_BASE_ARRAYSIZE_H_
// arraysize(array): the number of elements, checked at compile time.
#include <webrtc/base/arraysize.h>
#endif  // RTC_BASE_ARRAYSIZE_H_
