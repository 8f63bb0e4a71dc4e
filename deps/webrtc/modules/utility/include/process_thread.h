#ifndef MODULES_UTILITY_INCLUDE_PROCESS_THREAD_H_
#define MODULES_UTILITY_INCLUDE_PROCESS_THREAD_H_

#include <memory>

#include "modules/include/module.h"
#include "rtc_base/location.h"

namespace webrtc {

class Clock;

// One thread that runs the Process() of its registered modules whenever
// they are due.
class ProcessThread {
 public:
  virtual ~ProcessThread();

  // A thread of the given name over the process clock.
  static std::unique_ptr<ProcessThread> Create(const char* thread_name);
  // The same over another clock (a SimulatedClock in tests: after moving it,
  // call WakeUp(nullptr) so the thread looks at the new time).
  static std::unique_ptr<ProcessThread> Create(const char* thread_name, Clock* clock);

  // Starts the thread; modules registered before are attached now.
  virtual void Start() = 0;

  // Stops the thread and detaches the modules; it can be started again.
  virtual void Stop() = 0;

  // Runs |module|'s Process() as soon as possible (nullptr: just looks at
  // the clock again). Any thread.
  virtual void WakeUp(Module* module) = 0;

  // Adds a module. Any thread; a module is registered at most once.
  virtual void RegisterModule(Module* module, const rtc::Location& from) = 0;
  void RegisterModule(Module* module) { RegisterModule(module, rtc::Location()); }

  // Removes a module. When this returns, its Process() is not running and
  // will not run again.
  virtual void DeRegisterModule(Module* module) = 0;
};

}  // namespace webrtc

#endif  // MODULES_UTILITY_INCLUDE_PROCESS_THREAD_H_
