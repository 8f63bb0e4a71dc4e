#include "rtc_base/asyncinvoker.h"

namespace rtc {

AsyncClosure::AsyncClosure(AsyncInvoker* invoker) : invoker_(invoker) {
  invoker_->ClosureCreated();
}

AsyncClosure::~AsyncClosure() { invoker_->ClosureDestroyed(); }

AsyncInvoker::AsyncInvoker() {}

AsyncInvoker::~AsyncInvoker() {
  destroying_.store(true);
  // Drop the calls not yet started, on every thread...
  Clear();
  // ...and wait for one that runs right now.
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait(lock, [this] { return pending_invocations_.load() == 0; });
}

void AsyncInvoker::ClosureCreated() { pending_invocations_.fetch_add(1); }

void AsyncInvoker::ClosureDestroyed() {
  // Notify under the lock: the destructor may return (and free cv_) as soon
  // as it sees the count reach zero.
  std::lock_guard<std::mutex> lock(mutex_);
  if (pending_invocations_.fetch_sub(1) == 1) cv_.notify_all();
}

void AsyncInvoker::OnMessage(Message* msg) {
  // Take the closure out of the message data, then run it.
  ScopedRefMessageData<AsyncClosure>* data =
      static_cast<ScopedRefMessageData<AsyncClosure>*>(msg->pdata);
  msg->pdata = nullptr;
  scoped_refptr<AsyncClosure> closure = data->data();
  delete data;
  // A call taken off the queue just before the invoker began to go away is
  // dropped like the queued ones.
  if (!destroying_.load()) closure->Execute();
}

void AsyncInvoker::Flush(Thread* thread, uint32_t id) {
  if (destroying_.load()) return;
  MessageList removed;
  thread->Clear(this, id, &removed);
  for (Message& msg : removed) {
    thread->Send(msg.posted_from, msg.phandler, msg.message_id, msg.pdata);
  }
}

void AsyncInvoker::Clear() {
  // Every message of this invoker, on every thread.
  MessageQueueManager::Clear(this);
}

void AsyncInvoker::DoInvoke(const Location& posted_from, Thread* thread,
                            const scoped_refptr<AsyncClosure>& closure,
                            uint32_t id) {
  if (destroying_.load()) return;  // the closure is dropped unrun
  thread->Post(posted_from, this, id,
               new ScopedRefMessageData<AsyncClosure>(closure.get()));
}

void AsyncInvoker::DoInvokeDelayed(const Location& posted_from, Thread* thread,
                                   const scoped_refptr<AsyncClosure>& closure,
                                   uint32_t delay_ms, uint32_t id) {
  if (destroying_.load()) return;
  thread->PostDelayed(posted_from, static_cast<int>(delay_ms), this, id,
                      new ScopedRefMessageData<AsyncClosure>(closure.get()));
}

}  // namespace rtc
