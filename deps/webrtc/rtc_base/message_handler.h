#ifndef RTC_BASE_MESSAGE_HANDLER_H_
#define RTC_BASE_MESSAGE_HANDLER_H_

#include <type_traits>
#include <utility>

#include "rtc_base/constructormagic.h"

namespace rtc {

struct Message;

// Receives messages posted or sent to a thread. A handler must stay alive
// while messages for it are queued; its destructor removes them from every
// thread (so destroying a handler never leaves a dangling message).
class MessageHandler {
 public:
  virtual ~MessageHandler();
  virtual void OnMessage(Message* msg) = 0;

 protected:
  MessageHandler() {}

 private:
  RTC_DISALLOW_COPY_AND_ASSIGN(MessageHandler);
};

// Runs a functor when the message arrives and keeps its result; the
// synchronous Thread::Invoke is built on it.
template <class ReturnT, class FunctorT>
class FunctorMessageHandler : public MessageHandler {
 public:
  template <class F>
  explicit FunctorMessageHandler(F&& functor)
      : functor_(std::forward<F>(functor)), result_() {}
  void OnMessage(Message* /*msg*/) override { result_ = functor_(); }
  const ReturnT& result() const { return result_; }
  ReturnT MoveResult() { return std::move(result_); }

 private:
  typename std::decay<FunctorT>::type functor_;
  ReturnT result_;
};

template <class FunctorT>
class FunctorMessageHandler<void, FunctorT> : public MessageHandler {
 public:
  template <class F>
  explicit FunctorMessageHandler(F&& functor)
      : functor_(std::forward<F>(functor)) {}
  void OnMessage(Message* /*msg*/) override { functor_(); }
  void result() const {}
  void MoveResult() {}

 private:
  typename std::decay<FunctorT>::type functor_;
};

}  // namespace rtc

#endif  // RTC_BASE_MESSAGE_HANDLER_H_
