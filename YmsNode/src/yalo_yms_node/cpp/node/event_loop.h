#pragma once

// Per-object event queues that carry events from native threads to the
// JavaScript thread. A producer on any thread posts an event object; a libuv
// async handle wakes the JavaScript thread, which empties the queue and runs
// the events one by one in their order. Every handler is called through
// napi_make_callback as the outermost callback scope, so the microtasks and
// ticks a handler queues settle before the next event runs.
//
// The async handle lives on the heap apart from the wrapper: a wrapper can be
// freed while its handle's close is still pending, and the close callback then
// frees only the handle. Loops still running when the environment is torn down
// are closed by the teardown hook before the wrappers are finalised.
//
// A loop's handle keeps node running only while the loops of its environment
// are held: while the SDK is not released and at least one native object that
// can raise an event (an engine, a source manager, a camera or microphone
// source) is alive. Otherwise nothing native can raise an event, and every
// loop lets go of the process as soon as the events queued so far have been
// delivered; the next such object made holds them again.
//
// A stopped loop keeps nothing: events queued and not yet run are freed by
// its drain on the JavaScript thread, and an event posted after the stop is
// freed by the post itself.

#include <napi.h>
#include <uv.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <initializer_list>
#include <string>
#include <unordered_map>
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

// A loop its environment holds or lets go of; JavaScript thread only.
class Holdable : public TeardownClosable {
 public:
  virtual void setHeld(bool held) = 0;
};

// Registers a loop; answers whether the loops of env are held now.
bool registerLoop(napi_env env, Holdable* loop);
void unregisterLoop(napi_env env, Holdable* loop);
// The SDK started (true) or released (false): a released SDK lets go of every
// loop of env, and of the loops made later.
void holdLoops(napi_env env, bool held);
// A native object that can raise events to env's loops came (add) or went
// (remove); while none is alive the loops of env are let go of.
void addEventSource(napi_env env);
void removeEventSource(napi_env env);
// Adds the environment clean-up hook that closes the loops still running.
void installTeardownHook(napi_env env);

// One native object's share in holding the loops of its environment: alive
// from set(true) until set(false) or its destruction. JavaScript thread only.
class EventSource {
 public:
  explicit EventSource(napi_env env) : env_(env) {}
  ~EventSource() { set(false); }
  EventSource(const EventSource&) = delete;
  EventSource& operator=(const EventSource&) = delete;
  void set(bool alive) {
    if (alive == alive_) return;
    alive_ = alive;
    if (alive) addEventSource(env_);
    else removeEventSource(env_);
  }

 private:
  napi_env env_;
  bool alive_ = false;
};

template <typename T>
class Event {
 public:
  virtual ~Event() = default;
  virtual void deliver(T&) {}

 private:
  template <typename>
  friend class EventQueue;
  Event* next_ = nullptr;  // the queue's link: an event is its own list node
};

template <typename F, typename T>
class Callback : public Event<T> {
 public:
  explicit Callback(F f) : f_(std::move(f)) {}
  void deliver(T& target) override { f_(target); }

 private:
  F f_;
};

// A FIFO of owned events, linked through the events themselves: a post
// allocates nothing beyond its event, and the consumer takes a whole batch
// under one lock.
template <typename T>
class EventQueue {
 public:
  // A batch taken out of the queue, oldest first; owns its events.
  class Batch {
   public:
    Batch() = default;
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    ~Batch() { clear(); }
    bool empty() const { return head_ == nullptr; }
    std::unique_ptr<Event<T>> pop() {
      Event<T>* e = head_;
      if (!e) return nullptr;
      head_ = e->next_;
      if (!head_) tail_ = nullptr;
      e->next_ = nullptr;
      return std::unique_ptr<Event<T>>(e);
    }
    void clear() {
      while (head_) pop();
    }

   private:
    friend class EventQueue;
    Event<T>* head_ = nullptr;
    Event<T>* tail_ = nullptr;
  };

  EventQueue() = default;
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;
  ~EventQueue() { queue_.clear(); }

 protected:
  // Appends; true when the queue was empty before (the consumer must be woken).
  // A closed queue takes nothing: the event is freed on return, outside the lock.
  bool enqueue(std::unique_ptr<Event<T>> event) {
    std::lock_guard<std::mutex> lock(queueLock);
    if (closed_) return false;
    Event<T>* e = event.release();
    const bool wasEmpty = queue_.head_ == nullptr;
    if (wasEmpty) queue_.head_ = e;
    else queue_.tail_->next_ = e;
    queue_.tail_ = e;
    return wasEmpty;
  }
  // Takes every queued event at once, oldest first, into |batch| (empty).
  void dequeueAll(Batch* batch) {
    std::lock_guard<std::mutex> lock(queueLock);
    std::swap(batch->head_, queue_.head_);
    std::swap(batch->tail_, queue_.tail_);
  }
  bool queueEmpty() {
    std::lock_guard<std::mutex> lock(queueLock);
    return queue_.head_ == nullptr;
  }
  // No event is taken from here on; those queued stay until dropQueued.
  void closeQueue() {
    std::lock_guard<std::mutex> lock(queueLock);
    closed_ = true;
  }
  // Frees every queued event, outside the lock.
  void dropQueued() {
    Batch dropped;
    dequeueAll(&dropped);
  }

  std::mutex queueLock;

 private:
  Batch queue_;
  bool closed_ = false;  // guarded by queueLock
};

template <typename T>
class EventLoop : public EventQueue<T>, public Holdable {
 public:
  EventLoop(napi_env env, T* target) : env_(env), target_(target) {
    uv_loop_t* loop = nullptr;
    napi_status status = napi_get_uv_event_loop(env, &loop);
    NAPI_THROW_IF_FAILED_VOID(env, status);
    handle_ = new Handle;
    handle_->owner = this;
    uv_async_init(loop, &handle_->async, &EventLoop::onAsync);
    handle_->async.data = handle_;
    if (!registerLoop(env_, this)) setHeld(false);
  }

  ~EventLoop() override {
    stopRequested.exchange(true);
    this->closeQueue();
    {
      std::lock_guard<std::mutex> lock(handleLock);
      if (handle_) {
        handle_->owner = nullptr;
        closeLocked();
        handle_ = nullptr;
      }
    }
    unregisterLoop(env_, this);
  }

  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Any thread. The queue owns the event from here on. Only a post into an
  // empty queue wakes the handle: a non-empty queue has a drain coming that
  // takes everything queued until it finds the queue empty.
  void post(std::unique_ptr<Event<T>> event) {
    if (this->enqueue(std::move(event))) wake();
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
      // Events are taken from the queue a whole batch under one lock and run
      // one by one; events appended meanwhile make the next batch of this
      // same drain.
      typename EventQueue<T>::Batch batch;
      for (;;) {
        if (batch.empty()) this->dequeueAll(&batch);
        if (batch.empty()) break;
        std::unique_ptr<Event<T>> event = batch.pop();
        try {
          event->deliver(*target_);
        } catch (...) {
          node_yms::addonLogPrintf("event_loop", 63, 4, "make callback error!");
        }
        event.reset();
        if (stopRequested.load()) break;
      }
      // After a stop request the rest of the batch is freed with it, never delivered.
    }
    if (stopRequested.load()) this->dropQueued();
    std::lock_guard<std::mutex> lock(handleLock);
    if (!handle_ || closing_) return;
    if (stopRequested.load()) {
      closeLocked();
    } else if (!held_ && referenced_ && this->queueEmpty()) {
      // Everything queued before the release has been delivered.
      uv_unref(reinterpret_cast<uv_handle_t*>(&handle_->async));
      referenced_ = false;
    }
  }

  // Any thread. No event runs after the one running now; later posts are
  // dropped, and the drain this wakes frees the events still queued.
  virtual void requestStop() { stopEvents(); }

  // JavaScript thread. A loop let go of keeps the process only until its
  // queue is empty: a queued event has its drain coming, which lets go after it.
  void setHeld(bool held) override {
    std::lock_guard<std::mutex> lock(handleLock);
    held_ = held;
    if (!handle_ || closing_) return;
    uv_handle_t* h = reinterpret_cast<uv_handle_t*>(&handle_->async);
    if (held && !referenced_) {
      uv_ref(h);
      referenced_ = true;
    } else if (!held && referenced_ && this->queueEmpty()) {
      uv_unref(h);
      referenced_ = false;
    }
  }

  // Environment teardown: the handle is closed and forgotten; the close callback
  // frees only the handle and reaches no JavaScript.
  void closeForTeardown() override {
    stopRequested.exchange(true);
    this->closeQueue();
    std::lock_guard<std::mutex> lock(handleLock);
    if (!handle_) return;
    handle_->owner = nullptr;
    closeLocked();
    handle_ = nullptr;
  }

 protected:
  // Any thread: requestStop's work, for the destructors of the targets too.
  void stopEvents() {
    stopRequested.exchange(true);
    this->closeQueue();
    wake();
  }

  std::atomic<bool> stopRequested{false};

 private:
  struct Handle {
    uv_async_t async;
    EventLoop* owner = nullptr;
  };

  // Any thread: a drain is coming.
  void wake() {
    std::lock_guard<std::mutex> lock(handleLock);
    if (handle_ && !closing_) uv_async_send(&handle_->async);
  }

  // handleLock held, handle_ set.
  void closeLocked() {
    if (closing_) return;
    closing_ = true;
    uv_close(reinterpret_cast<uv_handle_t*>(&handle_->async), &EventLoop::onClosed);
  }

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
  T* target_;
  std::mutex handleLock;
  Handle* handle_ = nullptr;
  // Guarded by handleLock: the handle's close has begun (no more wake-ups);
  // the loops are held; the handle keeps the process running.
  bool closing_ = false;
  bool held_ = true;
  bool referenced_ = true;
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
    if (asyncContext) napi_async_destroy(this->Env(), asyncContext);
    asyncContext = nullptr;
  }

  // JavaScript thread. Calls the method of that name on the wrapper object;
  // false when the object is gone. The method is looked up at each call (a
  // handler replaced between two events is the one called); a missing one is
  // skipped; a handler that throws raises the JavaScript error as a native
  // exception. The call is the outermost callback scope: the handler's
  // microtasks settle before it returns.
  bool callNamedMethod(const std::string& name, std::initializer_list<napi_value> args) {
    return callNamed(name, args.begin(), args.size());
  }
  bool callNamedMethod(const std::string& name, const std::vector<napi_value>& args) {
    return callNamed(name, args.data(), args.size());
  }

 protected:
  napi_async_context asyncContext = nullptr;

 private:
  bool callNamed(const std::string& name, const napi_value* args, size_t count) {
    napi_env env = this->Env();
    Napi::Object object = this->Value();
    if (object.IsEmpty()) return false;
    if (!asyncContext) return true;
    napi_value result = nullptr;
    if (napi_make_callback(env, asyncContext, object, caller(env, name), count, args, &result) != napi_ok)
      throw Napi::Error::New(env);
    return true;
  }

  // The JavaScript function that looks the method up on its receiver and
  // calls it with the arguments it was given; one per name and object, made
  // at the name's first event. The lookup is the script's own, so it costs
  // what a property read in JavaScript costs.
  napi_value caller(napi_env env, const std::string& name) {
    auto it = callers_.find(name);
    if (it == callers_.end()) {
      if (callerFactory_.IsEmpty()) {
        napi_value script = Napi::String::New(env, kCallerFactory);
        napi_value factory = nullptr;
        NAPI_THROW_IF_FAILED(env, napi_run_script(env, script, &factory), nullptr);
        callerFactory_ = Napi::Persistent(Napi::Function(env, factory));
      }
      Napi::Value made = callerFactory_.Call({Napi::String::New(env, name)});
      it = callers_.emplace(name, Napi::Persistent(made.As<Napi::Function>())).first;
    }
    return it->second.Value();
  }

  static constexpr const char* kCallerFactory =
      "(function (name) {\n"
      "  'use strict';\n"
      "  const apply = Reflect.apply;\n"
      "  return function () {\n"
      "    const handler = this[name];\n"
      "    if (typeof handler === 'function') apply(handler, this, arguments);\n"
      "  };\n"
      "})";

  Napi::FunctionReference callerFactory_;
  std::unordered_map<std::string, Napi::FunctionReference> callers_;
};

template <typename T>
class AsyncObjectWrapWithLoop : public AsyncObjectWrap<T>, public EventLoop<T> {
 public:
  AsyncObjectWrapWithLoop(const char* name, T& target, const Napi::CallbackInfo& info)
      : AsyncObjectWrap<T>(name, info), EventLoop<T>(info.Env(), &target) {
    this->Ref();
  }

  void onStopped() override { this->Unref(); }
};

}  // namespace node_webrtc
