#pragma once

// Posting and invoking through the core's thread hub. Asynchronous forms take
// the functor and the consumer on whose behalf it runs; the task is dropped
// when the consumer has left the hub by the time the task's thread reaches it.
// Synchronous forms run the functor on the hub thread and wait (inline when
// called there, or when the hub has no such thread).

#include <optional>
#include <type_traits>
#include <utility>

#include "yms_core/yms_thread.h"

namespace yms_core {

namespace hub_detail {

template <class F>
void post(YmsThreadEntry* YmsThread::*entry, F&& functor, const YmsThreadConsumer* consumer, int delayMs) {
  YmsThread* hub = GetYmsThread();
  if (!hub || !consumer) return;
  hub->postTask(hub->*entry, consumer, std::function<void()>(std::forward<F>(functor)), delayMs);
}

template <class F>
auto invoke(YmsThreadEntry* YmsThread::*entry, F&& functor) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  YmsThread* hub = GetYmsThread();
  if (!hub) return functor();
  if constexpr (std::is_void_v<R>) {
    hub->invokeTask(hub->*entry, [&functor] { functor(); });
  } else {
    std::optional<R> result;
    hub->invokeTask(hub->*entry, [&functor, &result] { result.emplace(functor()); });
    if (!result) return R();
    return std::move(*result);
  }
}

}  // namespace hub_detail

template <class F>
void WorkThreadAsyncInvoke(F&& f, const YmsThreadConsumer* consumer) {
  hub_detail::post(&YmsThread::work, std::forward<F>(f), consumer, 0);
}
template <class F>
void WorkThreadAsyncInvokeDelay(F&& f, const YmsThreadConsumer* consumer, int delayMs) {
  hub_detail::post(&YmsThread::work, std::forward<F>(f), consumer, delayMs);
}
template <class F>
void BlockThreadAsyncInvoke(F&& f, const YmsThreadConsumer* consumer) {
  hub_detail::post(&YmsThread::block, std::forward<F>(f), consumer, 0);
}
template <class F>
void CallbackThreadAsyncInvoke(F&& f, const YmsThreadConsumer* consumer) {
  hub_detail::post(&YmsThread::callback, std::forward<F>(f), consumer, 0);
}
template <class F>
void NetworkThreadAsyncInvoke(F&& f, const YmsThreadConsumer* consumer) {
  hub_detail::post(&YmsThread::network, std::forward<F>(f), consumer, 0);
}
template <class F>
auto WorkThreadInvoke(F&& f) {
  return hub_detail::invoke(&YmsThread::work, std::forward<F>(f));
}
template <class F>
auto BlockThreadInvoke(F&& f) {
  return hub_detail::invoke(&YmsThread::block, std::forward<F>(f));
}
template <class F>
auto CallbackThreadInvoke(F&& f) {
  return hub_detail::invoke(&YmsThread::callback, std::forward<F>(f));
}

}  // namespace yms_core
