#ifndef SYSTEM_WRAPPERS_INCLUDE_EVENT_WRAPPER_H_
#define SYSTEM_WRAPPERS_INCLUDE_EVENT_WRAPPER_H_

namespace webrtc {

enum EventTypeWrapper {
  kEventSignaled = 1,
  kEventError = 2,
  kEventTimeout = 3
};

#define WEBRTC_EVENT_INFINITE 0xffffffff

// An auto-reset event. Create() is defined by the audio-processing package's
// static library; this declaration keeps its interface and slot order.
class EventWrapper {
 public:
  // Factory method. Constructor disabled.
  static EventWrapper* Create();

  virtual ~EventWrapper() {}

  // Releases one thread waiting in Wait(), or the next one to wait.
  virtual bool Set() = 0;

  // Waits up to |max_time| ms (WEBRTC_EVENT_INFINITE: without limit).
  virtual EventTypeWrapper Wait(unsigned long max_time) = 0;
};

}  // namespace webrtc

#endif  // SYSTEM_WRAPPERS_INCLUDE_EVENT_WRAPPER_H_
