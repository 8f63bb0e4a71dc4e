// A test add-on over the event-loop templates: a class whose events are
// posted from native threads on request, which can be stopped, and a
// thread-safe-function road carrying the same events for comparison, with
// the turns of the JavaScript thread's loop counted.

#include <napi.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "node/event_loop.h"

namespace {

// The probes' events that exist, queued or running: each holds one Alive.
std::atomic<int> liveEvents{0};
struct Alive {
  Alive() { ++liveEvents; }
  Alive(const Alive&) { ++liveEvents; }
  ~Alive() { --liveEvents; }
};

class LoopProbe : public node_webrtc::AsyncObjectWrapWithLoop<LoopProbe> {
 public:
  static Napi::Function Define(Napi::Env env) {
    return DefineClass(env, "LoopProbe",
                       {InstanceMethod("post", &LoopProbe::Post), InstanceMethod("postThrowing", &LoopProbe::PostThrowing),
                        InstanceMethod("requestStop", &LoopProbe::RequestStop),
                        InstanceMethod("stoppedCount", &LoopProbe::StoppedCount),
                        InstanceMethod("postMany", &LoopProbe::PostMany),
                        InstanceMethod("postBatch", &LoopProbe::PostBatch)});
  }

  explicit LoopProbe(const Napi::CallbackInfo& info)
      : node_webrtc::AsyncObjectWrapWithLoop<LoopProbe>("LoopProbe", *this, info), eventSource_(info.Env()) {
    // Its native threads may post at any time: it holds the process while it lives.
    eventSource_.set(true);
  }
  ~LoopProbe() override { waitProducer(); }

  void onStopped() override {
    ++stopped_;
    node_webrtc::AsyncObjectWrapWithLoop<LoopProbe>::onStopped();
  }

 private:
  void postNamed(const std::string& name, double value) {
    dispatch([name, value, alive = Alive()](LoopProbe& target) {
      napi_env env = target.Env();
      try {
        Napi::HandleScope scope(env);
        target.callNamedMethod(name, {Napi::Number::New(env, value)});
      } catch (...) {
        node_yms::addonLogPrintf(__FILE__, __LINE__, node_yms::kLogError, "make callback error event: %s",
                                 name.c_str());
      }
    });
  }

  // post(names): each name becomes one event, posted in order from a native
  // thread that has finished when the call returns.
  Napi::Value Post(const Napi::CallbackInfo& info) {
    Napi::Array names = info[0].As<Napi::Array>();
    std::vector<std::string> list;
    for (uint32_t i = 0; i < names.Length(); ++i) list.push_back(names.Get(i).ToString().Utf8Value());
    std::thread([this, list] {
      for (size_t i = 0; i < list.size(); ++i) postNamed(list[i], static_cast<double>(i));
    }).join();
    return info.Env().Undefined();
  }

  // An event whose builder itself throws.
  Napi::Value PostThrowing(const Napi::CallbackInfo& info) {
    std::thread([this] { dispatch([](LoopProbe&) { throw std::runtime_error("builder failed"); }); }).join();
    return info.Env().Undefined();
  }

  Napi::Value RequestStop(const Napi::CallbackInfo& info) {
    requestStop();
    return info.Env().Undefined();
  }

  Napi::Value StoppedCount(const Napi::CallbackInfo& info) { return Napi::Number::New(info.Env(), stopped_.load()); }

  // postMany(name, n): n events from a native thread that runs on while
  // JavaScript drains them. The thread is detached (a process may end with
  // the probe alive) and the probe waits for it before it goes.
  Napi::Value PostMany(const Napi::CallbackInfo& info) {
    std::string name = info[0].ToString().Utf8Value();
    int n = info[1].ToNumber().Int32Value();
    waitProducer();
    {
      std::lock_guard<std::mutex> l(producerMu_);
      producing_ = true;
    }
    std::thread([this, name, n] {
      for (int i = 0; i < n; ++i) postNamed(name, i);
      std::lock_guard<std::mutex> l(producerMu_);
      producing_ = false;
      producerDone_.notify_all();
    }).detach();
    return info.Env().Undefined();
  }

  // postBatch(name, n): n events posted from a native thread that has posted
  // them all when the call returns, so that they are drained together.
  Napi::Value PostBatch(const Napi::CallbackInfo& info) {
    std::string name = info[0].ToString().Utf8Value();
    int n = info[1].ToNumber().Int32Value();
    waitProducer();
    std::thread([this, name, n] {
      for (int i = 0; i < n; ++i) postNamed(name, i);
    }).join();
    return info.Env().Undefined();
  }

  void waitProducer() {
    std::unique_lock<std::mutex> l(producerMu_);
    producerDone_.wait(l, [this] { return !producing_; });
  }

  std::atomic<int> stopped_{0};
  node_webrtc::EventSource eventSource_;
  std::mutex producerMu_;
  std::condition_variable producerDone_;
  bool producing_ = false;
};

// The same events over Napi::ThreadSafeFunction: tsfnPostBatch(receiver,
// fn, n) calls fn(i) on receiver n times from a native thread that has queued
// every call when it returns.
Napi::Value TsfnPostBatch(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  int n = info[2].ToNumber().Int32Value();
  auto* receiver = new Napi::ObjectReference(Napi::Persistent(info[0].As<Napi::Object>()));
  auto tsfn = Napi::ThreadSafeFunction::New(env, info[1].As<Napi::Function>(), "tsfnPostBatch", 0, 1, receiver,
                                            [](Napi::Env, Napi::ObjectReference* r) { delete r; });
  std::thread([tsfn, n, receiver]() mutable {
    for (int i = 0; i < n; ++i) {
      tsfn.BlockingCall([i, receiver](Napi::Env env, Napi::Function fn) {
        fn.Call(receiver->Value(), {Napi::Number::New(env, i)});
      });
    }
    tsfn.Release();
  }).join();
  return env.Undefined();
}

// The turns the JavaScript thread's loop has made: a check handle counts them.
double loopTurns = 0;
Napi::Value LoopTurns(const Napi::CallbackInfo& info) { return Napi::Number::New(info.Env(), loopTurns); }
Napi::Value LiveEvents(const Napi::CallbackInfo& info) { return Napi::Number::New(info.Env(), liveEvents.load()); }

void countTurns(napi_env env) {
  uv_loop_t* loop = nullptr;
  NAPI_THROW_IF_FAILED_VOID(env, napi_get_uv_event_loop(env, &loop));
  auto* check = new uv_check_t;
  uv_check_init(loop, check);
  uv_check_start(check, [](uv_check_t*) { ++loopTurns; });
  uv_unref(reinterpret_cast<uv_handle_t*>(check));
  napi_add_env_cleanup_hook(env, [](void* arg) {
    uv_close(static_cast<uv_handle_t*>(arg), [](uv_handle_t* h) { delete reinterpret_cast<uv_check_t*>(h); });
  }, check);
}

Napi::Object Init(Napi::Env env, Napi::Object exports) {
  exports.Set("LoopProbe", LoopProbe::Define(env));
  exports.Set("tsfnPostBatch", Napi::Function::New(env, TsfnPostBatch, "tsfnPostBatch"));
  exports.Set("loopTurns", Napi::Function::New(env, LoopTurns, "loopTurns"));
  exports.Set("liveEvents", Napi::Function::New(env, LiveEvents, "liveEvents"));
  countTurns(env);
  node_webrtc::installTeardownHook(env);
  return exports;
}

}  // namespace

NODE_API_MODULE(yms_loop_probe, Init)
