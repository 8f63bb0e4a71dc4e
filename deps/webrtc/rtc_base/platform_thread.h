#ifndef RTC_BASE_PLATFORM_THREAD_H_
#define RTC_BASE_PLATFORM_THREAD_H_

#include <pthread.h>

#include <atomic>
#include <string>

#include "rtc_base/constructormagic.h"
#include "rtc_base/platform_thread_types.h"

namespace rtc {

// Deprecated form: called again and again while it returns true and the
// thread is not stopped.
typedef bool (*ThreadRunFunctionDeprecated)(void*);
// Called once.
typedef void (*ThreadRunFunction)(void*);

enum ThreadPriority {
  kLowPriority = 1,
  kNormalPriority = 2,
  kHighPriority = 3,
  kHighestPriority = 4,
  kRealtimePriority = 5
};

// A named OS thread running one function.
class PlatformThread {
 public:
  PlatformThread(ThreadRunFunctionDeprecated func, void* obj,
                 const char* thread_name);
  PlatformThread(ThreadRunFunction func, void* obj, const char* thread_name,
                 ThreadPriority priority = kNormalPriority);
  virtual ~PlatformThread();

  const std::string& name() const { return name_; }

  // Starts the thread (once per Stop).
  void Start();
  bool IsRunning() const;
  PlatformThreadRef GetThreadRef() const;
  // Waits for the thread to end (the deprecated loop is told to stop).
  void Stop();

  // Best effort; false when the system refuses.
  bool SetPriority(ThreadPriority priority);

 private:
  static void* StartThread(void* param);
  void Run();

  ThreadRunFunctionDeprecated const run_function_deprecated_ = nullptr;
  ThreadRunFunction const run_function_ = nullptr;
  const ThreadPriority priority_ = kNormalPriority;
  void* const obj_;
  const std::string name_;
  pthread_t thread_ = 0;
  bool started_ = false;
  std::atomic<bool> stop_flag_{false};

  RTC_DISALLOW_COPY_AND_ASSIGN(PlatformThread);
};

}  // namespace rtc

#endif  // RTC_BASE_PLATFORM_THREAD_H_
