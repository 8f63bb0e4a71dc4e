#ifndef RTC_BASE_ASYNCINVOKER_H_
#define RTC_BASE_ASYNCINVOKER_H_

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "rtc_base/constructormagic.h"
#include "rtc_base/location.h"
#include "rtc_base/message_handler.h"
#include "rtc_base/ref_count.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/scoped_ref_ptr.h"
#include "rtc_base/thread.h"

namespace rtc {

class AsyncInvoker;

// A posted call: Execute runs it once. Reference-counted; while one exists
// its invoker counts it as pending.
class AsyncClosure : public RefCountInterface {
 public:
  explicit AsyncClosure(AsyncInvoker* invoker);
  ~AsyncClosure() override;
  virtual void Execute() = 0;

 protected:
  AsyncInvoker* invoker_;
};

// Runs the functor and drops its result.
template <class FunctorT>
class FireAndForgetAsyncClosure : public AsyncClosure {
 public:
  template <class F>
  FireAndForgetAsyncClosure(AsyncInvoker* invoker, F&& functor)
      : AsyncClosure(invoker), functor_(std::forward<F>(functor)) {}
  void Execute() override { functor_(); }

 private:
  typename std::decay<FunctorT>::type functor_;
};

// Posts functors to threads without waiting for them. Destroying the
// invoker drops every call it posted that has not started yet, and waits
// for one that runs at that moment to finish (so a call never outlives its
// invoker). Must not be destroyed from inside one of its own calls.
class AsyncInvoker : public MessageHandler {
 public:
  AsyncInvoker();
  ~AsyncInvoker() override;

  // Posts a copy of the functor to |thread| (dropped when the thread is
  // quitting or the invoker is being destroyed).
  template <class ReturnT, class FunctorT>
  void AsyncInvoke(const Location& posted_from, Thread* thread,
                   FunctorT&& functor, uint32_t id = 0) {
    scoped_refptr<AsyncClosure> closure(
        new RefCountedObject<FireAndForgetAsyncClosure<
            typename std::decay<FunctorT>::type>>(
            this, std::forward<FunctorT>(functor)));
    DoInvoke(posted_from, thread, closure, id);
  }
  template <class ReturnT, class FunctorT>
  void AsyncInvoke(Thread* thread, FunctorT&& functor, uint32_t id = 0) {
    AsyncInvoke<ReturnT>(Location(), thread, std::forward<FunctorT>(functor),
                         id);
  }

  // As AsyncInvoke, the call being queued after |delay_ms| milliseconds.
  template <class ReturnT, class FunctorT>
  void AsyncInvokeDelayed(const Location& posted_from, Thread* thread,
                          FunctorT&& functor, uint32_t delay_ms,
                          uint32_t id = 0) {
    scoped_refptr<AsyncClosure> closure(
        new RefCountedObject<FireAndForgetAsyncClosure<
            typename std::decay<FunctorT>::type>>(
            this, std::forward<FunctorT>(functor)));
    DoInvokeDelayed(posted_from, thread, closure, delay_ms, id);
  }
  template <class ReturnT, class FunctorT>
  void AsyncInvokeDelayed(Thread* thread, FunctorT&& functor,
                          uint32_t delay_ms, uint32_t id = 0) {
    AsyncInvokeDelayed<ReturnT>(Location(), thread,
                                std::forward<FunctorT>(functor), delay_ms, id);
  }

  // Runs now, on |thread| (waiting for it), the calls of this invoker still
  // queued there with |id| (MQID_ANY: all), delayed ones included.
  void Flush(Thread* thread, uint32_t id = MQID_ANY);

  // Drops every call of this invoker not yet started.
  void Clear();

  // Calls posted and not yet finished or dropped.
  int pending_invocations() const { return pending_invocations_.load(); }

 private:
  friend class AsyncClosure;

  void OnMessage(Message* msg) override;
  void DoInvoke(const Location& posted_from, Thread* thread,
                const scoped_refptr<AsyncClosure>& closure, uint32_t id);
  void DoInvokeDelayed(const Location& posted_from, Thread* thread,
                       const scoped_refptr<AsyncClosure>& closure,
                       uint32_t delay_ms, uint32_t id);
  void ClosureCreated();
  void ClosureDestroyed();

  std::atomic<int> pending_invocations_{0};
  std::atomic<bool> destroying_{false};
  std::mutex mutex_;
  std::condition_variable cv_;

  RTC_DISALLOW_COPY_AND_ASSIGN(AsyncInvoker);
};

}  // namespace rtc

#endif  // RTC_BASE_ASYNCINVOKER_H_
