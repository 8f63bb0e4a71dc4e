#pragma once

// Per-object event queues that carry events from native threads to the
// JavaScript thread. A producer on any thread posts an event object; a libuv
// async handle wakes the JavaScript thread, which empties the queue and runs
// each event inside its own callback scope with the wrapper object.
//
// The async handle lives on the heap apart from the wrapper: a wrapper can be
// freed while its handle's close is still pending, and the close callback then
// frees only the handle. Loops still running when the environment is torn down
// are closed by the teardown hook before the wrappers are finalised.

#include <napi.h>
#include <uv.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "addon_log.h"

namespace node_webrtc {

// A loop the teardown hook can close; one registry per environment, used on
// the JavaScript thread only.
class TeardownClosable {
 public:
  virtual ~TeardownClosable() = default;
  virtual void closeForTeardown() = 0;
};

void registerLoop(napi_env env, TeardownClosable* loop);
void unregisterLoop(napi_env env, TeardownClosable* loop);
// Adds the environment clean-up hook that closes the loops still running.
void installTeardownHook(napi_env env);

template <typename T>
class Event {
 public:
  virtual ~Event() = default;
  // The bare event is the wake-up event of stopping and destruction.
  virtual void deliver(T&) {}
};

template <typename F, typename T>
class Callback : public Event<T> {
 public:
  explicit Callback(F f) : f_(std::move(f)) {}
  void deliver(T& target) override { f_(target); }

 private:
  F f_;
};

template <typename T>
class EventQueue {
 protected:
  std::deque<std::unique_ptr<Event<T>>> queue;
  std::mutex queueLock;

  void enqueue(std::unique_ptr<Event<T>> event) {
    std::lock_guard<std::mutex> lock(queueLock);
    queue.push_back(std::move(event));
  }
  std::unique_ptr<Event<T>> dequeue() {
    std::lock_guard<std::mutex> lock(queueLock);
    if (queue.empty()) return nullptr;
    std::unique_ptr<Event<T>> event = std::move(queue.front());
    queue.pop_front();
    return event;
  }
  // Takes every queued event at once, oldest first, into |batch| (empty).
  void dequeueAll(std::deque<std::unique_ptr<Event<T>>>* batch) {
    std::lock_guard<std::mutex> lock(queueLock);
    batch->swap(queue);
  }
  // Puts events taken but not run back at the front, in their order.
  void requeueFront(std::deque<std::unique_ptr<Event<T>>>* batch) {
    if (batch->empty()) return;
    std::lock_guard<std::mutex> lock(queueLock);
    for (auto it = batch->rbegin(); it != batch->rend(); ++it) queue.push_front(std::move(*it));
    batch->clear();
  }
};

template <typename T>
class EventLoop : public EventQueue<T>, public TeardownClosable {
 public:
  EventLoop(napi_env env, napi_async_context* asyncContext, T* target)
      : env_(env), asyncContext_(asyncContext), target_(target) {
    uv_loop_t* loop = nullptr;
    napi_status status = napi_get_uv_event_loop(env, &loop);
    NAPI_THROW_IF_FAILED_VOID(env, status);
    handle_ = new Handle;
    handle_->owner = this;
    uv_async_init(loop, &handle_->async, &EventLoop::onAsync);
    handle_->async.data = handle_;
    registerLoop(env_, this);
  }

  ~EventLoop() override {
    stopRequested.exchange(true);
    {
      std::lock_guard<std::mutex> lock(handleLock);
      if (handle_) {
        handle_->owner = nullptr;
        if (!uv_is_closing(reinterpret_cast<uv_handle_t*>(&handle_->async)))
          uv_close(reinterpret_cast<uv_handle_t*>(&handle_->async), &EventLoop::onClosed);
        handle_ = nullptr;
      }
    }
    unregisterLoop(env_, this);
  }

  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Any thread. The queue owns the event from here on.
  void post(std::unique_ptr<Event<T>> event) {
    this->enqueue(std::move(event));
    std::lock_guard<std::mutex> lock(handleLock);
    if (handle_ && !uv_is_closing(reinterpret_cast<uv_handle_t*>(&handle_->async))) uv_async_send(&handle_->async);
  }

  // Any thread: queues a builder that runs on the JavaScript thread with the target.
  template <typename F>
  void dispatch(F f) {
    post(std::unique_ptr<Event<T>>(new Callback<F, T>(std::move(f))));
  }

  virtual void onStopped() {}

  // JavaScript thread: the body of the async handle's callback.
  virtual void drain() {
    Napi::HandleScope scope(env_);
    if (!stopRequested.load()) {
      // Events are taken from the queue a whole batch under one lock (so a
      // busy producer meets the lock once per batch, not once per event)
      // and run one by one, each in its own callback scope; events appended
      // meanwhile make the next batch of this same drain.
      std::deque<std::unique_ptr<Event<T>>> batch;
      for (;;) {
        if (batch.empty()) this->dequeueAll(&batch);
        if (batch.empty()) break;
        std::unique_ptr<Event<T>> event = std::move(batch.front());
        batch.pop_front();
        napi_value resource = nullptr;
        NAPI_THROW_IF_FAILED_VOID(env_, napi_create_object(env_, &resource));
        napi_callback_scope callbackScope = nullptr;
        NAPI_THROW_IF_FAILED_VOID(env_, napi_open_callback_scope(env_, resource, *asyncContext_, &callbackScope));
        try {
          event->deliver(*target_);
        } catch (...) {
          node_yms::addonLogPrintf("event_loop", 63, 4, "make callback error!");
        }
        bool stop = stopRequested.load();
        if (napi_close_callback_scope(env_, callbackScope) != napi_ok)
          napi_fatal_error("CallbackScope::~CallbackScope", NAPI_AUTO_LENGTH, "napi_close_callback_scope",
                           NAPI_AUTO_LENGTH);
        event.reset();
        if (stop) break;
      }
      // After a stop request the rest stay queued, never delivered.
      this->requeueFront(&batch);
    }
    if (stopRequested.load()) {
      std::lock_guard<std::mutex> lock(handleLock);
      if (handle_ && !uv_is_closing(reinterpret_cast<uv_handle_t*>(&handle_->async)))
        uv_close(reinterpret_cast<uv_handle_t*>(&handle_->async), &EventLoop::onClosed);
    }
  }

  // Any thread.
  virtual void requestStop() {
    stopRequested.exchange(true);
    post(std::unique_ptr<Event<T>>(new Event<T>));
  }

  // Environment teardown: the handle is closed and forgotten; the close callback
  // frees only the handle and reaches no JavaScript.
  void closeForTeardown() override {
    stopRequested.exchange(true);
    std::lock_guard<std::mutex> lock(handleLock);
    if (!handle_) return;
    handle_->owner = nullptr;
    if (!uv_is_closing(reinterpret_cast<uv_handle_t*>(&handle_->async)))
      uv_close(reinterpret_cast<uv_handle_t*>(&handle_->async), &EventLoop::onClosed);
    handle_ = nullptr;
  }

 protected:
  std::atomic<bool> stopRequested{false};

 private:
  struct Handle {
    uv_async_t async;
    EventLoop* owner = nullptr;
  };

  static void onAsync(uv_async_t* async) {
    Handle* handle = static_cast<Handle*>(async->data);
    if (handle && handle->owner) handle->owner->drain();
  }

  static void onClosed(uv_handle_t* uvHandle) {
    Handle* handle = static_cast<Handle*>(uvHandle->data);
    EventLoop* owner = handle ? handle->owner : nullptr;
    if (owner) {
      {
        std::lock_guard<std::mutex> lock(owner->handleLock);
        owner->handle_ = nullptr;
      }
      owner->onStopped();
    }
    delete handle;
  }

  napi_env env_;
  napi_async_context* asyncContext_;
  T* target_;
  std::mutex handleLock;
  Handle* handle_ = nullptr;
};

// Object wrapper with an async context named after the class.
template <typename T>
class AsyncObjectWrap : public Napi::ObjectWrap<T> {
 public:
  AsyncObjectWrap(const char* name, const Napi::CallbackInfo& info) : Napi::ObjectWrap<T>(info) {
    napi_value resourceName = Napi::String::New(info.Env(), name);
    NAPI_THROW_IF_FAILED_VOID(info.Env(),
                              napi_async_init(info.Env(), info.This(), resourceName, &asyncContext));
  }

  ~AsyncObjectWrap() override {
    std::lock_guard<std::mutex> lock(contextLock);
    if (asyncContext) napi_async_destroy(this->Env(), asyncContext);
    asyncContext = nullptr;
  }

  // JavaScript thread. Calls the method of that name on the wrapper object;
  // false when the object is gone. A missing handler is skipped; a handler
  // that throws raises the JavaScript error as a native exception.
  bool callNamedMethod(const std::string& name, const std::vector<napi_value>& args) {
    napi_env env = this->Env();
    Napi::Object object = this->Value();
    if (object.IsEmpty()) return false;
    napi_value fn = nullptr;
    NAPI_THROW_IF_FAILED(env, napi_get_named_property(env, object, name.c_str(), &fn), false);
    napi_valuetype type = napi_undefined;
    NAPI_THROW_IF_FAILED(env, napi_typeof(env, fn, &type), false);
    if (type != napi_function) return true;
    napi_status status = napi_ok;
    {
      std::lock_guard<std::mutex> lock(contextLock);
      if (asyncContext) {
        napi_value result = nullptr;
        status = napi_make_callback(env, asyncContext, object, fn, args.size(), args.data(), &result);
      }
    }
    if (status != napi_ok) throw Napi::Error::New(env);
    return true;
  }

 protected:
  std::mutex contextLock;
  napi_async_context asyncContext = nullptr;
};

template <typename T>
class AsyncObjectWrapWithLoop : public AsyncObjectWrap<T>, public EventLoop<T> {
 public:
  AsyncObjectWrapWithLoop(const char* name, T& target, const Napi::CallbackInfo& info)
      : AsyncObjectWrap<T>(name, info), EventLoop<T>(info.Env(), &this->asyncContext, &target) {
    this->Ref();
  }

  void onStopped() override { this->Unref(); }
};

}  // namespace node_webrtc
