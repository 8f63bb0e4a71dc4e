#ifndef RTC_BASE_CRITICALSECTION_H_
#define RTC_BASE_CRITICALSECTION_H_

#include <pthread.h>

#include "rtc_base/constructormagic.h"

// rtc::CriticalSection, rtc::CritScope and rtc::TryCritScope are defined by
// the audio-processing package's static library (linked into every consumer
// of webrtc_rtc_base). These declarations match its binary layout exactly:
// a recursive pthread mutex and nothing else. Do not add members.
namespace rtc {

class CriticalSection {
 public:
  CriticalSection();
  ~CriticalSection();

  void Enter();
  bool TryEnter();
  void Leave();

  // Only meaningful in debug builds of the package; always true here.
  bool CurrentThreadIsOwner() const;
  bool IsLocked() const;

 private:
  pthread_mutex_t mutex_;
  RTC_DISALLOW_COPY_AND_ASSIGN(CriticalSection);
};

// Enters the critical section on construction, leaves it on destruction.
class CritScope {
 public:
  explicit CritScope(CriticalSection* cs);
  ~CritScope();

 private:
  CriticalSection* const cs_;
  RTC_DISALLOW_COPY_AND_ASSIGN(CritScope);
};

// Tries to enter; locked() tells whether it did. Leaves on destruction.
class TryCritScope {
 public:
  explicit TryCritScope(CriticalSection* cs);
  ~TryCritScope();
  bool locked() const;

 private:
  CriticalSection* const cs_;
  const bool locked_;
  RTC_DISALLOW_COPY_AND_ASSIGN(TryCritScope);
};

static_assert(sizeof(pthread_mutex_t) == 40, "layout of the shared class");

}  // namespace rtc

#endif  // RTC_BASE_CRITICALSECTION_H_
