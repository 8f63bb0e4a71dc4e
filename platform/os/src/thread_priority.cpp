/*
 * Moves the calling thread to real-time FIFO scheduling one step below the maximum, for example 98
 * when the range is 1 to 99.
 */
#include "platform_os/thread_priority.h"

#include <pthread.h>
#include <sched.h>

namespace platform_os {

bool raiseAudioThreadPriority() {
  const int top = sched_get_priority_max(SCHED_FIFO), low = sched_get_priority_min(SCHED_FIFO);
  if (top < 0 || low < 0 || top - low < 2) return false;
  sched_param param{};
  param.sched_priority = top - 1;
  return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

}  // namespace platform_os
