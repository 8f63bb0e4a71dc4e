#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "yms_core/yms_core_export.h"

namespace yms_core {

class IHttpClient;
class YmsThreadConsumer;
struct YmsThreadEntry;     // one hub thread with its live set (opaque)
struct YmsConsumerGuard;   // per-consumer record of running tasks (opaque)

// The process hub: four threads with fixed roles. Created by YmsThreadInit,
// destroyed by YmsThreadRelease. An entry pointer is null when the hub has no
// such thread.
class YMS_CORE_API YmsThread {
 public:
  YmsThreadEntry* work = nullptr;
  YmsThreadEntry* block = nullptr;
  YmsThreadEntry* callback = nullptr;
  YmsThreadEntry* network = nullptr;

  void AttachThread(YmsThreadConsumer* consumer);
  void DetachThread(YmsThreadConsumer* consumer);
  bool isConsumerAlive(YmsThreadEntry* entry, const YmsThreadConsumer* consumer) const;

  // Posts a task that runs on the entry's thread only while the consumer is
  // registered there (tested when the task reaches the front, or after the
  // delay). While it runs, destruction of the consumer on another thread waits.
  void postTask(YmsThreadEntry* entry, const YmsThreadConsumer* consumer, std::function<void()> task, int delayMs);
  void postTaskById(YmsThreadEntry* entry, uint64_t consumerId, std::function<void()> task, int delayMs);
  // Runs the task on the entry's thread and waits; inline when the caller is
  // that thread or when the entry has no thread. False when the thread went
  // away before the task could run.
  bool invokeTask(YmsThreadEntry* entry, const std::function<void()>& task);
  bool hasThread(const YmsThreadEntry* entry) const;
  bool isCurrent(const YmsThreadEntry* entry) const;

  // The shared HTTP client.
  IHttpClient* httpClient() const { return _http; }

  // Internal.
  IHttpClient* _http = nullptr;
};

// Base class of every long-lived engine object: registered with the hub's
// threads from construction to destruction, under an identity of its own that
// is never reused. A derived destructor calls detachFromHub() first, so that a
// running task of the object ends before any member goes; the base destructor
// does it otherwise.
class YMS_CORE_API YmsThreadConsumer {
 public:
  YmsThreadConsumer();
  YmsThreadConsumer(const YmsThreadConsumer&) = delete;
  YmsThreadConsumer& operator=(const YmsThreadConsumer&) = delete;
  virtual ~YmsThreadConsumer();

  void detachFromHub();
  uint64_t consumerId() const { return _consumerId; }
  const std::shared_ptr<YmsConsumerGuard>& consumerGuard() const { return _guard; }

 private:
  uint64_t _consumerId;
  std::shared_ptr<YmsConsumerGuard> _guard;
  bool _detached = false;
};

YMS_CORE_API YmsThread* GetYmsThread();
// Starts the four threads (work, block, callback, network) and the shared HTTP client.
YMS_CORE_API void YmsThreadInit();
// Bits 0..3 select work, block, callback, network; for hubs with missing threads.
YMS_CORE_API void YmsThreadInitWith(unsigned threadMask);
YMS_CORE_API void YmsThreadRelease();

}  // namespace yms_core
