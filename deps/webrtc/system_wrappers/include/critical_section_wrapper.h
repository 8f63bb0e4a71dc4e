#ifndef SYSTEM_WRAPPERS_INCLUDE_CRITICAL_SECTION_WRAPPER_H_
#define SYSTEM_WRAPPERS_INCLUDE_CRITICAL_SECTION_WRAPPER_H_

namespace webrtc {

// A recursive lock. CreateCriticalSection() is defined by the
// audio-processing package's static library; this declaration keeps its
// interface and slot order.
class CriticalSectionWrapper {
 public:
  static CriticalSectionWrapper* CreateCriticalSection();

  virtual ~CriticalSectionWrapper() {}

  virtual void Enter() = 0;
  virtual void Leave() = 0;
};

// Enters on construction, leaves on destruction.
class CriticalSectionScoped {
 public:
  explicit CriticalSectionScoped(CriticalSectionWrapper* critsec) : ptr_crit_sec_(critsec) {
    ptr_crit_sec_->Enter();
  }
  ~CriticalSectionScoped() { ptr_crit_sec_->Leave(); }
  CriticalSectionScoped(const CriticalSectionScoped&) = delete;
  CriticalSectionScoped& operator=(const CriticalSectionScoped&) = delete;

 private:
  CriticalSectionWrapper* ptr_crit_sec_;
};

}  // namespace webrtc

#endif  // SYSTEM_WRAPPERS_INCLUDE_CRITICAL_SECTION_WRAPPER_H_
