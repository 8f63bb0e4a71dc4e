#pragma once

#include <functional>
#include <memory>
#include <string>

namespace yms_core {

// One message-loop thread of the hub.
class HubThread {
 public:
  virtual ~HubThread() = default;
  // Queues the task (after delayMs when > 0). Tasks of one thread run in posting order.
  virtual void post(std::function<void()> task, int delayMs) = 0;
  // Runs the task there and waits (inline when called on this thread).
  // False when the thread stopped before running it.
  virtual bool invoke(const std::function<void()>& task) = 0;
  virtual bool isCurrent() const = 0;
  // Stops the loop and joins; queued tasks are dropped.
  virtual void stop() = 0;
};

std::unique_ptr<HubThread> createHubThread(const std::string& name);

}  // namespace yms_core
