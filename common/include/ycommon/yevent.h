#pragma once

// Events and named cross-process objects: YEvent (automatic-reset event
// inside one process), YNamedEvent (automatic-reset event shared by name
// between processes) and YNamedMutex (recursive mutex shared by name, with its
// scope guard). An object that cannot be created does nothing and answers false.

#include <cstdint>
#include <string>

#include "ycommon/yexport.h"

namespace Yalo {
namespace Common {

class YCOMMON_API YEvent {
 public:
  YEvent();
  ~YEvent();
  YEvent(const YEvent&) = delete;
  YEvent& operator=(const YEvent&) = delete;

  // Raises std::system_error("cannot signal event") when signalling fails.
  void set();
  // -1 waits without limit (raising std::system_error("wait for event
  // failed") when the wait fails); otherwise up to milliseconds + 1.
  bool wait(int32_t milliseconds);
  // Waits up to max(milliseconds, 1) + 1.
  bool tryWait(int32_t milliseconds);

  struct Impl;

 private:
  Impl* d_;
};

class YCOMMON_API YNamedEvent {
 public:
  explicit YNamedEvent(const std::string& name);
  ~YNamedEvent();
  YNamedEvent(const YNamedEvent&) = delete;
  YNamedEvent& operator=(const YNamedEvent&) = delete;

  void set();
  bool wait();

  struct Impl;

 private:
  Impl* d_;
};

class YCOMMON_API YNamedMutex {
 public:
  explicit YNamedMutex(const std::string& name);
  ~YNamedMutex();
  YNamedMutex(const YNamedMutex&) = delete;
  YNamedMutex& operator=(const YNamedMutex&) = delete;

  void lock();
  bool tryLock();
  void unlock();

  class YCOMMON_API ScopedLock {
   public:
    explicit ScopedLock(YNamedMutex& mutex);
    ~ScopedLock();
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

   private:
    YNamedMutex& mutex_;
  };

  struct Impl;

 private:
  Impl* d_;
};

}  // namespace Common
}  // namespace Yalo
