#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace yms_core {

struct YmsConsumerGuard;

// One message-loop thread of the hub.
class HubThread {
 public:
  virtual ~HubThread() = default;
  // Queues the task (after delayMs when > 0). Tasks of one thread run in posting order.
  virtual void post(std::function<void()> task, int delayMs) = 0;
  // Queues the task to be run as run(context, guard, task) does (after
  // delayMs when > 0), in the same order as post: a wrapper of the caller's
  // around the task without a second functor object per task. The queued
  // task holds the guard until it is run or dropped.
  using Runner = void (*)(void* context, YmsConsumerGuard* guard, std::function<void()>& task);
  virtual void postWith(Runner run, void* context, std::shared_ptr<YmsConsumerGuard> guard,
                        std::function<void()>&& task, int delayMs) {
    post([run, context, guard = std::move(guard), task = std::move(task)]() mutable { run(context, guard.get(), task); },
         delayMs);
  }
  // Runs the task there and waits (inline when called on this thread).
  // False when the thread stopped before running it.
  virtual bool invoke(const std::function<void()>& task) = 0;
  virtual bool isCurrent() const = 0;
  // Stops the loop and joins; queued tasks are dropped.
  virtual void stop() = 0;
};

std::unique_ptr<HubThread> createHubThread(const std::string& name);

}  // namespace yms_core
