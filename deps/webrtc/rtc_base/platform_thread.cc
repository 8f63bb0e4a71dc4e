#include "rtc_base/platform_thread.h"

#include <sched.h>
#include <time.h>

#include <algorithm>

#include "rtc_base/logging.h"

namespace rtc {

PlatformThread::PlatformThread(ThreadRunFunctionDeprecated func, void* obj,
                               const char* thread_name)
    : run_function_deprecated_(func), obj_(obj), name_(thread_name) {}

PlatformThread::PlatformThread(ThreadRunFunction func, void* obj,
                               const char* thread_name, ThreadPriority priority)
    : run_function_(func), priority_(priority), obj_(obj), name_(thread_name) {}

PlatformThread::~PlatformThread() { Stop(); }

void* PlatformThread::StartThread(void* param) {
  static_cast<PlatformThread*>(param)->Run();
  return nullptr;
}

void PlatformThread::Start() {
  if (started_) return;
  stop_flag_.store(false);
  if (pthread_create(&thread_, nullptr, &StartThread, this) != 0) {
    RTC_LOG(LS_ERROR) << "PlatformThread " << name_ << ": pthread_create failed";
    return;
  }
  started_ = true;
}

bool PlatformThread::IsRunning() const { return started_; }

PlatformThreadRef PlatformThread::GetThreadRef() const { return thread_; }

void PlatformThread::Stop() {
  if (!started_) return;
  stop_flag_.store(true);
  pthread_join(thread_, nullptr);
  started_ = false;
  thread_ = 0;
}

void PlatformThread::Run() {
  SetCurrentThreadName(name_.c_str());
  if (run_function_) {
    SetPriority(priority_);
    run_function_(obj_);
    return;
  }
  // The deprecated loop: called again while it returns true.
  while (!stop_flag_.load()) {
    if (!run_function_deprecated_(obj_)) break;
    sched_yield();
  }
}

bool PlatformThread::SetPriority(ThreadPriority priority) {
  if (priority == kNormalPriority) return true;
  const int policy = SCHED_FIFO;
  const int min_prio = sched_get_priority_min(policy);
  const int max_prio = sched_get_priority_max(policy);
  if (min_prio == -1 || max_prio == -1) return false;
  if (max_prio - min_prio <= 2) return false;
  sched_param param;
  const int top_prio = max_prio - 1;
  const int low_prio = min_prio + 1;
  switch (priority) {
    case kLowPriority:
      param.sched_priority = low_prio;
      break;
    case kHighPriority:
      param.sched_priority = std::max(top_prio - 2, low_prio);
      break;
    case kHighestPriority:
      param.sched_priority = std::max(top_prio - 1, low_prio);
      break;
    case kRealtimePriority:
      param.sched_priority = top_prio;
      break;
    default:
      return true;
  }
  // Real-time scheduling usually needs privileges; failing is not an error.
  return pthread_setschedparam(pthread_self(), policy, &param) == 0;
}

}  // namespace rtc
