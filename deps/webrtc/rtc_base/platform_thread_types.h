#ifndef RTC_BASE_PLATFORM_THREAD_TYPES_H_
#define RTC_BASE_PLATFORM_THREAD_TYPES_H_

#include <pthread.h>
#include <sys/types.h>

// Thread ids and references. The functions are defined by the
// audio-processing package's static library.
namespace rtc {

typedef pid_t PlatformThreadId;
typedef pthread_t PlatformThreadRef;

// The kernel thread id of the calling thread (what the log line shows).
PlatformThreadId CurrentThreadId();
PlatformThreadRef CurrentThreadRef();
bool IsThreadRefEqual(const PlatformThreadRef& a, const PlatformThreadRef& b);
// Names the calling thread for debuggers (at most 15 characters are kept).
void SetCurrentThreadName(const char* name);

}  // namespace rtc

#endif  // RTC_BASE_PLATFORM_THREAD_TYPES_H_
