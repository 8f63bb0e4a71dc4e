#ifndef RTC_BASE_THREAD_CHECKER_H_
#define RTC_BASE_THREAD_CHECKER_H_

#include "rtc_base/criticalsection.h"
#include "rtc_base/platform_thread_types.h"

namespace rtc {

// Tells whether calls come from one thread: the first call (or the
// constructing thread) fixes it, DetachFromThread frees it again. Defined by
// the audio-processing package's static library; this declaration matches
// its layout (a critical section, then the thread reference).
class ThreadCheckerImpl {
 public:
  ThreadCheckerImpl();
  ~ThreadCheckerImpl();

  bool CalledOnValidThread() const;
  void DetachFromThread();

 private:
  mutable CriticalSection lock_;
  mutable PlatformThreadRef valid_thread_;
};

class ThreadChecker : public ThreadCheckerImpl {};

}  // namespace rtc

#endif  // RTC_BASE_THREAD_CHECKER_H_
