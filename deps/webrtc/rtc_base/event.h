#ifndef RTC_BASE_EVENT_H_
#define RTC_BASE_EVENT_H_

#include <pthread.h>

#include "rtc_base/constructormagic.h"

namespace rtc {

// A manual- or auto-reset event. Defined by the audio-processing package's
// static library; this declaration matches its layout exactly (mutex,
// condition variable, two flags). Do not add members.
class Event {
 public:
  static const int kForever = -1;

  Event(bool manual_reset, bool initially_signaled);
  ~Event();

  void Set();
  void Reset();

  // Waits up to |milliseconds| (kForever: without limit). True when the
  // event was signalled; an auto-reset event is reset by a successful wait.
  bool Wait(int milliseconds);

 private:
  pthread_mutex_t event_mutex_;
  pthread_cond_t event_cond_;
  const bool is_manual_reset_;
  bool event_status_;

  RTC_DISALLOW_IMPLICIT_CONSTRUCTORS(Event);
};

}  // namespace rtc

#endif  // RTC_BASE_EVENT_H_
