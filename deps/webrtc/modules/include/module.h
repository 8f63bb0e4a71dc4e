#ifndef MODULES_INCLUDE_MODULE_H_
#define MODULES_INCLUDE_MODULE_H_

#include <stdint.h>

namespace webrtc {

class ProcessThread;

// A piece of periodic work run by a ProcessThread.
class Module {
 public:
  // Milliseconds until Process() should run next. 0 or less: at once. A
  // module that fell behind returns a negative value and is run again
  // straight away, so missed periods run back to back.
  virtual int64_t TimeUntilNextProcess() = 0;

  // The periodic work, on the process thread.
  virtual void Process() = 0;

  // Called with the thread when the module is attached to it (on
  // registration, or on Start() for modules registered before) and with
  // nullptr when it is detached (on deregistration, or on Stop()).
  virtual void ProcessThreadAttached(ProcessThread* /*process_thread*/) {}

 protected:
  virtual ~Module() {}
};

}  // namespace webrtc

#endif  // MODULES_INCLUDE_MODULE_H_
